// The host: GTK windows with a WebKit web view each, the page served from
// memory, the bridge's requests and replies, events, the task pool, the
// single-instance guard and the application's exit.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <utility>
#include <cstdio>
#include <random>

#include "automation.h"
#include "bridge.h"
#include "mv/base/command_args.h"
#include "mv/platform/libraries.h"
#include "mv/platform/single_instance.h"
#include "mv/webhost/app.h"
#include "task_pool.h"

namespace mv::webhost {
namespace {

// WebKitGTK 4.1; loading it brings GTK, GDK, libsoup and JavaScriptCore.
constexpr const char* kWebEngineLibrary = "libwebkit2gtk-4.1.so.0";

// Always queued on the default main context, from any thread (also from
// the main thread itself, so a call never runs inside its caller).
void post_to_main(std::function<void()> fn) {
  // The heap copy of fn is freed by the destroy notify after its single run (G_SOURCE_REMOVE), or
  // when the source is dropped without running.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Sixteen hex digits from random_device follow the fixed prefix. The same name is handed to the
// bridge script and to every settle, deliver and refused script, so they all address one entry.
std::string random_entry_name() {
  std::random_device rd;
  std::string name = "__mvHostEntry_";
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) name += hex[rd() % 16];
  return name;
}

// substr clamps to the string's length, so a shorter s simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_own_uri(std::string_view uri) {
  return uri == kOrigin || starts_with(uri, std::string(kOrigin) + "/");
}

// Only http and https links count as web links. Other schemes are never handed out.
bool is_web_link(std::string_view uri) { return starts_with(uri, "https://") || starts_with(uri, "http://"); }

// "mvpage://app/a/b.css?x#y" -> "/a/b.css"; empty when the address is not
// one of ours or does not decode.
std::string page_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string path;
  const char* host = g_uri_get_host(parsed);
  const char* scheme = g_uri_get_scheme(parsed);
  // Both the host and the scheme must match; any other address gives the empty path, which serve
  // answers with 404.
  if (host && scheme && std::string_view(host) == "app" && std::string_view(scheme) == kScheme) {
    path = g_uri_get_path(parsed);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.find('\0') != std::string::npos) path.clear();
  }
  g_uri_unref(parsed);
  return path;
}

// Strips parameters: "text/html; charset=utf-8" becomes "text/html".
std::string bare_mime(std::string_view mime) { return std::string(mime.substr(0, mime.find(';'))); }

}  // namespace

// ---------------------------------------------------------------------------

struct Window::Impl {
  // A non-owning pointer back to the application. self is filled only after the Window wrapping
  // this Impl has been stored.
  Application::Impl* app = nullptr;
  Window* self = nullptr;
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The last primary button press on the page, for dragging.
  bool pressed = false;
  // Screen coordinates and the event time of the press, which gtk_window_begin_move_drag needs
  // when the page asks to drag.
  double root_x = 0, root_y = 0;
  guint32 press_time = 0;

  // Fire-and-forget: no callback is passed, so the script's result and errors are dropped.
  void eval(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

// Later starts' hand-overs on their way from the single-instance guard's
// thread to the main loop: the one place they wait until the windows
// exist. A copy that is ending drops them unanswered, so those starts wait
// for the lock and become the next running copy.
struct HandOvers {
  // accept() is what answers the later start; a Waiting destroyed without calling it leaves that
  // start unanswered.
  struct Waiting {
    platform::HandOver hand_over;
    platform::AcceptHandOver accept;
  };
  // More than this many at once are dropped (they all ask to show the
  // window; the dropped starts try again).
  static constexpr std::size_t kMost = 64;

  // Guards waiting and closed, which the guard's thread and the main thread both touch.
  std::mutex m;
  std::vector<Waiting> waiting;
  bool closed = false;
  // Called on the main thread whenever one has come in.
  std::function<void()> arrived;

  // Any thread.
  void add(platform::HandOver h, platform::AcceptHandOver accept, const std::shared_ptr<HandOvers>& self) {
    {
      std::lock_guard l(m);
      // Past the limit, or after close(), the hand-over is dropped without being accepted.
      if (closed || waiting.size() >= kMost) return;
      waiting.push_back({std::move(h), std::move(accept)});
    }
    // One main-loop call per arrival. arrived stays empty until build() sets it, and anything
    // added before then stays in waiting.
    post_to_main([weak = std::weak_ptr<HandOvers>(self)] {
      if (auto s = weak.lock(); s && s->arrived) s->arrived();
    });
  }
  // Swaps the list out under the lock, so the callbacks run without holding it.
  std::vector<Waiting> take() {
    std::lock_guard l(m);
    return std::exchange(waiting, {});
  }
  // No more are taken; those waiting are dropped unanswered.
  void close() {
    // Declared before the lock so that it is destroyed after the lock is released; the dropped
    // hand-overs are torn down outside the mutex.
    std::vector<Waiting> dropped;
    std::lock_guard l(m);
    closed = true;
    dropped.swap(waiting);
  }
};

// What a program hands the builder, kept by the application.
struct Hooks {
  // Filled by the builder and moved wholesale into Application::Impl by build().
  AppConfig config;
  CommandHandler command_handler;
  std::function<Status(Application&)> setup;
  std::function<void(Window&, WindowEvent&)> window_event;
  std::function<void(const std::string&)> external_link;
  std::function<void(Application&, std::vector<std::string>, std::string)> second_instance;
};

// enable_shared_from_this lets make_reply hand out weak references, so late replies find nothing
// once the application is gone.
struct Application::Impl : std::enable_shared_from_this<Application::Impl>, Hooks {

  // Set by build() to the Application that owns this Impl; passed to the hand-over callback.
  Application* owner = nullptr;
  std::unique_ptr<platform::InstanceGuard> guard;
  std::shared_ptr<HandOvers> hand_overs;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<Window>> windows;
  std::unique_ptr<TaskPool> pool;
  std::unique_ptr<AutomationServer> automation;
  // Members are initialised in declaration order, so entry exists before bridge_script reads it.
  std::string entry = random_entry_name();
  std::string bridge = bridge_script(entry);
  // Atomic because Application::exit may write them from any thread.
  std::atomic<bool> exit_requested{false};
  std::atomic<int> exit_code{0};
  // Main thread only. gtk_main_quit is called only while gtk_main runs.
  bool loop_running = false;
  // The windows exist and the setup hook ran (main thread): hand-overs
  // are taken from then on.
  bool windows_ready = false;

  // Linear search by label; if two windows share a label, the first one wins.
  Window* find(std::string_view label) {
    for (auto& w : windows) {
      if (w->label() == label) return w.get();
    }
    return nullptr;
  }

  void serve(WebKitURISchemeRequest* request);
  void create_window(const WindowConfig& wc);
  void handle(Window::Impl& w, const RawRequest& raw);
  Expected<Json> builtin(Window::Impl& w, const std::string& name);
  void close_requested(Window::Impl& w);
  void quit_loop(int code);
  void take_hand_overs();
  void stop_taking_hand_overs();
  Reply make_reply(const std::string& label, std::uint64_t id);
};

// One reply per request: a request whose reply is dropped unanswered is
// settled with an error rather than left pending in the page.
namespace {
// Shared by every copy of one Reply. Its destructor runs when the last copy is gone.
struct ReplySlot {
  std::weak_ptr<Application::Impl> app;
  std::string entry;
  std::string label;
  std::uint64_t id = 0;
  std::atomic<bool> done{false};

  void send(const Expected<Json>& result) {
    // exchange lets only the first result through. Later replies to the same request are ignored.
    if (done.exchange(true)) return;
    std::string script = settle_script(entry, id, result);
    // The window is looked up by label at delivery, so a reply for a window or application that
    // has gone is dropped.
    post_to_main([app = app, label = label, script = std::move(script)] {
      if (auto impl = app.lock()) {
        if (Window* w = impl->find(label)) w->impl().eval(script);
      }
    });
  }
  // A handler that dropped its Reply without calling it still settles the page's request, with
  // this error.
  ~ReplySlot() {
    if (!done) send(err("the command ended without a reply"));
  }
};

// --- GTK and WebKit signal handlers ----------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // data is the Application::Impl pointer registered with the scheme in build().
  static_cast<Application::Impl*>(data)->serve(request);
}

// The text of a string property; absent when it is missing, not a string,
// or longer than `limit` bytes (its length is still reported in `size`).
std::optional<std::string> string_property(JSCValue* object, const char* name, std::size_t limit,
                                           std::size_t& size) {
  // Reports the byte length whenever the property is a string, even when it is over the limit. A 9
  // MiB args string with an 8 MiB limit sets size but returns nothing. A property that is not a
  // string leaves size untouched.
  std::optional<std::string> text;
  JSCValue* property = jsc_value_object_get_property(object, name);
  if (!property) return text;
  if (jsc_value_is_string(property)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(property);
    gsize length = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &length));
    size = length;
    if (length <= limit) text = std::string(data ? data : "", length);
    g_bytes_unref(bytes);
  }
  g_object_unref(property);
  return text;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // The page's current address is checked on every message, so a view that has left the origin
  // gets no answers.
  const char* current = webkit_web_view_get_uri(w->view);
  if (!current || !is_own_uri(current)) return;  // only our own page talks to the host
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  RawRequest raw;
  // Only plain objects are unpacked. Anything else reaches handle() with is_object false and is
  // refused there.
  if (value && jsc_value_is_object(value) && !jsc_value_is_array(value)) {
    raw.is_object = true;
    if (JSCValue* id = jsc_value_object_get_property(value, "id")) {
      // id is taken only when it is a number; the request check decides what a missing id means.
      if (jsc_value_is_number(id)) raw.id = jsc_value_to_double(id);
      g_object_unref(id);
    }
    std::size_t ignored = 0;
    raw.cmd = string_property(value, "cmd", 64 * 1024, ignored);
    raw.args = string_property(value, "args", kMaxRequestBytes, raw.args_size);
  }
  // Called for every message, so even a malformed one gets a refusal back in the page.
  w->app->handle(*w, raw);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Decisions other than navigation, such as responses, get the engine's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* w = static_cast<Window::Impl*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  // Only same-origin navigation in the current view is allowed. A new-window request, even to the
  // origin, falls through and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Other origins, new windows and dropped files never replace the page;
  // a web link the player followed opens outside.
  webkit_policy_decision_ignore(decision);
  // Opened outside only for http(s), only on a user gesture, and only when the program set a
  // handler.
  if (is_web_link(target) && webkit_navigation_action_is_user_gesture(action) && w->app->external_link) {
    w->app->external_link(target);
  }
  return TRUE;
}

// Returning null means the engine creates no new view for the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The web engine's own menu (back, reload, open or save an image, ...) is
// not offered: a text field keeps only cut, copy and paste, anything else
// gets no menu at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // TRUE suppresses the menu outside editable fields.
  if (!webkit_hit_test_result_context_is_editable(hit)) return TRUE;
  // Items are removed from the menu while looping, so the loop runs over a copy of the list.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  // TRUE when nothing is left, so no empty menu is shown.
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  // Only a single primary press is recorded; double-press events and other buttons leave the
  // stored press alone. FALSE lets the page still receive it.
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    w->pressed = true;
    w->root_x = event->x_root;
    w->root_y = event->y_root;
    w->press_time = event->time;
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Clearing pressed on release means a later start_dragging without a fresh press does nothing.
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<Window::Impl*>(data)->pressed = false;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window::Impl*>(data);
  w->app->close_requested(*w);
  // Closing goes through close_requested, which may keep the window or end the loop.
  return TRUE;  // the window is never destroyed by the window manager
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  std::fprintf(stderr, "mv_webhost: the web process ended (%d); reloading the page\n", static_cast<int>(reason));
  // Reloading brings the page back in a new web process; the bridge script is injected again at
  // document start.
  webkit_web_view_reload(view);
}

GdkPixbuf* pixbuf_from_png(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    // The loader owns its pixbuf, so it is referenced before the loader is released. The caller
    // must unref the result.
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

// --- Application::Impl -------------------------------------------------------

void Application::Impl::serve(WebKitURISchemeRequest* request) {
  const std::string path = page_path(webkit_uri_scheme_request_get_uri(request));
  // No page configured, an address that is not ours, or an unknown file all end in the 404 branch
  // with an empty body.
  const EmbeddedFile* file = (config.page && !path.empty()) ? config.page->find(path) : nullptr;
  Expected<std::string> body = file ? decompress(*file) : Expected<std::string>(err("not found"));

  // The body lives on the heap, owned by the GBytes free function, so the bytes outlive this call
  // for as long as the engine reads the stream.
  auto* text = new std::string(body.ok() ? std::move(body.value()) : std::string());
  GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, text);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string csp =
      config.content_security_policy.empty() ? std::string(kDefaultCsp) : config.content_security_policy;
  // These headers go on every answer, the 404 included.
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (body.ok()) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The response's content type takes the bare type, while the header keeps the full value with
    // its charset.
    webkit_uri_scheme_response_set_content_type(response, bare_mime(file->mime).c_str());
    soup_message_headers_append(headers, "Content-Type", std::string(file->mime).c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Application::Impl::create_window(const WindowConfig& wc) {
  auto wi = std::make_unique<Window::Impl>();
  wi->app = this;
  wi->config = wc;
  Window::Impl* w = wi.get();

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  // The size request makes the configured size also the minimum.
  gtk_widget_set_size_request(w->window, wc.width, wc.height);
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorated);
  if (wc.centred) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (GdkPixbuf* icon = pixbuf_from_png(config.icon_png)) {
    gtk_window_set_icon(gw, icon);
    g_object_unref(icon);
  }
  // An RGBA visual, when the screen has one, plus app-paintable, lets unpainted parts of the
  // window stay see-through.
  if (wc.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) {
      gtk_widget_set_visual(w->window, visual);
    }
    gtk_widget_set_app_paintable(w->window, TRUE);
  }

  w->content = webkit_user_content_manager_new();
  // Injected into the top frame before the page's scripts run, so window.mvHost exists for them.
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->content, script);
  webkit_user_script_unref(script);
  // Listens on the detailed signal for this handler name; messages under other names reach no
  // handler here.
  const std::string signal = "script-message-received::" + std::string(kMessageHandler);
  g_signal_connect(w->content, signal.c_str(), G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler(w->content, std::string(kMessageHandler).c_str());

  // Every view shares the application's context, so the mvpage scheme handler serves all of them.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         w->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.console_to_stderr);
  if (!config.gpu_compositing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (wc.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    // A fully clear background makes unpainted page areas show through the RGBA window.
    webkit_web_view_set_background_color(w->view, &clear);
  }
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  const std::string uri = std::string(kOrigin) + "/" + wc.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  if (wc.visible) gtk_widget_show(w->window);

  // self can be set only after the Window is stored, since the Impl is moved into it.
  windows.push_back(std::make_unique<Window>(std::move(wi)));
  w->self = windows.back().get();
}

void Application::Impl::handle(Window::Impl& w, const RawRequest& raw) {
  RequestError problem;
  Expected<Request> request = check_request(raw, &problem);
  if (!request) {
    // A request whose id could be read is settled with the error; one without an id gets a general
    // refusal.
    if (problem.id) {
      w.eval(settle_script(entry, *problem.id, err(problem.message)));
    } else {
      w.eval(refused_script(entry, problem.message));
    }
    return;
  }
  Reply reply = make_reply(w.config.label, request->id);
  const std::string& name = request->cmd;
  // Every "host." name goes to builtin and never reaches the program's handler.
  if (starts_with(name, "host.")) {
    reply(builtin(w, name));
    return;
  }
  bool handled = false;
  if (command_handler) {
    try {
      handled = command_handler(name, request->args, reply);
    } catch (const std::exception& e) {
      // After an exception the error is sent; a copy of reply the handler kept and calls later is
      // then ignored by the slot.
      reply(err(std::string("command failed: ") + e.what()));
      return;
    }
  }
  // If the handler said no and had already replied, this second reply is ignored by the slot.
  if (!handled) reply(err(command_not_found_text(name)));
}

Reply Application::Impl::make_reply(const std::string& label, std::uint64_t id) {
  auto slot = std::make_shared<ReplySlot>();
  slot->app = weak_from_this();
  slot->entry = entry;
  slot->label = label;
  slot->id = id;
  return [slot](Expected<Json> result) { slot->send(result); };
}

Expected<Json> Application::Impl::builtin(Window::Impl& w, const std::string& name) {
  static const std::set<std::string_view> known{kCmdMinimise, kCmdClose, kCmdStartDragging, kCmdHide, kCmdShow};
  // An unknown "host." name gets the same not-found text as an unknown program command.
  if (!known.count(name)) return err(command_not_found_text(name));
  if (!w.config.permissions.count(name)) return err(name + " is not allowed for this window");
  if (name == kCmdMinimise) {
    w.self->minimise();
  } else if (name == kCmdClose) {
    close_requested(w);
  } else if (name == kCmdStartDragging) {
    // Dragging uses the recorded press and consumes it, so one press starts at most one drag.
    if (w.pressed) {
      w.pressed = false;
      gtk_window_begin_move_drag(GTK_WINDOW(w.window), GDK_BUTTON_PRIMARY, static_cast<gint>(w.root_x),
                                 static_cast<gint>(w.root_y), w.press_time);
    }
  } else if (name == kCmdHide) {
    w.self->hide();
  } else if (name == kCmdShow) {
    w.self->show();
  }
  // Success answers with a JSON null.
  return Json(nullptr);
}

void Application::Impl::close_requested(Window::Impl& w) {
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  if (window_event) window_event(*w.self, event);
  // The window-event handler may set prevent_close to keep the window; otherwise the window is
  // hidden and the loop ends with 0.
  if (event.prevent_close) return;
  gtk_widget_hide(w.window);
  quit_loop(0);
}

void Application::Impl::quit_loop(int code) {
  exit_code = code;
  exit_requested = true;
  stop_taking_hand_overs();
  // Before the loop runs only the flags are set; run() checks them after the setup hook.
  if (loop_running) gtk_main_quit();
}

// A hand-over is answered once the window has been asked to act on it;
// until the windows exist it waits, and a copy that is ending leaves it.
void Application::Impl::take_hand_overs() {
  // Does nothing until run() has made the windows and run the setup hook, or once exiting. Pending
  // hand-overs then stay queued until the next call.
  if (!hand_overs || !windows_ready || exit_requested) return;
  for (auto& w : hand_overs->take()) {
    // The program's callback runs first, then accept answers the later start, which then ends.
    if (second_instance) second_instance(*owner, std::move(w.hand_over.args), std::move(w.hand_over.cwd));
    w.accept();
  }
}

// Later starts no longer hand over to this copy; they wait for it to end.
void Application::Impl::stop_taking_hand_overs() {
  // The guard stops answering new starts, and the queue drops those still waiting, so those starts
  // wait for this copy to end.
  if (guard) guard->stop_accepting();
  if (hand_overs) hand_overs->close();
}

// --- Window ------------------------------------------------------------------

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() {
  if (impl_->content) {
    // Disconnects the script-message handler bound to this Impl before it is freed, so no later
    // message reaches a freed pointer.
    g_signal_handlers_disconnect_by_data(impl_->content, impl_.get());
  }
  // Destroying the toplevel also destroys its child web view.
  if (impl_->window) gtk_widget_destroy(impl_->window);
  if (impl_->content) g_object_unref(impl_->content);
}

const std::string& Window::label() const { return impl_->config.label; }

void Window::show() {
  gtk_widget_show(impl_->window);
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void Window::hide() { gtk_widget_hide(impl_->window); }

void Window::minimise() { gtk_window_iconify(GTK_WINDOW(impl_->window)); }

void Window::show_minimised() {
  gtk_window_iconify(GTK_WINDOW(impl_->window));  // before mapping: the window starts iconic
  gtk_widget_show(impl_->window);
}

bool Window::visible() const { return gtk_widget_get_visible(impl_->window); }

void Window::request_close() { impl_->app->close_requested(*impl_); }

void Window::run_script(const std::string& body, std::function<void(Expected<std::string>)> done) {
  using Done = std::function<void(Expected<std::string>)>;
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> cb(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          (*cb)(err(error ? error->message : "script failed"));
          if (error) g_error_free(error);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*cb)(std::move(text));
      },
      new Done(std::move(done)));
}

void* Window::native_window() const { return impl_->window; }
void* Window::native_view() const { return impl_->view; }

// --- Application -------------------------------------------------------------

Application::Application(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Application::~Application() {
  // Automation and the guard go first, then the windows, before the context their views use is
  // released; the pool goes last.
  impl_->automation.reset();
  impl_->guard.reset();
  impl_->windows.clear();
  if (impl_->context) g_object_unref(impl_->context);
  impl_->context = nullptr;
  impl_->pool.reset();
}

int Application::run() {
  Impl& s = *impl_;
  // The windows exist before automation and the setup hook, which both expect them.
  for (const auto& wc : s.config.windows) s.create_window(wc);
  std::vector<guint> signal_sources;
  if (!s.config.automation_socket.empty()) {
    std::string error;
    std::weak_ptr<Impl> weak = impl_;
    s.automation = AutomationServer::start(
        s.config.automation_socket,
        [weak](std::string script, std::function<void(bool, std::string)> answer) {
          // Scripts from the socket run in the first window on the main thread. The answer is
          // false with "no window" if the application or its windows are gone.
          post_to_main([weak, script = std::move(script), answer = std::move(answer)] {
            auto impl = weak.lock();
            if (!impl || impl->windows.empty()) {
              answer(false, "no window");
              return;
            }
            impl->windows.front()->run_script(script, [answer](Expected<std::string> r) {
              answer(r.ok(), r.ok() ? r.value() : r.error());
            });
          });
        },
        &error);
    if (!s.automation) std::fprintf(stderr, "mv_webhost: automation socket: %s\n", error.c_str());
    // Ended by a signal, the loop still ends normally so the socket file
    // goes with the server.
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
      // Installed only with the automation socket. SIGTERM (15) ends the loop with 143; SIGINT (2)
      // with 130.
      signal_sources.push_back(g_unix_signal_add_full(
          G_PRIORITY_DEFAULT, signo,
          [](gpointer data) -> gboolean {
            auto* sig = static_cast<std::pair<Impl*, int>*>(data);
            sig->first->quit_loop(128 + sig->second);
            // The source stays until Stop removes it, so a repeated signal just asks to quit
            // again.
            return G_SOURCE_CONTINUE;
          },
          new std::pair<Impl*, int>(&s, signo), [](gpointer data) { delete static_cast<std::pair<Impl*, int>*>(data); }));
    }
  }
  // Every way out of here stops the automation server (removing its socket
  // file) and the signal sources that point at this application.
  struct Stop {
    Impl& s;
    std::vector<guint>& sources;
    ~Stop() {
      for (guint id : sources) g_source_remove(id);
      s.automation.reset();
      // Nothing takes a hand-over once the loop has ended.
      s.stop_taking_hand_overs();
    }
  } stop{s, signal_sources};
  if (s.setup) {
    Status status = s.setup(*this);
    if (!status) {
      std::fprintf(stderr, "error while setting up the application: %s\n", status.error().c_str());
      // The Stop guard still runs on this return.
      return 70;
    }
  }
  // If exit() or a close was requested during setup, run() returns that code without entering the
  // loop.
  if (s.exit_requested) return s.exit_code;
  s.windows_ready = true;
  // Takes the hand-overs that came in before the windows were ready.
  s.take_hand_overs();
  s.loop_running = true;
  gtk_main();
  s.loop_running = false;
  return s.exit_code;
}

void Application::exit(int code) {
  // The flags are set at once on the calling thread, so an exit asked for in the setup hook is
  // seen before the loop starts.
  impl_->exit_code = code;
  impl_->exit_requested = true;
  std::weak_ptr<Impl> weak = impl_;
  post_to_main([weak, code] {
    if (auto impl = weak.lock()) impl->quit_loop(code);
  });
}

void Application::emit(std::string_view event, const Json& payload) {
  // The script is built on the calling thread; only the eval in each window waits for the main
  // loop.
  std::string script = deliver_script(impl_->entry, event, payload);
  std::weak_ptr<Impl> weak = impl_;
  post_to_main([weak, script = std::move(script)] {
    if (auto impl = weak.lock()) {
      for (auto& w : impl->windows) w->impl().eval(script);
    }
  });
}

// pool is created in build() and reset last in the destructor.
void Application::spawn_task(std::function<void()> task) { impl_->pool->spawn(std::move(task)); }

void Application::post(std::function<void()> fn) {
  std::weak_ptr<Impl> weak = impl_;
  post_to_main([weak, fn = std::move(fn)] {
    // If the application is already gone when the call comes due, fn is dropped without running.
    if (weak.lock()) fn();
  });
}

Window* Application::window(std::string_view label) { return impl_->find(label); }

// Drops the guard; later starts no longer find this copy through it.
void Application::release_single_instance() { impl_->guard.reset(); }

const AppConfig& Application::config() const { return impl_->config; }

// --- AppBuilder ----------------------------------------------------------------

struct AppBuilder::Impl : Hooks {
  // Sent to an already running copy when this start hands over.
  std::vector<std::string> args;
  std::string cwd;
  std::chrono::milliseconds wait_for_lock{0};
};

AppBuilder::AppBuilder(AppConfig config) : impl_(std::make_unique<Impl>()) { impl_->config = std::move(config); }
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::on_command(CommandHandler handler) {
  impl_->command_handler = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_setup(std::function<Status(Application&)> hook) {
  impl_->setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  impl_->window_event = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::on_external_link(std::function<void(const std::string&)> handler) {
  impl_->external_link = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::single_instance(
    std::function<void(Application&, std::vector<std::string>, std::string)> callback, std::vector<std::string> args,
    std::string cwd, std::chrono::milliseconds wait_for_lock) {
  impl_->second_instance = std::move(callback);
  impl_->args = std::move(args);
  impl_->cwd = std::move(cwd);
  impl_->wait_for_lock = wait_for_lock;
  return *this;
}

Expected<Built> AppBuilder::build() {
  Impl& b = *impl_;
  std::unique_ptr<platform::InstanceGuard> guard;
  std::shared_ptr<HandOvers> hand_overs;
  bool holds_instance = false;
  // The guard is tried only when single_instance() was called. Without it, build() goes straight
  // to GTK.
  if (b.second_instance) {
    platform::InstanceOptions options;
    options.id = b.config.identifier;
    options.wait_for_lock = b.wait_for_lock;
    // Later starts are heard from the moment the lock is held; their
    // hand-overs wait for the windows in `hand_overs`.
    hand_overs = std::make_shared<HandOvers>();
    // The callback runs on the guard's thread and only queues; the weak pointer drops hand-overs
    // once the queue is gone.
    auto result = platform::acquire_instance(
        options, platform::HandOver{b.args, b.cwd},
        [weak = std::weak_ptr<HandOvers>(hand_overs)](platform::HandOver h, platform::AcceptHandOver accept) {
          if (auto s = weak.lock()) s->add(std::move(h), std::move(accept), s);
        });
    switch (result.kind) {
      case platform::InstanceResult::Kind::kFirst:
        guard = std::move(result.guard);
        holds_instance = true;
        break;
      case platform::InstanceResult::Kind::kHandedOver:
        // Returns before the display or the web engine is touched.
        return Built{nullptr, true};
      case platform::InstanceResult::Kind::kUnreachable:
        std::fprintf(stderr, "mv_webhost: another copy holds the single-instance lock but did not answer\n");
        // A copy that holds the lock but does not answer is also reported as handed over, so this
        // start ends as well.
        return Built{nullptr, true};
      case platform::InstanceResult::Kind::kFailed:
        // Keeps building without a guard, and holds_instance stays false.
        std::fprintf(stderr, "mv_webhost: running without the single-instance guard: %s\n", result.error.c_str());
        break;
    }
  }
  // A program may leave the web engine out of its load-time needs, so that a
  // start that only hands over does not pay for loading it (the launcher
  // does); it is loaded here, before the first call into GTK or the engine.
  if (auto why = platform::load_library_for_program(kWebEngineLibrary); !why.empty()) {
    // Any failure to load the engine library stops the build.
    return err("cannot load the web engine: " + why);
  }
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");

  auto impl = std::make_shared<Application::Impl>();
  // The hooks are moved out of the builder, so a second build() would get empty ones.
  static_cast<Hooks&>(*impl) = std::move(static_cast<Hooks&>(b));
  impl->pool = std::make_unique<TaskPool>(impl->config.task_threads);
  const auto& cfg = impl->config;
  // Ephemeral data wins over the folders. Folders left empty are passed as null, which gives the
  // engine's default for that one.
  if (cfg.web_data_ephemeral) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    impl->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else if (cfg.web_data_dir.empty() && cfg.web_cache_dir.empty()) {
    impl->context = webkit_web_context_new();
  } else {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", cfg.web_data_dir.empty() ? nullptr : cfg.web_data_dir.c_str(),
        "base-cache-directory", cfg.web_cache_dir.empty() ? nullptr : cfg.web_cache_dir.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The raw Impl pointer stays valid while the Application lives, since the Application holds a
  // shared_ptr to it.
  webkit_web_context_register_uri_scheme(impl->context, std::string(kScheme).c_str(), on_scheme_request, impl.get(),
                                         nullptr);

  auto app = std::make_unique<Application>(impl);
  impl->owner = app.get();
  impl->guard = std::move(guard);
  if (hand_overs) {
    impl->hand_overs = hand_overs;
    // Hand-overs that arrived before this point found arrived empty; they stay queued until run()
    // takes them.
    hand_overs->arrived = [weak = std::weak_ptr<Application::Impl>(impl)] {
      if (auto s = weak.lock()) s->take_hand_overs();
    };
  }
  return Built{std::move(app), false, holds_instance};
}

}  // namespace mv::webhost
