// Preloaded into a launcher by its process tests: makes the indicator
// library see the tray before its own bus connection, as it does now and
// then on a loaded machine.
//
// The library asks for the session bus and watches the tray's name at
// once. Its first request for the bus is held here until it has acted on
// the name (it makes its proxy to the tray then, with no connection), and
// only then passed on. Everything else goes through untouched.
#include <dlfcn.h>
#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

bool from_indicator_library(void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "appindicator");
}

struct HeldRequest {
  GBusType type;
  GCancellable* cancellable;
  GAsyncReadyCallback callback;
  gpointer data;
};
enum class State { waiting, held, done };
// The library runs on the main thread; other threads only read the state.
std::atomic<State> state{State::waiting};
HeldRequest held;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  static const auto real = next<decltype(&g_bus_get)>("g_bus_get");
  if (state == State::waiting && from_indicator_library(__builtin_return_address(0))) {
    held = {type, cancellable, callback, data};
    state = State::held;
    return;
  }
  real(type, cancellable, callback, data);
}

void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                      const gchar* name, const gchar* path, const gchar* interface, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  static const auto real = next<decltype(&g_dbus_proxy_new)>("g_dbus_proxy_new");
  real(connection, flags, info, name, path, interface, cancellable, callback, data);
  if (state == State::held && from_indicator_library(__builtin_return_address(0))) {
    state = State::done;
    std::fprintf(stderr, "test: the indicator library saw the tray before its bus\n");
    static const auto get = next<decltype(&g_bus_get)>("g_bus_get");
    get(held.type, held.cancellable, held.callback, held.data);
  }
}

}  // extern "C"
