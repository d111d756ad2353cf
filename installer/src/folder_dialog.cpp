/*
 * Shows a modal GTK folder chooser that may create folders and returns the picked folder as UTF-8
 * text. Once the dialog exists, it is destroyed before returning, whether the player chose or
 * cancelled.
 */
#include "folder_dialog.h"

#include <gtk/gtk.h>

#include "mv/recent_choices.h"

namespace mv::setup {

std::optional<std::string> run_folder_dialog(const std::filesystem::path& start, const std::string& title) {
  // Uninstalling leaves the player's home as it was: no recent-files entry.
  webhost::keep_choices_unrecorded();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  if (!dialog) return std::nullopt;
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // An empty start leaves GTK's own first folder.
  if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Converts from the file-name encoding. A name that does not convert leaves `chosen` empty,
      // so the caller sees it as a cancel.
      if (gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr)) {
        chosen = utf8;
        g_free(utf8);
      }
      g_free(name);
    }
  }
  // The name has already been copied out, so the dialog can go.
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace mv::setup
