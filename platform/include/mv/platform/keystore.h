#pragma once
// A small per-user key store of our own, where the Windows build keeps
// values in the user's registry hive (the installed-apps entry). Keys are
// backslash-separated paths, value names are names; both are compared
// without regard to ASCII letter case and keep the case they were first
// written with. Values are typed: text or a 32-bit number.
//
// The store is one JSON file (keystore.json in $XDG_CONFIG_HOME/Morvanta).
// Every change is a read-modify-write under an advisory lock, written to a
// temporary file and renamed over the store. A store that exists but cannot
// be read counts as empty for reading and is never rewritten: changes fail
// with an error instead of replacing what someone may still want. When the
// last key is removed the file goes (and its folder, when empty); the lock
// lives in the runtime folder, so nothing of the store stays behind.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace mv::platform {

// Key of the launcher's installed-apps entry (values DisplayName,
// DisplayVersion, InstallLocation, UninstallString, ...).
inline constexpr std::string_view kInstalledAppsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MorvantaLauncher";

using StoreValue = std::variant<std::string, std::uint32_t>;

class KeyStore {
 public:
  // The store in `file`.
  explicit KeyStore(std::filesystem::path file);
  // The per-user store: $XDG_CONFIG_HOME/Morvanta/keystore.json.
  static KeyStore user();

  const std::filesystem::path& file() const { return file_; }
  // False when the file exists but cannot be read as a store: every change
  // would then fail.
  bool readable() const;

  bool key_exists(std::string_view key) const;
  std::optional<StoreValue> get(std::string_view key, std::string_view name) const;
  // The text of a string value; nullopt when absent or a number.
  std::optional<std::string> get_string(std::string_view key, std::string_view name) const;
  // Every value of a key (names as stored), empty when the key is absent.
  std::map<std::string, StoreValue> values(std::string_view key) const;

  // Create or replace one value (creating the key as needed).
  std::error_code set(std::string_view key, std::string_view name, const StoreValue& value);
  // Remove one value / a whole key. Removing what is absent succeeds.
  std::error_code remove_value(std::string_view key, std::string_view name);
  std::error_code remove_key(std::string_view key);

 private:
  std::filesystem::path file_;
};

}  // namespace mv::platform
