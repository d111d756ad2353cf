#pragma once
// Whether the web-view runtime (GTK 3 and WebKitGTK 4.1) can be loaded,
// checked before anything links against it.
#include <string>
#include <vector>

namespace mv::setup {

// The shared libraries the window needs.
std::vector<std::string> gui_libraries();

// Those of `libraries` that the dynamic loader cannot load. The ones that
// load stay loaded for the rest of the process.
std::vector<std::string> missing_libraries(const std::vector<std::string>& libraries);

// What the player is told, naming what to install.
std::string runtime_missing_text(const std::vector<std::string>& missing);

// A message box (GTK loaded at run time when it is there); without GTK or
// a display the text goes to standard error.
void show_runtime_message(const std::string& text);

}  // namespace mv::setup
