// The setup program's folder chooser, run for real in a GTK dialog (skips
// itself without a display).
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../webhost/session_bus.h"
#include "folder_dialog.h"
#include "temp_home.h"

namespace fs = std::filesystem;

namespace {

constexpr gint64 kLimitUs = 120 * G_USEC_PER_SEC;

// Plays the player at the open chooser: into `folder`, then Select. The
// folder loads in the background, so Select waits until the chooser shows it.
struct Player {
  fs::path folder;
  int keeper_changes = 0;
  bool selected = false;
};

gboolean play(gpointer data) {
  auto* p = static_cast<Player*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* chooser = nullptr;
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) chooser = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  if (!chooser) return G_SOURCE_CONTINUE;
  gchar* shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
  const bool there = shown && p->folder == shown;
  g_free(shown);
  if (!there) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p->folder.c_str());
    return G_SOURCE_CONTINUE;
  }
  // The keeper of recent files exists now (the chooser made it); its
  // "changed" signal is where it would write its list.
  g_signal_connect_swapped(gtk_recent_manager_get_default(), "changed",
                           G_CALLBACK(+[](Player* q) { ++q->keeper_changes; }), p);
  p->selected = true;
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

std::set<std::string> under(const std::set<std::string>& all, const std::string& prefix) {
  std::set<std::string> out;
  for (const auto& p : all) {
    if (p.rfind(prefix, 0) == 0) out.insert(p);
  }
  return out;
}

// A folder chosen in the setup program stays out of the desktop's list of
// recent files: the data folder holds just what it held before, and no
// throwaway list is left behind either.
TEST(FolderDialog, AChoiceLeavesNoTraceInTheDataFolder) {
  mv::setup::testing::TempHome home;  // before GLib first reads the environment
  mv::testing::use_own_session_bus();
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  const fs::path games = home.home() / "Games";
  fs::create_directories(games);
  const auto before = under(home.snapshot(), ".local/");

  Player player{games};
  const guint driver = g_timeout_add(20, play, &player);
  const auto chosen = mv::setup::run_folder_dialog(home.home(), "Choose a folder");
  if (!player.selected) g_source_remove(driver);
  ASSERT_TRUE(player.selected);
  EXPECT_EQ(chosen, games.string());

  // The chooser hands the choice to the keeper in the background.
  const guint wake = g_timeout_add(100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const gint64 end = g_get_monotonic_time() + kLimitUs;
  while (player.keeper_changes == 0 && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(wake);
  ASSERT_GT(player.keeper_changes, 0) << "the choice never reached the keeper of recent files";

  EXPECT_FALSE(fs::exists(home.data() / "recently-used.xbel"));
  EXPECT_EQ(under(home.snapshot(), ".local/"), before);
  EXPECT_TRUE(fs::is_empty(home.home() / "tmp"));
}

}  // namespace
