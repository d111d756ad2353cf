#pragma once
// Reading UTF-8 text one code point at a time.
#include <cstddef>
#include <optional>
#include <string_view>

namespace mv {

// The code point of the UTF-8 sequence at s[i], moving i past it. Anything
// that is not well-formed UTF-8 (cut short, over-long, a surrogate, past
// U+10FFFF) gives nullopt and moves i on by one byte.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

}  // namespace mv
