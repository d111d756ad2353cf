#include "runtime_check.h"

#include <dlfcn.h>

#include <cstdio>

namespace mv::setup {

std::vector<std::string> gui_libraries() { return {"libgtk-3.so.0", "libwebkit2gtk-4.1.so.0"}; }

std::vector<std::string> missing_libraries(const std::vector<std::string>& libraries) {
  std::vector<std::string> missing;
  for (const auto& lib : libraries) {
    // A library that loads stays loaded: constructors of the GUI stack start
    // threads of their own, and unloading the code under a running thread
    // crashes the process (the program image is replaced right after
    // anyway).
    if (::dlopen(lib.c_str(), RTLD_LAZY | RTLD_LOCAL) == nullptr) missing.push_back(lib);
  }
  return missing;
}

std::string runtime_missing_text(const std::vector<std::string>& missing) {
  bool gtk = false;
  for (const auto& lib : missing) gtk = gtk || lib.rfind("libgtk-3", 0) == 0;
  std::string text = "Morvanta Launcher needs WebKitGTK 4.1";
  text += gtk ? " and GTK 3, which are" : ", which is";
  text += " missing on this computer.\n\nInstall ";
  text += gtk ? "them" : "it";
  text += " with your package manager (on Debian and Ubuntu: libwebkit2gtk-4.1-0";
  if (gtk) text += " and libgtk-3-0";
  text += "), then run this setup again.";
  return text;
}

void show_runtime_message(const std::string& text) {
  // GTK is looked up at run time: this program must start without it.
  if (void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL)) {
    using InitCheck = int (*)(int*, char***);
    using NewDialog = void* (*)(void*, int, int, int, const char*, ...);
    using SetTitle = void (*)(void*, const char*);
    using Run = int (*)(void*);
    using Destroy = void (*)(void*);
    auto init = reinterpret_cast<InitCheck>(::dlsym(gtk, "gtk_init_check"));
    auto dialog_new = reinterpret_cast<NewDialog>(::dlsym(gtk, "gtk_message_dialog_new"));
    auto set_title = reinterpret_cast<SetTitle>(::dlsym(gtk, "gtk_window_set_title"));
    auto run = reinterpret_cast<Run>(::dlsym(gtk, "gtk_dialog_run"));
    auto destroy = reinterpret_cast<Destroy>(::dlsym(gtk, "gtk_widget_destroy"));
    if (init && dialog_new && set_title && run && destroy && init(nullptr, nullptr)) {
      constexpr int kInfo = 0, kButtonsOk = 1;  // GTK_MESSAGE_INFO, GTK_BUTTONS_OK
      void* dialog = dialog_new(nullptr, 0, kInfo, kButtonsOk, "%s", text.c_str());
      if (dialog) {
        set_title(dialog, "Morvanta Launcher Setup");
        run(dialog);
        destroy(dialog);
        return;
      }
    }
  }
  std::fprintf(stderr, "Morvanta Launcher Setup: %s\n", text.c_str());
}

}  // namespace mv::setup
