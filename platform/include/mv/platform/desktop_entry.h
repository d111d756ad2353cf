#pragma once
// Freedesktop `.desktop` files: the Linux form of shortcuts and of the
// start-at-sign-in entry. Only the [Desktop Entry] group is written and read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace mv::platform {

struct DesktopEntry {
  std::string name;                  // Name
  std::string comment;               // Comment (omitted when empty)
  std::vector<std::string> exec;     // Exec as a program and its arguments
  std::string icon;                  // Icon (omitted when empty)
  std::string working_dir;           // Path (omitted when empty)
  bool terminal = false;             // Terminal
  // Further keys written after the standard ones, e.g.
  // {"X-GNOME-Autostart-enabled", "true"}. Values are escaped on writing.
  std::vector<std::pair<std::string, std::string>> extra;
};

// The Exec value for a program and its arguments: the program always in
// double quotes, an argument quoted when it is empty or holds a reserved
// character, `"`, `` ` ``, `$` and `\` escaped inside quotes, and `%`
// doubled. The result still needs value escaping (escape_value) to be
// written to a file; to_text does both.
std::string exec_command_line(const std::vector<std::string>& argv);

// The program and arguments of an Exec value (after value unescaping);
// nullopt when the quoting is broken (unclosed quote, a lone `%`, a reserved
// character outside quotes). Field codes other than %% are kept verbatim.
std::optional<std::vector<std::string>> parse_exec(std::string_view exec);

// Value escaping of the key file format: `\` as `\\`, line feed `\n`, tab
// `\t`, carriage return `\r`, a leading space `\s`.
std::string escape_value(std::string_view value);
std::string unescape_value(std::string_view value);

// The whole file text, starting with "[Desktop Entry]" and Type=Application.
std::string to_text(const DesktopEntry& entry);

// Reads the [Desktop Entry] group; nullopt when it is missing or Exec is
// missing or unparsable. Comments and other groups are skipped; localized
// keys (Name[de]) are ignored.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// Writes the entry to `file` (mode 0644) under a temporary name and renames
// it into place; creates the parent folder.
std::error_code write_desktop_entry(const std::filesystem::path& file, const DesktopEntry& entry);

}  // namespace mv::platform
