// The launcher core's view of the window program.
#include <gtk/gtk.h>

#include "mv/shell/shell.h"
#include "mv/shell/startup.h"

namespace mv::shell {

void show_main_window(webhost::Application& app) {
  if (webhost::Window* w = app.window("main")) w->show();
}

void put_away_window(webhost::Window& window, bool tray) {
  if (tray) {
    window.hide();
  } else {
    window.minimise();
  }
}

void setup_window(webhost::Application& app, ShellHost& host, bool start_minimised) {
  host.set_tray(setup_tray(app));
  if (!start_minimised || host.has_tray()) return;
  if (webhost::Window* w = app.window("main")) w->show_minimised();
}

void ShellHost::emit(std::string_view event, const Json& payload) {
  if (auto* app = app_.load()) app->emit(event, payload);
}

void ShellHost::exit_app(int code) {
  if (auto* app = app_.load()) app->exit(code);
}

void ShellHost::hide_window() {
  if (auto* app = app_.load()) app->post([this, app] {
      if (webhost::Window* w = app->window("main")) put_away_window(*w, has_tray());
    });
}

void ShellHost::spawn_task(std::function<void()> task) {
  if (auto* app = app_.load()) {
    app->spawn_task(std::move(task));
  } else {
    task();
  }
}

void ShellHost::pick_folder(const std::string& start, std::function<void(std::optional<std::string>)> done) {
  auto* app = app_.load();
  if (!app) {
    done(std::nullopt);
    return;
  }
  app->post([start, done = std::move(done)]() mutable {
    // No owner: the picker does not block the launcher's window.
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Choose a folder for Morvanta games", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (const auto folder = picker_start_folder(start); !folder.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    }
    using Done = std::function<void(std::optional<std::string>)>;
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          std::optional<std::string> chosen;
          if (response == GTK_RESPONSE_ACCEPT) {
            if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
              chosen = path;
              g_free(path);
            }
          }
          auto* cb = static_cast<Done*>(data);
          Done call = std::move(*cb);
          *cb = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
          call(std::move(chosen));
        }),
        new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
  });
}

}  // namespace mv::shell
