#include "mv/recent_choices.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <string>

namespace mv::webhost {
namespace {

using SetProperty = void (*)(GObject*, guint, const GValue*, GParamSpec*);
SetProperty keeper_set_property = nullptr;
const char* throwaway_list = nullptr;

// The keeper's list file is a construct property; the shared keeper is made
// without one and then takes the desktop's list. Made while this is in
// place, it takes the throwaway one.
void set_property_on_throwaway(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (throwaway_list && g_str_equal(spec->name, "filename") && !g_value_get_string(value)) {
    GValue ours = G_VALUE_INIT;
    g_value_init(&ours, G_TYPE_STRING);
    g_value_set_static_string(&ours, throwaway_list);
    keeper_set_property(object, id, &ours, spec);
    g_value_unset(&ours);
    return;
  }
  keeper_set_property(object, id, value, spec);
}

}  // namespace

void keep_choices_unrecorded() {
  static bool done = false;
  if (done) return;
  done = true;
  auto* keeper = static_cast<GtkRecentManagerClass*>(g_type_class_ref(GTK_TYPE_RECENT_MANAGER));
  // Its "changed" handler is where the keeper writes its list: after a
  // chooser added a choice, or when the list file changed on disk.
  keeper->changed = [](GtkRecentManager*) {};
  gchar* folder = g_dir_make_tmp("mv-recent-XXXXXX", nullptr);
  if (!folder) return;
  const std::string list = std::string(folder) + "/recently-used.xbel";
  GObjectClass* object_class = G_OBJECT_CLASS(keeper);
  keeper_set_property = object_class->set_property;
  throwaway_list = list.c_str();
  object_class->set_property = set_property_on_throwaway;
  (void)gtk_recent_manager_get_default();
  object_class->set_property = keeper_set_property;
  throwaway_list = nullptr;
  (void)g_remove(list.c_str());
  (void)g_rmdir(folder);
  g_free(folder);
}

}  // namespace mv::webhost
