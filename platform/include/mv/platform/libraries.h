#pragma once
// Loading a shared library while the program runs, for libraries a program
// only needs on some of its paths.
#include <string>

namespace mv::platform {

// Loads the library by its file name (the system's search rules apply) and
// makes its symbols, and those of the libraries it needs, available to the
// whole program. Loading one that is already loaded does nothing. Returns
// "" or the loader's reason.
std::string load_library_for_program(const std::string& name);

}  // namespace mv::platform
