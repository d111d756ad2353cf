/*
 * Builds a Windows shell-link file in memory: header, item list, string data, then an end marker.
 * Sizes that are only known afterwards get a placeholder that set16 patches later. The target path
 * is split into components and encoded item by item. All text goes in as counted UTF-16, and any
 * text that fails to encode ends the build with an error.
 */
#include "lnk.h"

#include <string_view>

#include "mv/base/utf8.h"

namespace mv::setup {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, low byte first.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Patches a 16-bit size placeholder written earlier.
void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Strict UTF-8 to UTF-16; false on malformed input.
bool to_utf16(std::string_view s, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    // next_code_point advances `i`; malformed UTF-8 gives no value.
    const auto c = next_code_point(s, i);
    if (!c) return false;
    std::uint32_t cp = *c;
    // Above the BMP a surrogate pair is written. U+1F600 gives D83D DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// One counted UTF-16 string of the StringData section.
bool put_string(Bytes& b, std::string_view s) {
  std::u16string u;
  // The count is a 16-bit field, so at most 0xFFFF UTF-16 units fit.
  if (!to_utf16(s, u) || u.size() > 0xFFFF) return false;
  put16(b, static_cast<std::uint32_t>(u.size()));
  for (char16_t c : u) put16(b, c);
  return true;
}

// A file-system item: folder or file, name in the code page when ASCII,
// otherwise in UTF-16 with the item's Unicode flag.
bool put_fs_item(Bytes& b, std::string_view name, bool is_file, std::uint32_t size) {
  const std::size_t start = b.size();
  put16(b, 0);  // item size, set below
  std::uint8_t type = is_file ? 0x32 : 0x31;
  const bool ascii = is_ascii(name);
  if (!ascii) type |= 0x04;
  b.push_back(type);
  b.push_back(0);
  // Only file items carry the target's size; folder items store 0.
  put32(b, is_file ? size : 0);
  put32(b, 0);                      // modification time (FAT): not recorded
  put16(b, is_file ? 0x20 : 0x10);  // archive / directory
  if (ascii) {
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    // Pads the item to an even length.
    if ((b.size() - start) % 2 != 0) b.push_back(0);
  } else {
    std::u16string u;
    if (!to_utf16(name, u)) return false;
    for (char16_t c : u) put16(b, c);
    put16(b, 0);
  }
  // The item's own size field is 16 bits wide.
  if (b.size() - start > 0xFFFF) return false;
  set16(b, start, static_cast<std::uint32_t>(b.size() - start));
  return true;
}

}  // namespace

Expected<std::vector<std::uint8_t>> build_lnk(const LnkTarget& target) {
  const std::string& p = target.path;
  const bool has_drive = p.size() >= 3 &&
                         ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                         p[1] == ':' && is_sep(p[2]);
  if (!has_drive) return err("The shortcut target \"" + p + "\" has no drive letter.");

  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(p).substr(3);
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !is_sep(rest[cut])) ++cut;
    if (cut > 0) parts.push_back(rest.substr(0, cut));
    // Doubled separators leave empty pieces, which are skipped. "D:\Apps\\X\L.exe" gives Apps, X,
    // L.exe.
    rest.remove_prefix(cut == rest.size() ? cut : cut + 1);
  }
  // A bare drive such as "D:\" names no file.
  if (parts.empty()) return err("The shortcut target \"" + p + "\" names no file.");

  Bytes b;
  // ShellLinkHeader.
  put32(b, 0x4C);
  static constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                  0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  b.insert(b.end(), std::begin(kLinkClsid), std::end(kLinkClsid));
  put32(b, 0xDD);  // HasLinkTargetIDList, HasName, HasRelativePath, HasWorkingDir, HasIconLocation, IsUnicode
  put32(b, 0x80);  // FILE_ATTRIBUTE_NORMAL
  for (int i = 0; i < 6; ++i) put32(b, 0);  // creation, access and write times
  // Only the low 32 bits fit in this field.
  put32(b, static_cast<std::uint32_t>(target.size & 0xFFFFFFFFu));
  put32(b, 0);  // icon index
  put32(b, 1);  // SW_SHOWNORMAL
  put16(b, 0);  // hot key
  put16(b, 0);
  put32(b, 0);
  put32(b, 0);

  // LinkTargetIDList: Computer, the drive, then each component.
  const std::size_t list_at = b.size();
  put16(b, 0);
  static constexpr std::uint8_t kComputer[20] = {0x14, 0x00, 0x1F, 0x50, 0xE0, 0x4F, 0xD0,
                                                 0x20, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xD8,
                                                 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
  b.insert(b.end(), std::begin(kComputer), std::end(kComputer));
  // The drive item is 25 bytes: 2 for the size, 1 for the type, 3 for the drive text, and 19
  // zeros.
  put16(b, 25);
  b.push_back(0x2F);
  // The drive letter is stored uppercase.
  const char drive[3] = {static_cast<char>(p[0] >= 'a' ? p[0] - 32 : p[0]), ':', '\\'};
  b.insert(b.end(), drive, drive + 3);
  b.insert(b.end(), 19, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the last component is written as a file item.
    const bool last = i + 1 == parts.size();
    if (!put_fs_item(b, parts[i], last, static_cast<std::uint32_t>(target.size & 0xFFFFFFFFu)))
      return err("The shortcut target \"" + p + "\" is not valid text.");
  }
  put16(b, 0);  // TerminalID
  if (b.size() - list_at - 2 > 0xFFFF) return err("The shortcut target \"" + p + "\" is too long.");
  // The list's size field does not count its own two bytes, hence the -2.
  set16(b, list_at, static_cast<std::uint32_t>(b.size() - list_at - 2));

  // StringData: NAME_STRING, RELATIVE_PATH, WORKING_DIR, ICON_LOCATION.
  std::size_t last_sep = p.size();
  for (std::size_t i = p.size(); i-- > 0;)
    if (is_sep(p[i])) { last_sep = i; break; }
  // For "D:\L.exe" the last separator is at index 2, so the folder is "D:\". For "D:\Apps\L.exe"
  // it is "D:\Apps".
  const std::string working = last_sep <= 2 ? p.substr(0, 3) : p.substr(0, last_sep);
  // Written in the same order as the flags in the header announce them.
  if (!put_string(b, kLnkDescription) || !put_string(b, "./" + target.canonical_name) ||
      !put_string(b, working) || !put_string(b, p))
    return err("The shortcut target \"" + p + "\" is not valid text.");

  put32(b, 0);  // TerminalBlock of ExtraData
  return b;
}

}  // namespace mv::setup
