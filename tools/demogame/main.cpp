// A stand-in game for the demo: a window that shows the game's name (from
// the program's file name) and the arguments it was started with. With
// MV_DEMOGAME_REPORT set, it also appends one line to that file when it
// starts ("<pid> <name> <arguments>"), so scripts can tell it ran. It closes by itself after
// MV_DEMOGAME_SECONDS seconds when that is set.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string name = g_path_get_basename(argv[0]);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
  if (const char* report = std::getenv("MV_DEMOGAME_REPORT"); report && *report) {
    if (FILE* f = std::fopen(report, "a")) {
      std::fprintf(f, "%ld %s %s\n", static_cast<long>(getpid()), name.c_str(), args.c_str());
      std::fclose(f);
    }
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: no display\n", name.c_str());
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* label = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped(
      "<span size='xx-large' weight='bold'>%s</span>\n\nstarted by Morvanta Launcher\n\narguments: %s",
      name.c_str(), args.empty() ? "(none)" : args.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (const char* s = std::getenv("MV_DEMOGAME_SECONDS"); s && std::atoi(s) > 0) {
    g_timeout_add_seconds(static_cast<guint>(std::atoi(s)), [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
