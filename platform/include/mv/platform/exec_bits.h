#pragma once
// Marking a downloaded game executable as runnable. Only the named file is
// changed, and only when it is a regular file (never through a link).
// Where files carry no such bits the call does nothing.
#include <filesystem>
#include <system_error>

namespace mv::platform {

// Add execute permission for everyone who may read the file.
std::error_code make_executable(const std::filesystem::path& file);

// With `executable`, as make_executable; without, every execute bit goes.
std::error_code set_executable(const std::filesystem::path& file, bool executable);

}  // namespace mv::platform
