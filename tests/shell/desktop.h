#pragma once
// Stand-ins for the desktop around the launcher, for its process tests: a
// private session bus, a tray (a StatusNotifier watcher that reads the
// launcher's menu and clicks its items), and a window manager that only
// iconifies. Each stops with its owner; the bus daemon also ends with the
// test process.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../webhost/session_bus.h"

namespace mv::testing {

// Owns org.kde.StatusNotifierWatcher on a bus and records the items that
// register; their menus are read and clicked through the same connection.
class TrayWatcher {
 public:
  struct Item {
    std::string name, path;
  };
  struct MenuEntry {
    int id;
    std::string label;  // "-" for a separator
    bool operator==(const MenuEntry&) const = default;
  };

  // A watcher that does not `take_icons` refuses every registration, as a
  // broken tray would.
  explicit TrayWatcher(const std::string& address, bool take_icons = true) : take_icons_(take_icons) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&TrayWatcher::on_call, &TrayWatcher::on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                       g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */));
    if (r) {
      guint32 reply = 0;
      g_variant_get(r, "(u)", &reply);
      owned_ = reply == 1;
      g_variant_unref(r);
    }
  }

  ~TrayWatcher() {
    if (!bus_) return;
    if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool owns_name() const { return owned_; }

  std::optional<Item> wait_item(std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    if (!cv_.wait_for(l, limit, [&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
  }

  std::vector<MenuEntry> menu(const Item& item) {
    std::vector<MenuEntry> entries;
    const std::string path = menu_path(item);
    if (path.empty()) return entries;
    const char* props[] = {"label", "type", nullptr};
    GVariant* r = call(item.name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, props));
    if (!r) return entries;
    guint32 revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* fields = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      fields = g_variant_get_child_value(child, 1);
      const gchar* text = nullptr;
      const gchar* type = nullptr;
      g_variant_lookup(fields, "label", "&s", &text);
      g_variant_lookup(fields, "type", "&s", &type);
      entries.push_back({id, type && std::string(type) == "separator" ? "-" : (text ? text : "")});
      g_variant_unref(fields);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return entries;
  }

  bool click(const Item& item, int id) {
    const std::string path = menu_path(item);
    GVariant* r = call(item.name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    return r != nullptr;
  }

 private:
  static constexpr const char* kIntrospection =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "</interface></node>";

  // Sync calls with a generous limit; only a hang would use it up.
  GVariant* call(const char* name, const char* path, const char* iface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus_, name, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 60000,
                                       nullptr, nullptr);
  }

  std::string menu_path(const Item& item) {
    GVariant* r = call(item.name.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!r) return {};
    GVariant* value = nullptr;
    g_variant_get(r, "(v)", &value);
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(r);
    return path;
  }

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem" && !self->take_icons_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not taken");
      return;
    }
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      Item item{sender, "/StatusNotifierItem"};
      if (service[0] == '/') {
        item.path = service;
      } else {
        item.name = service;
      }
      std::lock_guard l(self->m_);
      self->items_.push_back(item);
      self->cv_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    const std::string p = name;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }

  bool take_icons_ = true;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint registration_ = 0;
  bool owned_ = false;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Item> items_;
};

// X errors on the displays added here are passed over; those of any other
// display go to the handler that was there before. Windows come and go
// while a window manager looks at them: a window destroyed between its map
// event and a property read gives BadWindow, which Xlib's own handler
// answers by ending the process. A read that fails reads as "no property".
class ForgivenDisplays {
 public:
  static void add(Display* d) {
    static std::once_flag installed;
    std::call_once(installed, [] { previous() = XSetErrorHandler(&ForgivenDisplays::on_error); });
    std::lock_guard l(mutex());
    displays().insert(d);
  }
  static void remove(Display* d) {
    std::lock_guard l(mutex());
    displays().erase(d);
  }

 private:
  static int on_error(Display* d, XErrorEvent* e) {
    {
      std::lock_guard l(mutex());
      if (displays().contains(d)) return 0;
    }
    return previous() ? previous()(d, e) : 0;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<Display*>& displays() {
    static std::set<Display*> s;
    return s;
  }
  static XErrorHandler& previous() {
    static XErrorHandler h = nullptr;
    return h;
  }
};

// A window manager that only iconifies, for one process's windows: an
// iconify request, or a window mapped iconic, unmaps the window as a
// desktop would, and a request to end the hidden state is honoured. It
// counts iconifications, and notes every window that is mapped.
// As the window manager conventions say, a window's initial state counts
// only when it leaves the withdrawn state: mapping an iconified window
// restores it, whatever its hints still say.
class IconifyingWindowManager {
 public:
  IconifyingWindowManager() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    ForgivenDisplays::add(display_);
    root_ = DefaultRootWindow(display_);
    change_state_ = XInternAtom(display_, "WM_CHANGE_STATE", False);
    pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
    wm_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
    hidden_ = XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False);
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
    if (::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~IconifyingWindowManager() {
    if (thread_.joinable()) {
      (void)!::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
    if (display_) {
      XCloseDisplay(display_);
      ForgivenDisplays::remove(display_);
    }
  }

  void manage(pid_t pid) { pid_ = pid; }

  // Waits until the process asked for `n` iconifications (or had `n`
  // windows mapped iconic).
  bool wait_requests(int n, std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return requests_ >= n; });
  }
  bool wait_mapped_iconic(int n, std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return mapped_iconic_ >= n; });
  }

  struct Mapped {
    Window window = 0;
    std::string title;
    bool has_owner = false;  // transient for another window
  };
  // The first window mapped with `title`.
  std::optional<Mapped> wait_mapped(const std::string& title, std::chrono::milliseconds limit) {
    std::unique_lock l(m_);
    std::optional<Mapped> found;
    cv_.wait_for(l, limit, [&] {
      for (const auto& m : mapped_) {
        if (m.title == title) found = m;
      }
      return found.has_value();
    });
    return found;
  }

  // How many windows were mapped with `title` so far.
  int mapped_count(const std::string& title) {
    std::lock_guard l(m_);
    int n = 0;
    for (const auto& m : mapped_) n += m.title == title;
    return n;
  }

  // Asks a window to close, as a window manager's close button does.
  void close(Window w) {
    std::lock_guard l(x_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

 private:
  bool managed(Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool mine = false;
    if (XGetWindowProperty(display_, w, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32) {
      mine = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid_.load();
    }
    if (data) XFree(data);
    return mine;
  }

  void drop_state(Window w, Atom state) {  // x_ held
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, wm_state_, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) !=
            Success ||
        !data) {
      return;
    }
    std::vector<Atom> kept;
    for (unsigned long i = 0; i < n; ++i) {
      const Atom a = reinterpret_cast<Atom*>(data)[i];
      if (a != state) kept.push_back(a);
    }
    XFree(data);
    XChangeProperty(display_, w, wm_state_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    XFlush(display_);
  }

  void count(int& counter, Window w) {  // x_ held
    iconic_.insert(w);
    XUnmapWindow(display_, w);
    XFlush(display_);
    std::lock_guard l(m_);
    ++counter;
    cv_.notify_all();
  }

  void run() {
    for (;;) {
      for (;;) {
        std::unique_lock xl(x_);
        if (!XPending(display_)) break;
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == ClientMessage && e.xclient.message_type == change_state_ &&
            e.xclient.data.l[0] == IconicState && managed(e.xclient.window)) {
          count(requests_, e.xclient.window);
        } else if (e.type == ClientMessage && e.xclient.message_type == wm_state_ && e.xclient.data.l[0] == 0 &&
                   static_cast<Atom>(e.xclient.data.l[1]) == hidden_ && managed(e.xclient.window)) {
          drop_state(e.xclient.window, hidden_);
        } else if (e.type == UnmapNotify && e.xunmap.send_event) {
          iconic_.erase(e.xunmap.window);  // withdrawn by its client
        } else if (e.type == MapNotify && managed(e.xmap.window)) {
          XWMHints* hints = XGetWMHints(display_, e.xmap.window);
          const bool restored = iconic_.erase(e.xmap.window) > 0;
          const bool iconic = !restored && hints && (hints->flags & StateHint) && hints->initial_state == IconicState;
          if (hints) XFree(hints);
          Mapped m{e.xmap.window, {}, false};
          char* name = nullptr;
          if (XFetchName(display_, e.xmap.window, &name) && name) {
            m.title = name;
            XFree(name);
          }
          Window owner = 0;
          m.has_owner = XGetTransientForHint(display_, e.xmap.window, &owner) && owner != 0;
          {
            std::lock_guard l(m_);
            mapped_.push_back(m);
            cv_.notify_all();
          }
          if (iconic) count(mapped_iconic_, e.xmap.window);
        }
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
    }
  }

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom change_state_ = 0, pid_atom_ = 0, wm_state_ = 0, hidden_ = 0;
  std::atomic<pid_t> pid_{-1};
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex x_;  // the display connection
  std::mutex m_;
  std::condition_variable cv_;
  int requests_ = 0, mapped_iconic_ = 0;
  std::vector<Mapped> mapped_;
  std::set<Window> iconic_;  // unmapped here, not withdrawn since (x_ held)
};

}  // namespace mv::testing
