/*
 * Turns a DesktopEntry into freedesktop .desktop text and back, and writes it to disk through a
 * hidden temporary file. An Exec argv is first quoted into a command line, with percent signs
 * doubled, and then escaped like any other value. Reading undoes the two steps in reverse order.
 * Text without a valid Exec is refused.
 */
#include "mv/platform/desktop_entry.h"

#include "mv/platform/fs.h"

namespace mv::platform {
namespace {

// parse_exec refuses any of these outside quotes, except the space that splits arguments and the
// double quote that opens one.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An empty argument needs quotes too, or it would vanish between the spaces.
bool needs_quotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
}

// Inside quotes, the four characters that keep a meaning get a backslash, and percent is doubled
// so it is not read as a field code: 50% off becomes "50%% off".
void append_quoted(std::string& out, std::string_view arg) {
  out += '"';
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
}

// Only used for arguments without reserved characters, so percent is the one character to double.
void append_plain(std::string& out, std::string_view arg) {
  for (char c : arg) {
    if (c == '%') out += '%';
    out += c;
  }
}

// A carriage return is trimmed only at the end, so lines with CRLF endings still match.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string exec_command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) out += ' ';
    // The program is always quoted: {"/opt/run", "--minimised"} gives "/opt/run" --minimised.
    if (i == 0 || needs_quotes(argv[i]))
      append_quoted(out, argv[i]);
    else
      append_plain(out, argv[i]);
  }
  return out;
}

std::optional<std::vector<std::string>> parse_exec(std::string_view exec) {
  std::vector<std::string> out;
  std::string token;
  bool in_token = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    // Handled before quoting, so inside quotes too: %% gives one percent, any other code such as
    // %f is kept as written, and a lone final percent refuses the line.
    if (c == '%') {
      if (i + 1 >= exec.size()) return std::nullopt;
      const char next = exec[++i];
      if (next != '%') token += '%';
      token += next;
      in_token = true;
      continue;
    }
    if (quoted) {
      if (c == '"') {
        quoted = false;
        // A closing quote must end the argument: only a space or the end of the line may follow
        // it.
        if (i + 1 < exec.size() && exec[i + 1] != ' ') return std::nullopt;
      } else if (c == '\\') {
        if (i + 1 >= exec.size()) return std::nullopt;
        const char next = exec[++i];
        // Within quotes a backslash may escape only the double quote, backtick, dollar or
        // backslash.
        if (next != '"' && next != '`' && next != '$' && next != '\\') return std::nullopt;
        token += next;
      } else {
        token += c;
      }
      continue;
    }
    if (c == ' ') {
      // Only a started token is pushed, so runs of spaces give no empty arguments.
      if (in_token) out.push_back(std::move(token));
      token.clear();
      in_token = false;
    } else if (c == '"') {
      if (in_token) return std::nullopt;  // quotes must enclose a whole argument
      quoted = true;
      in_token = true;
    } else if (kReserved.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      token += c;
      in_token = true;
    }
  }
  if (quoted) return std::nullopt;
  if (in_token) out.push_back(std::move(token));
  return out;
}

std::string escape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Only a leading space becomes \s, because trim would drop it when the line is read back.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 >= value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash and the character after it.
      default:
        out += '\\';
        out += next;
    }
  }
  return out;
}

std::string to_text(const DesktopEntry& entry) {
  std::string out = "[Desktop Entry]\nType=Application\n";
  auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(escape_value(value)).append("\n");
  };
  line("Name", entry.name);
  if (!entry.comment.empty()) line("Comment", entry.comment);
  // Quoted first and then escaped as a value; parse_desktop_entry unescapes the line before
  // parse_exec splits it.
  line("Exec", exec_command_line(entry.exec));
  if (!entry.working_dir.empty()) line("Path", entry.working_dir);
  if (!entry.icon.empty()) line("Icon", entry.icon);
  line("Terminal", entry.terminal ? "true" : "false");
  for (const auto& [key, value] : entry.extra) line(key, value);
  return out;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry entry;
  bool in_group = false, seen_group = false, has_exec = false;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view raw = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Only an exact [Desktop Entry] header opens the group; keys under other groups are skipped
      // until it appears again.
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape_value(trim(line.substr(eq + 1)));
    if (key == "Name") {
      entry.name = value;
    } else if (key == "Comment") {
      entry.comment = value;
    } else if (key == "Exec") {
      auto argv = parse_exec(value);
      // A malformed Exec rejects the whole entry; a later Exec line replaces an earlier one.
      if (!argv) return std::nullopt;
      entry.exec = std::move(*argv);
      has_exec = true;
    } else if (key == "Icon") {
      entry.icon = value;
    } else if (key == "Path") {
      entry.working_dir = value;
    } else if (key == "Terminal") {
      entry.terminal = value == "true";
    } else if (key != "Type" && key.find('[') == std::string_view::npos) {
      entry.extra.emplace_back(std::string(key), value);
    }
  }
  if (!seen_group || !has_exec) return std::nullopt;
  return entry;
}

std::error_code write_desktop_entry(const std::filesystem::path& file, const DesktopEntry& entry) {
  std::error_code ec;
  // write_through_temp needs the parent folder to exist.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return ec;
  TempWriteOptions options;
  options.mode = std::filesystem::perms(0644);  // readable by the desktop whatever the umask
  // The desktop and the menu are the player's folders: ".<entry>.tmp", not
  // "<name>.tmp", which may well be a file of theirs.
  options.temp = file.parent_path() / ("." + file.filename().string() + ".tmp");
  return write_through_temp(file, to_text(entry), options);
}

}  // namespace mv::platform
