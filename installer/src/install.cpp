/*
 * Checks the install page's text and runs the whole install. The steps are: check the key store,
 * note the folders it is about to create, stop the launcher, and write the launcher image in
 * chunks with progress. Then it copies the running program as the uninstaller, writes the icon and
 * menu/desktop entries, registers the installed-apps entry, and sets autostart and the launcher
 * settings. StepPacer announces steps 0 to 4 between these stages. Executables go through a
 * temporary file that is renamed into place. A failure returns at once and leaves what was already
 * written.
 */
#include "install.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "created_folders.h"
#include "known_paths.h"
#include "launcher_control.h"
#include "mv/core/path_check.h"
#include "mv/core/settings.h"
#include "mv/platform/autostart.h"
#include "mv/platform/fs.h"
#include "mv/platform/keystore.h"
#include "mv/platform/paths.h"
#include "progress.h"
#include "settings_doc.h"
#include "shortcuts.h"

namespace mv::setup {
namespace {

namespace fs = std::filesystem;

// Length of a white-space code point at the start / end of `s`, or 0.
std::size_t space_at_front(std::string_view s) {
  // The non-ASCII white-space code points as UTF-8 byte strings. A prefix match returns how many
  // bytes to drop.
  static constexpr std::string_view kSpaces[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  if (s.empty()) return 0;
  const char c = s.front();
  // Space, and tab through carriage return (\t \n \v \f \r), take one byte.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto sp : kSpaces)
    if (s.substr(0, sp.size()) == sp) return sp.size();
  return 0;
}
std::size_t space_at_back(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_front(s.substr(s.size() - n)) == n) return n;
  return 0;
}

bool has_control(std::string_view s) {
  // Bytes from 0x80 up pass, so UTF-8 names are accepted.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Creates a new file "<prefix>XXXXXX" with a fresh random tail, never
// opening a name that is already there (a planted link is not followed).
// Its descriptor, or -1 with errno set; `made` gets its name.
int create_fresh(const fs::path& prefix, fs::path& made) {
  std::string name = prefix.string() + "XXXXXX";
  // mkostemp fills in the six X's and creates the file exclusively. O_CLOEXEC keeps the descriptor
  // out of child processes.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) made = name;
  return fd;
}

// Writes `size` bytes to `target` with mode 0755 through its temporary
// file (platform::write_through_temp), in chunks, calling `chunk_done(k, n)`
// after each, and puts it in place with `place` (a plain rename unless
// given). `failed_at` tells which step failed.
std::error_code write_executable(const fs::path& target, const unsigned char* data, std::size_t size,
                                 const std::function<void(std::size_t, std::size_t)>& chunk_done,
                                 platform::TempWriteOptions options, platform::TempWriteStep& failed_at) {
  // Forced here, whatever mode the caller's options carried.
  options.mode = fs::perms(0755);
  const auto fill = [&](platform::OpenFile& file) {
    // Size 0 still gives one chunk, so an empty image makes one empty write and reports (1, 1).
    // Example: 600000 bytes give 3 chunks of 262144, 262144 and 75712.
    const std::size_t n = chunk_count(size);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t off = k * kChunkSize;
      const std::size_t end = std::min(size, off + kChunkSize);
      if (auto ec = file.write_all(reinterpret_cast<const char*>(data) + off, end - off)) return ec;
      if (chunk_done) chunk_done(k + 1, n);
    }
    return std::error_code{};
  };
  return platform::write_through_temp(target, fill, options, &failed_at);
}

// Copies the running program to `target` under its temporary name, then
// renames it into place.
std::error_code copy_program(const fs::path& self, const fs::path& target) {
  std::string bytes;
  // The whole program is read into memory before writing.
  if (auto ec = platform::read_file(self, bytes)) return ec;
  platform::TempWriteStep failed_at{};
  // No progress callback and default options, so it is placed with a plain rename.
  return write_executable(target, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), {}, {},
                          failed_at);
}

// Whether the player may write into `dir`: a fresh file is made and
// removed again.
bool can_write_in(const fs::path& dir) {
  fs::path probe;
  // The probe is created in `dir` itself, so success shows both that files can be made there and
  // that the write below works.
  const int fd = create_fresh(dir / ".mvsetup-test-", probe);
  if (fd < 0) return false;
  bool ok = ::write(fd, "ok", 2) == 2;
  // A write error can first show up on close, so both results must succeed.
  ok = ::close(fd) == 0 && ok;
  ::unlink(probe.c_str());
  return ok;
}

std::error_code write_icon(const fs::path& file, const LauncherImage& icon) {
  // A missing icon is not an error: nothing is written and success is returned.
  if (!icon.data || icon.size == 0) return {};
  auto st = write_atomic(file, std::string_view(reinterpret_cast<const char*>(icon.data), icon.size));
  return st ? std::error_code{} : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::string trim_space(std::string_view text) {
  while (auto n = space_at_front(text)) text.remove_prefix(n);
  while (auto n = space_at_back(text)) text.remove_suffix(n);
  return std::string(text);
}

Expected<fs::path> validate_install_dir(std::string_view text) {
  const std::string dir = trim_space(text);
  // Checked after trimming, so " /opt/x " is accepted as "/opt/x".
  if (dir.empty() || dir.front() != '/' || has_control(dir)) return err(std::string(kFullPathText));
  return fs::path(dir);
}

Expected<std::string> validate_games_root(std::string_view text) {
  std::string root = trim_space(text);
  // Empty means the setting is left alone, and is a success.
  if (root.empty()) return root;
  if (root.front() != '/' || has_control(root)) return err(std::string(kGamesPathText));
  return placeable_folder(root, FolderRole::games_folder);
}

bool is_stale_update_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string exe(kLauncherExe);
  for (char& c : exe)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Both names are folded to lowercase ASCII first. Any name starting "<exe>.old" matches (e.g.
  // "<exe>.old1"), but ".new" must be the whole tail.
  return lower.rfind(exe + ".old", 0) == 0 || lower == exe + ".new";
}

void remove_stale_update_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // Errors from listing end the sweep quietly, and failed removals are ignored.
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (!is_stale_update_name(name)) continue;
    std::error_code kind_ec;
    // is_directory follows links, so a link to a folder is removed as a link while a real folder
    // is kept.
    if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) continue;  // only files and links
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

void remove_setup_temp_files(const fs::path& dir) {
  std::vector<std::string> prefixes;
  // One prefix per executable, "<name>" plus kTempExeSuffix. Any file name starting with it counts
  // as a leftover.
  for (const auto& file : {launcher_exe_in(dir), uninstaller_in(dir)})
    prefixes.push_back(file.filename().string() + std::string(kTempExeSuffix));
  for (const auto& file : {launcher_exe_in(dir), uninstaller_in(dir), icon_in(dir)})
    (void)platform::remove_non_folder(platform::temp_path_for(file));
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    bool ours = false;
    for (const auto& p : prefixes) ours = ours || name.rfind(p, 0) == 0;
    std::error_code kind_ec;
    // Folders are kept; links are unlinked, not followed.
    if (ours && !(it->is_directory(kind_ec) && !it->is_symlink(kind_ec))) ::unlink(it->path().c_str());
  }
}

std::uint32_t estimated_size_kib(std::size_t image_size) {
  // Rounds up: 1 byte gives 1 KiB, 1024 gives 1, and 1025 gives 2.
  return static_cast<std::uint32_t>((image_size + 1023) / 1024);
}

std::size_t chunk_count(std::size_t size) { return size == 0 ? 1 : (size + kChunkSize - 1) / kChunkSize; }

Status install(const SetupEnv& env, const InstallOpts& opts) {
  StepPacer pacer(env);
  // Both texts are checked before anything is touched.
  auto dir_or = validate_install_dir(opts.dir);
  if (!dir_or) return err(dir_or.error());
  auto games_root = validate_games_root(opts.games_root);
  if (!games_root) return err(games_root.error());
  const fs::path dir = *dir_or;
  // The installed-apps entry is written last; a store that cannot take it
  // must stop the install before anything else is written.
  if (const auto store = platform::KeyStore::user(); !store.readable())
    return err("Cannot register the app: " + store.file().string() +
               " cannot be read. Repair it or move it aside, then run this setup again.");

  // The folders this install is about to make, noted for the uninstall.
  std::vector<fs::path> made = missing_folders(dir);
  // Each call appends the folders missing right now, before anything is created. Overlaps between
  // calls are left to add_created_folders, which does not repeat a folder.
  auto note = [&made](const fs::path& folder) {
    for (auto& f : missing_folders(folder)) made.push_back(std::move(f));
  };
  if (auto menu = start_menu_shortcut_path()) note(menu->parent_path());
  // The desktop folder counts only when the desktop entry is wanted, since nothing is made there
  // otherwise.
  if (auto desk = desktop_shortcut_path(); desk && opts.desktop) note(desk->parent_path());
  if (const auto config = platform::config_home(); opts.autostart && !config.empty()) note(config / "autostart");
  note(launcher_data_dir());
  note(platform::KeyStore::user().file().parent_path());

  pacer.start();
  // Runs before any file changes, so a running launcher's executable is not replaced under it.
  if (auto st = stop_launcher(env); !st) return st;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("Cannot create " + dir.string() + ": " + platform::os_error_text(ec));
  // create_directories succeeds on an existing folder the player cannot write to; the probe
  // catches that case.
  if (!can_write_in(dir))
    return err("The system doesn't let you write to " + dir.string() + ". Pick a folder you own (the default " +
               default_install_dir().string() + " always works).");

  pacer.advance(1);
  const fs::path exe = launcher_exe_in(dir);
  platform::TempWriteOptions put_in_place;
  std::string replace_error;
  // Uses rename_with_retry instead of a plain rename and keeps its error text for the "Cannot
  // replace" message. The io_error only signals failure.
  put_in_place.place = [&](const fs::path& temp, const fs::path& target) {
    const Status st = rename_with_retry(temp, target, *env.sleeper);
    if (!st) replace_error = st.error();
    return st ? std::error_code{} : std::make_error_code(std::errc::io_error);
  };
  platform::TempWriteStep failed_at{};
  ec = write_executable(exe, env.image.data, env.image.size,
                        [&](std::size_t k, std::size_t n) {
                          // Step 1's fraction is chunks done over total chunks.
                          emit_setup_progress(env, 1, static_cast<double>(k) / static_cast<double>(n));
                        },
                        put_in_place, failed_at);
  if (ec) {
    // failed_at tells whether making the temporary file, placing it, or the write itself failed.
    switch (failed_at) {
      case platform::TempWriteStep::make:
        return err("Cannot write " + platform::temp_path_for(exe).string() + ": " + platform::os_error_text(ec));
      case platform::TempWriteStep::place:
        return err("Cannot replace " + exe.string() + " (" + replace_error + "). Is the launcher still open?");
      default:
        return err("Disk write failed: " + platform::os_error_text(ec));
    }
  }
  // Done only after the new launcher is in place.
  remove_stale_update_files(dir);

  std::string self_error;
  const auto self = self_exe_path(env, &self_error);
  if (!self) return err(self_error);
  const fs::path uninstaller = uninstaller_in(dir);
  std::error_code c1, c2;
  const auto self_canon = fs::canonical(*self, c1);
  const auto unin_canon = fs::canonical(uninstaller, c2);
  // When setup runs as the installed uninstaller (same canonical path), the copy is skipped. If
  // either path cannot be resolved, for example because there is no uninstaller yet, the copy is
  // made.
  if (c1 || c2 || self_canon != unin_canon) {
    // Read through /proc/self/exe: it stays readable even when the file was replaced.
    const fs::path source = !env.self_read_from.empty() ? env.self_read_from
                            : env.self_exe.empty()        ? fs::path("/proc/self/exe")
                                                          : *self;
    if (auto cec = copy_program(source, uninstaller))
      return err("Cannot write the uninstaller: " + platform::os_error_text(cec));
  }

  pacer.advance(2);
  const fs::path icon = icon_in(dir);
  if (write_icon(icon, env.icon)) {
    // Without the icon the entries still work; they just show a generic one.
  }
  // Entries get the icon path only when icon data exists.
  const fs::path icon_for_entry = env.icon.size ? icon : fs::path();
  if (auto menu = start_menu_shortcut_path())
    if (auto st = create_shortcut(*menu, exe, icon_for_entry); !st) return st;
  if (auto desk = desktop_shortcut_path()) {
    if (opts.desktop) {
      if (auto st = create_shortcut(*desk, exe, icon_for_entry); !st) return st;
    } else {
      // The desktop entry is unchecked, so any old one is removed, and a failure is ignored.
      std::error_code ignored;
      fs::remove(*desk, ignored);
    }
  }

  pacer.advance(3);
  auto store = platform::KeyStore::user();
  const std::string key(platform::kInstalledAppsKey);
  const std::pair<const char*, std::string> texts[] = {
      {"DisplayName", std::string(kProductName)},
      {"DisplayVersion", std::string(kVersion)},
      {"Publisher", "Morvanta"},
      {"DisplayIcon", env.icon.size ? icon.string() : exe.string()},
      {"InstallLocation", dir.string()},
      {"UninstallString", "\"" + uninstaller.string() + "\" --uninstall"},
      {"URLInfoAbout", "https://morvanta.com/"},
  };
  // A failure on any of these text values stops the install. The later set calls' results are not
  // checked.
  for (const auto& [name, value] : texts)
    if (auto sec = store.set(key, name, value))
      return err("Cannot register the app: " + platform::os_error_text(sec));
  // Merged with the list noted by earlier installs, so their folders are still removed on
  // uninstall.
  if (auto folders = add_created_folders(store.get_string(key, kCreatedFoldersValue).value_or(""), made);
      !folders.empty())
    store.set(key, kCreatedFoldersValue, folders);
  store.set(key, "NoModify", std::uint32_t{1});
  store.set(key, "NoRepair", std::uint32_t{1});
  store.set(key, "EstimatedSize", estimated_size_kib(env.image.size));

  if (opts.autostart)
    platform::enable_autostart(exe);
  else
    platform::disable_autostart();

  auto settings = read_settings();
  if (auto st = set_aside_unreadable_settings(settings); !st) return st;
  settings.object["autostart"] = opts.autostart;
  // The install root is written only when a games folder was given.
  if (!games_root->empty()) settings.object["install_root"] = *games_root;
  if (auto st = write_settings(settings.object); !st) return st;

  // Step 4 is announced only after the settings are written.
  pacer.advance(4);
  return {};
}

}  // namespace mv::setup
