#pragma once
// The folder chooser: a GTK dialog run on the main thread.
#include <filesystem>
#include <optional>
#include <string>

namespace mv::setup {

// Main thread only. Opens at `start` when it is not empty; the chosen
// folder as UTF-8 text, or nullopt on cancel or a name that is not text.
std::optional<std::string> run_folder_dialog(const std::filesystem::path& start, const std::string& title);

}  // namespace mv::setup
