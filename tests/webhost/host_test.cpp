// The host with a small page of its own: the bridge's round trip and
// errors, events, serving (types, content policy, missing files), the
// page's confinement to its origin, and a real paint.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display.h"
#include "session_bus.h"
#include "mv/base/command_args.h"
#include "mv/platform/single_instance.h"
#include "mv/webhost/app.h"

namespace mv::testpage {
extern const mv::webhost::EmbeddedPage bridge_test_page;
}

namespace mv::webhost {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kLimit = 90s;

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mv::testing::ensure_display();
    mv::testing::use_own_session_bus();
    AppConfig config;
    config.product_name = "Bridge test";
    config.identifier = "com.morvanta.test";
    WindowConfig window;
    window.title = "Bridge test";
    window.width = 640;
    window.height = 400;
    window.permissions = {std::string(kCmdMinimise), std::string(kCmdClose), std::string(kCmdStartDragging)};
    config.windows = {window};
    config.page = &mv::testpage::bridge_test_page;
    AppBuilder builder(config);
    builder
        .on_command([this](std::string_view name, const Json& args, Reply reply) { return command(name, args, reply); })
        .on_window_event([this](Window&, WindowEvent& e) {
          ++close_requests;
          e.prevent_close = true;
        })
        .on_external_link([this](const std::string& url) { external_links.push_back(url); });
    auto built = builder.build();
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built->app);
  }

  bool command(std::string_view name, const Json& args, const Reply& reply) {
    if (name == "echo") {
      reply(args);
    } else if (name == "echo_async") {
      app->spawn_task([args, reply] {
        std::this_thread::sleep_for(20ms);
        reply(args);
      });
    } else if (name == "needs_id") {
      auto id = CommandArgs(name, args).string("id");
      reply(id.ok() ? Expected<Json>(Json(id.value())) : Expected<Json>(err(id.error())));
    } else if (name == "throws") {
      throw std::runtime_error("boom");
    } else if (name == "drops") {
      // handled, but the reply is dropped without an answer
    } else {
      return false;
    }
    return true;
  }

  // Runs `body` inside the application's event loop.
  void within_loop(const std::function<void()>& body) {
    app->post([&] {
      body();
      app->exit(0);
    });
    EXPECT_EQ(app->run(), 0);
  }

  // Runs the main loop until `done` holds or `limit` passes; woken by every
  // event the loop handles, never by polling. The limits are generous for a
  // sanitizer build on two busy cores: they only matter when something hangs.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    bool timed_out = false;
    const guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!timed_out) g_source_remove(timer);
    return !timed_out || done();
  }

  // Runs page script (an async function body) and returns its JSON result.
  // A script that does not answer in time is left behind: its answer goes
  // to state it shares, never to this frame.
  Json page(const std::string& body) {
    auto result = std::make_shared<std::optional<Expected<std::string>>>();
    app->window("main")->run_script(body, [result](Expected<std::string> r) { *result = std::move(r); });
    spin_until([&] { return result->has_value(); });
    if (!result->has_value()) return "timeout";
    if (!(*result)->ok()) return Json{{"script_error", (*result)->error()}};
    return Json::parse((*result)->value());
  }

  // True once the page has loaded (with its bridge).
  bool wait_for_page() {
    auto* view = static_cast<WebKitWebView*>(app->window("main")->native_view());
    spin_until([&] {
      const char* uri = webkit_web_view_get_uri(view);
      return uri && std::string_view(uri) == "mvpage://app/index.html" && !webkit_web_view_is_loading(view);
    });
    const Json seen = page("return location.href + ' ' + document.readyState + ' ' + !!window.mvHost");
    EXPECT_EQ(seen, "mvpage://app/index.html complete true");
    return seen == "mvpage://app/index.html complete true";
  }

  // Settles an invoke in the page: {"ok": value} or {"err": message}.
  Json invoke(const std::string& call) {
    return page("try { return { ok: await " + call + " }; } catch (e) { return { err: e }; }");
  }

  std::unique_ptr<Application> app;
  int close_requests = 0;
  std::vector<std::string> external_links;
};

TEST_F(HostTest, InvokeRoundTripsArgumentsSyncAndAsync) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    const Json args = {{"text", "grüße ✓"}, {"n", 42}, {"list", {1, nullptr, true}}, {"nested", {{"a", 1.5}}}};
    for (std::string cmd : {"echo", "echo_async"}) {
      SCOPED_TRACE(cmd);
      EXPECT_EQ(invoke("mvHost.invoke('" + cmd + "', " + args.dump() + ")"), Json({{"ok", args}}));
    }
    EXPECT_EQ(invoke("mvHost.invoke('echo')"), Json({{"ok", Json::object()}}));
    // Many requests in flight settle each with its own answer.
    EXPECT_EQ(page("const r = await Promise.all([...Array(50).keys()].map(i => "
                   "mvHost.invoke(i % 2 ? 'echo' : 'echo_async', {i}))); return r.every((v, i) => v.i === i);"),
              Json(true));
  });
}

TEST_F(HostTest, ErrorsReachThePageAsPlainStrings) {
  struct Case {
    const char* call;
    const char* error;
  } cases[] = {
      {"mvHost.invoke('nope', {})", "Command nope not found"},
      {"mvHost.invoke('Echo', {})", "Command Echo not found"},
      {"mvHost.invoke('needs_id', {})", "command needs_id missing required key id"},
      {"mvHost.invoke('needs_id', {id: 5})",
       "invalid args `id` for command `needs_id`: invalid type: integer `5`, expected a string"},
      {"mvHost.invoke('throws', {})", "command failed: boom"},
      {"mvHost.invoke('drops', {})", "the command ended without a reply"},
      {"mvHost.window.hide()", "host.hide is not allowed for this window"},
      {"mvHost.window.show()", "host.show is not allowed for this window"},
      {"mvHost.invoke('host.fly')", "Command host.fly not found"},
      {"mvHost.invoke('echo', 5)", "malformed request: the arguments of echo must be a JSON object"},
      {"mvHost.invoke('echo', [1, 2])", "malformed request: the arguments of echo must be a JSON object"},
      {"mvHost.invoke('echo', {big: 'x'.repeat(9 * 1024 * 1024)})", "arguments too large"},
      {"mvHost.invoke(7, {})", "command name must be a string"},
  };
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.call);
      Json r = invoke(c.call);
      // The missing-key and type texts come from the shared argument reader;
      // only compare the part this host owns when they differ in detail.
      if (std::string(c.call).find("id: 5") != std::string::npos) {
        ASSERT_TRUE(r.contains("err")) << r;
        EXPECT_EQ(r["err"].get<std::string>().rfind("invalid args `id` for command `needs_id`: ", 0), 0u) << r;
      } else {
        EXPECT_EQ(r, Json({{"err", c.error}}));
      }
    }
    EXPECT_EQ(invoke("mvHost.window.minimise()"), Json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("mvHost.window.close()"), Json({{"ok", nullptr}}));
    EXPECT_EQ(close_requests, 1);
    EXPECT_TRUE(app->window("main")->visible());
  });
}

TEST_F(HostTest, MalformedMessagesNeverStopTheHost) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    const char* junk[] = {
        "'not json at all'", "42", "null", "[1, 2, 3]", "{}", "{id: 'x', cmd: 'echo', args: '{}'}",
        "{id: -1, cmd: 'echo', args: '{}'}", "{id: 1.5, cmd: 'echo', args: '{}'}",
        "{id: 900001, cmd: 7, args: '{}'}", "{id: 900002, cmd: 'echo', args: {a: 1}}",
        "{id: 900003, cmd: 'echo', args: '{not json'}", "{id: 900004, cmd: 'echo', args: '[' .repeat(200000)}",
        "{id: 900005, cmd: 'echo', args: 'x'.repeat(20 * 1024 * 1024)}", "{id: 900006, cmd: '', args: '{}'}",
        "{id: 900007, cmd: 'e'.repeat(100000), args: '{}'}", "{id: 900008, cmd: 'echo', args: '\"\\\\ud800\"'}",
    };
    for (const char* message : junk) {
      SCOPED_TRACE(message);
      EXPECT_EQ(page(std::string("window.webkit.messageHandlers.mvhost.postMessage(") + message + "); return 1;"),
                Json(1));
    }
    EXPECT_EQ(invoke("mvHost.invoke('echo', {still: 'alive'})"), Json({{"ok", {{"still", "alive"}}}}));
  });
}

TEST_F(HostTest, EventsReachListenersFromAnyThread) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    std::thread([&] { app->emit("test-event", {{"n", 1}, {"s", "ü"}}); }).join();
    app->emit("other-event", {{"n", 2}});
    spin_until([&] { return page("return window.seen.events.length") == Json(1); });
    EXPECT_EQ(page("return window.seen.events"),
              Json::array({{{"name", "test-event"}, {"payload", {{"n", 1}, {"s", "ü"}}}}}));
    // Events arrive in the order they were sent: once a later one is seen,
    // the one sent after the listener stopped has been delivered too.
    page("window.stopListening(); window.sentinel = new Promise(r => { const stop = mvHost.listen('sentinel', "
         "() => { stop(); r(); }); }); return null;");
    app->emit("test-event", {{"n", 3}});
    app->emit("sentinel", nullptr);
    EXPECT_EQ(page("await window.sentinel; return window.seen.events.length"), Json(1));
  });
}

TEST_F(HostTest, PageFilesAreServedWithTypesAndAStrictPolicy) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    EXPECT_EQ(page("return document.title"), Json("Prüfseite"));  // UTF-8 honoured
    EXPECT_EQ(page("return document.contentType"), Json("text/html"));
    EXPECT_EQ(page("return location.href"), Json("mvpage://app/index.html"));
    EXPECT_EQ(page("return getComputedStyle(document.body).backgroundColor"), Json("rgb(20, 120, 200)"));
    EXPECT_EQ(page("return await imageState('pic')"), Json("loaded"));
    EXPECT_EQ(page("return await imageState('missing')"), Json("failed"));
    // The inline script was blocked by the content policy; app.js ran.
    EXPECT_EQ(page("return window.inlineRan === undefined && typeof window.seen === 'object'"), Json(true));
    Json blocked = page(
        "try { eval('1'); return 'eval ran'; } catch (e) { return 'blocked'; }");
    EXPECT_EQ(blocked, Json("blocked"));
    EXPECT_EQ(page("try { await fetch('https://127.0.0.1:9/'); return 'fetched'; } catch (e) { return 'blocked'; }"),
              Json("blocked"));
  });
}

// Counts the navigations any web view was asked to decide on, seen before
// the host's own handler decides.
class NavigationDecisions {
 public:
  NavigationDecisions() : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)) {
    hook_ = g_signal_add_emission_hook(
        signal_, 0,
        [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
          if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            ++static_cast<NavigationDecisions*>(data)->count;
          }
          return TRUE;
        },
        this, nullptr);
  }
  ~NavigationDecisions() { g_signal_remove_emission_hook(signal_, hook_); }
  int count = 0;

 private:
  guint signal_;
  gulong hook_ = 0;
};

TEST_F(HostTest, PageStaysOnItsOwnOrigin) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    NavigationDecisions decisions;
    struct Case {
      std::string target;
      bool asks_the_host;  // false: the web engine refuses it on its own
    } cases[] = {
        {"https://example.invalid/", true},
        {"file:///etc/hostname", false},
        {"data:text/html,<p>x</p>", true},
        {"about:blank", true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.target);
      const int before = decisions.count;
      page("location.href = '" + c.target + "'; return null;");
      if (c.asks_the_host) {
        EXPECT_TRUE(spin_until([&] { return decisions.count > before; }));
      }
      EXPECT_EQ(page("return location.href"), Json("mvpage://app/index.html"));
    }
    EXPECT_EQ(page("return window.open('https://example.invalid/popup') === null"), Json(true));
    page("const a = document.createElement('a'); a.href = 'https://example.invalid/new'; a.target = '_blank';"
         "document.body.append(a); a.click(); return null;");
    spin_until([&] { return external_links.size() >= 2; });
    // Script run through the host counts as the player's gesture: web links
    // (and only those) went to the program's link handler instead.
    EXPECT_EQ(external_links, (std::vector<std::string>{"https://example.invalid/", "https://example.invalid/new"}));
    EXPECT_EQ(invoke("mvHost.invoke('echo', {a: 1})"), Json({{"ok", {{"a", 1}}}}));
  });
}

// A right click at (x, y) in the view, as the display would deliver it.
void right_click(GtkWidget* view, double x, double y) {
  GdkWindow* window = gtk_widget_get_window(view);
  gint origin_x = 0, origin_y = 0;
  gdk_window_get_origin(window, &origin_x, &origin_y);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->button.window = GDK_WINDOW(g_object_ref(window));
    e->button.send_event = TRUE;
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.x_root = origin_x + x;
    e->button.y_root = origin_y + y;
    e->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
}

TEST_F(HostTest, OnlyTextFieldsGetAContextMenuAndOnlyCutCopyPaste) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    auto* view = static_cast<WebKitWebView*>(app->window("main")->native_view());
    // The menus the host lets through; this handler runs after the host's
    // and never pops one up.
    using Menus = std::vector<std::vector<WebKitContextMenuAction>>;
    Menus menus;
    const gulong handler = g_signal_connect_after(
        view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
          std::vector<WebKitContextMenuAction> actions;
          for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
            actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(i->data)));
          }
          static_cast<Menus*>(data)->push_back(actions);
          return gboolean(TRUE);
        }),
        &menus);
    // An image, plain text, a bar with a button, then a text field: the
    // clicks are handled in order, so once the field's menu is here the
    // others have had theirs.
    for (const char* target : {"#pic", "#text", "#bar", "#field"}) {
      SCOPED_TRACE(target);
      Json at = page(std::string("const r = document.querySelector('") + target +
                     "').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
      ASSERT_TRUE(at.is_array()) << at;
      right_click(GTK_WIDGET(view), at[0].get<double>(), at[1].get<double>());
    }
    EXPECT_TRUE(spin_until([&] { return !menus.empty(); }));
    EXPECT_EQ(menus, (Menus{{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                             WEBKIT_CONTEXT_MENU_ACTION_PASTE}}));
    g_signal_handler_disconnect(view, handler);
  });
}

TEST_F(HostTest, WindowPaintsThePage) {
  within_loop([&] {
    ASSERT_TRUE(wait_for_page());
    auto* view = static_cast<WebKitWebView*>(app->window("main")->native_view());
    // Shared with the snapshot's callback, which may come after a wait here
    // gave up.
    struct Snapshot {
      cairo_surface_t* surface = nullptr;
      bool done = false;
      ~Snapshot() {
        if (surface) cairo_surface_destroy(surface);
      }
    };
    auto snapshot = std::make_shared<Snapshot>();
    // Once two frames have passed, snapshot what is on screen.
    ASSERT_EQ(page("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1"), Json(1));
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<Snapshot>> out(static_cast<std::shared_ptr<Snapshot>*>(data));
          (*out)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
          (*out)->done = true;
        },
        new std::shared_ptr<Snapshot>(snapshot));
    spin_until([&] { return snapshot->done; });
    cairo_surface_t* shot = snapshot->surface;
    ASSERT_NE(shot, nullptr);
    const char* bin = std::getenv("MV_BIN_DIR");
    std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / ".." / "screenshots";
    std::filesystem::create_directories(dir);
    cairo_surface_write_to_png(shot, (dir / "webhost-test-page.png").c_str());
    cairo_surface_flush(shot);
    const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
    const int stride = cairo_image_surface_get_stride(shot);
    const unsigned char* px = cairo_image_surface_get_data(shot);
    auto at = [&](int x, int y) {
      const auto* p = reinterpret_cast<const uint32_t*>(px + y * stride) + x;
      return *p & 0xffffff;
    };
    EXPECT_EQ(w, 640);
    EXPECT_EQ(at(w / 2, 30), 0xfab41eu);   // the orange bar
    EXPECT_EQ(at(w / 2, h - 20), 0x1478c8u);  // the blue body
  });
}

// The main thread of a later start (thread `tid` of this process) is
// waiting for the running copy's answer.
bool waits_for_answer(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (in >> nr) && nr == SYS_recvfrom;
}

TEST(HandOverTest, OnlyACopyThatTakesTheHandOverAnswersIt) {
  mv::testing::ensure_display();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("mv-handover-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  // Running: the later start's answer comes once the window was asked to
  // act on it. Ending (exit asked for before the hand-over came in): no
  // answer, and the later start takes over once the copy has ended.
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending" : "running");
    AppConfig config;
    config.identifier = "com.morvanta.handover-test";
    WindowConfig window;
    window.title = "Hand-over test";
    config.windows = {window};
    config.page = &mv::testpage::bridge_test_page;
    std::atomic<int> shown{0};
    AppBuilder builder(config);
    builder.single_instance([&](Application&, std::vector<std::string>, std::string) { ++shown; }, {"first"}, "/");
    auto built = builder.build();
    ASSERT_TRUE(built.ok()) << built.error();
    ASSERT_TRUE(built->holds_instance);
    Application& app = *built->app;

    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    int shown_when_answered = -1;
    platform::InstanceResult result;
    std::thread later;
    std::thread stopper;
    app.post([&] {
      if (ending) app.exit(0);
      later = std::thread([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        platform::InstanceOptions options;
        options.id = config.identifier;
        options.hand_over_timeout = 300s;  // only a hang would use it up
        result = platform::acquire_instance(options, {{"later"}, "/"}, {});
        shown_when_answered = shown;
        done = true;
      });
      // The loop is held until the later start waits for its answer.
      const auto end = std::chrono::steady_clock::now() + kLimit;
      while (!done && !(tid && waits_for_answer(tid)) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
      }
      if (!ending) {
        stopper = std::thread([&] {
          while (!done) std::this_thread::sleep_for(1ms);
          app.exit(0);
        });
      }
    });
    EXPECT_EQ(app.run(), 0);
    app.release_single_instance();
    later.join();
    if (stopper.joinable()) stopper.join();
    if (ending) {
      EXPECT_EQ(result.kind, platform::InstanceResult::Kind::kFirst) << result.error;
      EXPECT_EQ(shown, 0);
    } else {
      EXPECT_EQ(result.kind, platform::InstanceResult::Kind::kHandedOver);
      EXPECT_EQ(shown_when_answered, 1);
    }
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mv::webhost
