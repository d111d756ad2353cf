/*
 * Decodes one UTF-8 sequence: the lead byte fixes a length of 1 to 4, and each continuation byte
 * adds six bits; any failure skips exactly one byte.
 */
#include "mv/base/utf8.h"

namespace mv {

std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // The caller must keep i below s.size(), because s[i] is read unchecked.
  const auto b0 = static_cast<unsigned char>(s[i]);
  const int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  const auto malformed = [&i] {
    ++i;
    return std::nullopt;
  };
  if (len == 0 || s.size() - i < static_cast<std::size_t>(len)) return malformed();
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return malformed();
    c = (c << 6) | (b & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // kSmallest holds the least value each length may encode, so over-long forms fail, as do values
  // above U+10FFFF and surrogates.
  if (c < kSmallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return malformed();
  i += len;
  return c;
}

}  // namespace mv
