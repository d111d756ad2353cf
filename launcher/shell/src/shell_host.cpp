// The launcher core's view of the window program.
#include <gtk/gtk.h>

#include "mv/recent_choices.h"
#include "mv/shell/shell.h"
#include "mv/shell/startup.h"

#include <utility>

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
  start_tray(app, [&app, &host, start_minimised, first = true](bool present) mutable {
    const bool had = host.has_tray();
    host.set_tray(present);
    webhost::Window* w = app.window("main");
    // Started minimised, the window waits hidden for the tray's answer.
    const bool waited = std::exchange(first, false) && start_minimised;
    if (!w || present || w->visible()) return;
    if (waited || had) w->show_minimised();
  });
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
  app->post([this, start, done = std::move(done)]() mutable {
    // One picker at a time: a second request brings the open one forward
    // and is answered as cancelled; the open one answers its own request.
    if (picker_) {
      gtk_window_present(GTK_WINDOW(picker_));
      done(std::nullopt);
      return;
    }
    // Nothing of the choice stays in the player's list of recent files.
    webhost::keep_choices_unrecorded();
    // No owner: the picker does not block the launcher's window.
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Choose a folder for Morvanta games", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                    "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    picker_ = dialog;
    if (const auto folder = picker_start_folder(start); !folder.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    }
    struct Pending {
      ShellHost* host;
      std::function<void(std::optional<std::string>)> done;
    };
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
          auto* pending = static_cast<Pending*>(data);
          auto call = std::exchange(pending->done, nullptr);
          pending->host->picker_ = nullptr;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (call) call(std::move(chosen));
        }),
        new Pending{this, std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
  });
}

}  // namespace mv::shell
