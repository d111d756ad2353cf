#pragma once
// What the first stage of MorvantaLauncherSetup hands to the window
// program it starts.
namespace mv::setup {

// The setup program's path (as started).
inline constexpr const char* kStageProgramVar = "MV_SETUP_PROGRAM";
// A read-only descriptor of the setup program's file.
inline constexpr const char* kStageSelfFdVar = "MV_SETUP_SELF_FD";

}  // namespace mv::setup
