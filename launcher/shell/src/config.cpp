// The launcher's fixed configuration, built once at start-up.
#include <cstdlib>

#include "mv/core/settings.h"
#include "mv/core/version.h"
#include "mv/shell/shell.h"

namespace mv::shell {
extern const webhost::EmbeddedPage launcher_page;
extern const webhost::EmbeddedPage launcher_icons;

namespace {

std::string icon(std::string_view path) {
  const webhost::EmbeddedFile* f = launcher_icons.find(path);
  if (!f) return {};
  auto bytes = webhost::decompress(*f);
  return bytes.ok() ? std::move(bytes.value()) : std::string();
}

}  // namespace

std::string tray_icon_png() { return icon("/tray.png"); }

webhost::AppConfig generated_context() {
  webhost::AppConfig c;
  c.product_name = "Morvanta Launcher";
  c.version = std::string(product_version());
  c.identifier = "com.morvanta.launcher";

  webhost::WindowConfig w;
  w.label = "main";
  w.title = "Morvanta Launcher";
  w.width = 1280;
  w.height = 760;
  w.resizable = false;
  w.decorated = false;
  w.transparent = true;
  w.visible = true;
  w.centred = true;
  w.page = "index.html";
  // Beyond the bridge's commands the page may minimise, close (which hides
  // to the tray) and drag its window; it may not hide or show it.
  w.permissions = {std::string(webhost::kCmdMinimise), std::string(webhost::kCmdClose),
                   std::string(webhost::kCmdStartDragging)};
  c.windows = {w};

  c.icon_png = icon("/icon.png");  // no icon when it is missing
  c.page = &launcher_page;
  // The page's own files only, plus the catalog server's images and game
  // wordmark fonts, which the web view fetches from their addresses (https,
  // or a server on this machine).
  c.content_security_policy =
      "default-src 'self'; script-src 'self'; style-src 'self'; "
      "img-src 'self' data: https: http://127.0.0.1:* http://localhost:* http://[::1]:*; "
      "font-src 'self' https: http://127.0.0.1:* http://localhost:* http://[::1]:*; "
      "connect-src 'none'; media-src 'self'; object-src 'none'; frame-src 'none'; worker-src 'none'; "
      "base-uri 'none'; form-action 'none'";

  // The web engine's storage and cache live in the launcher's data folder,
  // not in folders named after the running file.
  const auto data = mv::data_dir_path();
  c.web_data_dir = (data / "web-data").string();
  c.web_cache_dir = (data / "web-cache").string();

  // Test and demo seams, only when asked for explicitly.
  if (const char* s = std::getenv("MVLR_AUTOMATION_SOCKET"); s && *s) c.automation_socket = s;
  if (const char* s = std::getenv("MVLR_PAGE_CONSOLE"); s && std::string_view(s) == "1") c.console_to_stderr = true;
  return c;
}

}  // namespace mv::shell
