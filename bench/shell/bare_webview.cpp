// Reference for the launcher's start-up figures: the least a WebKitGTK
// window costs on this machine. One window, one web view, a small page from
// memory. Prints "<time of the page's first contentful paint, ms since
// 1970> <ms of that after navigation start>" once painted, then stays open
// until killed (so its memory can be read).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>


namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style='background:#111;color:#eee;font:24px sans-serif'>"
    "<h1>Bare web view</h1><p>A reference page.</p></body></html>";

void poll_paint(WebKitWebView* view);

gboolean poll_again(gpointer view) {
  poll_paint(WEBKIT_WEB_VIEW(view));
  return G_SOURCE_REMOVE;
}

void poll_paint(WebKitWebView* view) {
  webkit_web_view_evaluate_javascript(
      view,
      "(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
      " return p ? Math.round(performance.timeOrigin + p.startTime) + ' ' + Math.round(p.startTime) : ''; })()",
      -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        std::string answer;
        if (value) {
          char* s = jsc_value_to_string(value);
          answer = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        if (answer.empty()) {
          g_timeout_add(10, poll_again, source);
          return;
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
      },
      nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 760);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  poll_paint(view);
  gtk_main();
  return 0;
}
