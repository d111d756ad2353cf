// Strict JSON reading on nlohmann's SAX parser, and the launcher's own
// writers (exact escaping and number forms).
#include "mv/base/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "mv/base/record_reader.h"

namespace mv::json {
namespace {

// Line and column of an error after `consumed` bytes of the text: the line
// holding the last consumed byte, the column counting its bytes.
std::string at_line_column(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed - line_start);
}

// The byte that opens the (max_depth + 1)-th nested container, for the
// recursion error's position.
std::size_t too_deep_offset(std::string_view text, std::size_t max_depth) {
  // Brackets are counted only outside strings, and inside a string a backslash skips the byte
  // after it, so an escaped quote does not end the string.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 128, the 129th nested opening bracket is the one returned, matching the
      // builder refusing its 129th frame.
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// Builds the value and enforces depth and duplicate keys.
class StrictBuilder {
 public:
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit StrictBuilder(const ParseOptions& options) : options_(options) {}

  Json root;
  // Set when a callback refused the document (not a syntax error).
  std::string refusal;
  bool too_deep = false;
  // Syntax error as nlohmann reports it.
  bool syntax_error = false;
  std::size_t error_position = 0;
  std::string error_text;
  int error_id = 0;
  // Becomes true as soon as a scalar root is placed, or when a container root closes. A syntax
  // error while it is set means extra text after a whole document.
  bool root_done = false;
  // Kind of the innermost open container when the error happened.
  enum class Open { none, object, array } open_at_error = Open::none;

  // These are the SAX callbacks nlohmann calls as it reads; returning false stops the parse, which
  // then reports failure.
  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return place(Json(v)); }
  bool string(string_t& v) { return place(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Only the object being filled is checked for the key, and reject_duplicate_keys takes
  // precedence over duplicate_is_error. When neither refuses, place() assigns to the same member,
  // so the later value replaces the earlier one.
  bool key(string_t& k) {
    Frame& top = stack_.back();
    if (top.value->contains(k)) {
      if (options_.reject_duplicate_keys) {
        refusal = "duplicate key `" + k + "`";
        return false;
      }
      if (options_.duplicate_is_error && options_.duplicate_is_error(path_to_top(), k)) {
        refusal = "duplicate field `" + k + "`";
        return false;
      }
    }
    top.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error = true;
    error_position = position;
    error_text = ex.what();
    error_id = ex.id;
    // Records whether the innermost open container is an array, which lets "[1,]" be told apart as
    // a trailing comma.
    if (!stack_.empty()) open_at_error = stack_.back().value->is_array() ? Open::array : Open::object;
    return false;
  }

 private:
  struct Frame {
    Json* value;
    std::string key;  // objects: the member being read
  };

  // Adds one step for every frame below the top. An array gives the position of its last element,
  // the one being filled, and an object gives its current key. In {"a":[{"x":1,"x":2}]} the
  // duplicate x gets the path [member a, element 0].
  Path path_to_top() const {
    Path path;
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      path.push_back(f.value->is_array() ? PathStep::element(f.value->size() - 1) : PathStep::member(f.key));
    }
    return path;
  }

  // Attaches a value at the current place and returns its address, so that open() can push it as a
  // new frame.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      root_done = !root.is_structured();
      return &root;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json& slot = (*top.value)[top.key];
    slot = std::move(v);
    return &slot;
  }

  bool open(Json&& empty) {
    if (stack_.size() + 1 > options_.max_depth) {
      too_deep = true;
      return false;
    }
    Json* v = place(std::move(empty));
    root_done = false;
    stack_.push_back(Frame{v, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) root_done = true;
    return true;
  }

  const ParseOptions& options_;
  std::vector<Frame> stack_;
};

// Length of the complete token nlohmann found out of place, which ends at
// text[end]; taken from its message ("unexpected '}'", "unexpected true
// literal"...). nlohmann's own token text is not reliable for this.
std::size_t misplaced_token_length(std::string_view what, std::string_view text, std::size_t end) {
  // nlohmann's position lies just past the token, so its length is needed to step back to its
  // first byte. Punctuation is one byte long, and the literals are four or five.
  if (contains(what, "unexpected '")) return 1;
  if (contains(what, "unexpected true literal") || contains(what, "unexpected null literal")) return 4;
  if (contains(what, "unexpected false literal")) return 5;
  std::size_t start = end;
  if (contains(what, "unexpected string literal")) {
    // Back to the opening quote: one not preceded by an odd run of "\".
    while (start > 0) {
      std::size_t q = text.rfind('"', start - 1);
      if (q == std::string_view::npos) break;
      std::size_t slashes = 0;
      while (q > slashes && text[q - 1 - slashes] == '\\') ++slashes;
      start = q;
      if (slashes % 2 == 0) break;
    }
  } else if (contains(what, "unexpected number literal")) {
    while (start > 0 && std::string_view("0123456789+-.eE").find(text[start - 1]) != std::string_view::npos) --start;
  }
  return end - start + 1;
}

// The reader's message for a syntax error nlohmann reported; `consumed` is
// set to the bytes up to and including the offending one.
std::string syntax_message(const StrictBuilder& b, std::string_view text, std::size_t& consumed) {
  const std::string& what = b.error_text;
  // nlohmann counts the byte it stopped on (one past the end at EOF).
  const std::size_t end = b.error_position == 0 ? 0 : b.error_position - 1;
  consumed = std::min(end + 1, text.size());

  if (b.error_id == 406) return "number out of range";  // overflowing float
  if (contains(what, "missing closing quote")) return "EOF while parsing a string";
  if (contains(what, "control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (contains(what, "surrogate")) return "lone leading surrogate in hex escape";
  if (contains(what, "ill-formed UTF-8") || contains(what, "invalid string: code points"))
    return "invalid unicode code point";
  if (contains(what, "invalid string")) return "invalid escape";
  if (contains(what, "invalid number")) return "invalid number";
  // A missing end of input, or an error position past the last byte, is reported as running out of
  // text, with the position at the end.
  if (contains(what, "unexpected end of input") || end >= text.size()) {
    consumed = text.size();
    if (contains(what, "while parsing object")) return "EOF while parsing an object";
    if (contains(what, "while parsing array")) return "EOF while parsing a list";
    return "EOF while parsing a value";
  }
  if (contains(what, "invalid literal")) {
    // Letters after a complete root, as in "1 x", count as extra text rather than as a bad
    // literal.
    if (b.root_done) return "trailing characters";
    std::size_t start = end;
    while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
    const char first = text[start];
    return (first == 't' || first == 'f' || first == 'n') ? "expected ident" : "expected value";
  }
  // A complete token that does not fit: point at its first byte.
  const std::size_t length = std::min(misplaced_token_length(what, text, end), end + 1);
  consumed = end + 2 - length;
  if (b.root_done) return "trailing characters";
  const bool closes = contains(what, "unexpected '}'") || contains(what, "unexpected ']'");
  // A closing brace where a key should be means the member list ended with a comma.
  if (contains(what, "while parsing object key")) return closes ? "trailing comma" : "key must be a string";
  if (contains(what, "while parsing object separator")) return "expected `:`";
  if (contains(what, "while parsing object -")) return "expected `,` or `}`";
  if (contains(what, "while parsing array -")) return "expected `,` or `]`";
  // After a comma, nlohmann reports ']' as an unexpected value, so the kind of the open container
  // decides: "[1,]" is a trailing comma.
  if (contains(what, "unexpected ']'") && b.open_at_error == StrictBuilder::Open::array) return "trailing comma";
  return "expected value";
}

Expected<Json> parse_prefix(std::string_view text, const ParseOptions& options) {
  StrictBuilder builder(options);
  const char* begin = text.data();
  // The two flags ask for the whole input to be consumed (strict) and for comments to be refused.
  bool ok = Json::sax_parse(begin, begin + text.size(), &builder, Json::input_format_t::json, true, false);
  if (ok) return std::move(builder.root);
  // The depth error is checked first, because the builder refused and nlohmann's own text does not
  // apply. The position is the first too-deep bracket, counted inclusively.
  if (builder.too_deep) {
    std::size_t at = too_deep_offset(text, options.max_depth);
    return err("recursion limit exceeded" + at_line_column(text, at + 1));
  }
  // With neither a depth error nor a syntax error, a duplicate-key check refused the document, and
  // its message carries no position.
  if (!builder.syntax_error) return err(builder.refusal);
  std::size_t consumed = 0;
  std::string message = syntax_message(builder, text, consumed);
  return err(message + at_line_column(text, consumed));
}

void write_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

Expected<Json> parse(std::string_view text, const ParseOptions& options) {
  // A byte-order mark is not whitespace.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
    return err("expected value at line 1 column 1");
  }
  // nlohmann stops at a NUL byte as if the text ended there; no JSON text
  // may hold one, so the document ends before it and the NUL is an error.
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return parse_prefix(text, options);
  auto head = parse_prefix(text.substr(0, nul), options);
  // The text before the NUL is a whole document, so the NUL itself is extra text, reported at its
  // own column.
  if (head.ok()) return err("trailing characters" + at_line_column(text, nul + 1));
  const std::string& e = head.error();
  // An unclosed string at the NUL means the NUL sits inside that string, where it is a raw control
  // character.
  if (e.rfind("EOF while parsing a string", 0) == 0) {
    return err("control character (\\u0000-\\u001F) found while parsing a string" + at_line_column(text, nul + 1));
  }
  // Any other early end means the value was cut off at the NUL, where no value can start.
  if (e.rfind("EOF while", 0) == 0) return err("expected value" + at_line_column(text, nul + 1));
  return head;
}

void write_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits and exponent, then our own layout.
  char buf[64];
  // to_chars with a format and no precision gives the shortest digits that read back to v, such as
  // "1.5e+00" for 1.5.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  if (negative) out.push_back('-');
  const auto n = static_cast<int>(digits.size());
  // In plain form, 0.00015 (digits 15, exponent -4) becomes "0." plus three zeros plus "15". 100
  // (digits 1, exponent 2) is padded to "100" with ".0" added, and 1.5 (digits 15, exponent 0) is
  // split into "1.5".
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  // Exponent form keeps one digit before the point: 1.5e-7 (digits 15, exponent -7) becomes
  // "1.5e-7", and 1e16 becomes "1e+16".
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  out += std::to_string(exponent < 0 ? -exponent : exponent);
}

void write_compact(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, v] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k);
        out.push_back(':');
        write_compact(out, v);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& v : value) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, v);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: write_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: write_double(out, value.get<double>()); return;
    default: out += "null"; return;
  }
}

void write_pretty(std::string& out, const Json& value, int indent) {
  // Only non-empty containers are broken over lines. {"a":[1]} becomes five lines: {, then two
  // spaces and "a": [, four spaces and 1, two spaces and ], and finally }.
  if (value.is_object() && !value.empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [k, v] : value.items()) {
      if (!first) out += ",\n";
      first = false;
      write_indent(out, indent + 1);
      write_string(out, k);
      out += ": ";
      write_pretty(out, v, indent + 1);
    }
    out.push_back('\n');
    write_indent(out, indent);
    out.push_back('}');
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ",\n";
      first = false;
      write_indent(out, indent + 1);
      write_pretty(out, v, indent + 1);
    }
    out.push_back('\n');
    write_indent(out, indent);
    out.push_back(']');
  } else {
    write_compact(out, value);
  }
}

std::string dump_compact(const Json& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    // Numbers are quoted in the writer's own form, so a float 1.0 is described as floating point
    // `1.0`.
    case Json::value_t::number_unsigned: return "integer `" + dump_compact(value) + "`";
    case Json::value_t::number_float: return "floating point `" + dump_compact(value) + "`";
    case Json::value_t::string: {
      std::string s = "string ";
      write_string(s, value.get_ref<const std::string&>());
      return s;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Error type_error(const Json& found, std::string_view expected) {
  return err("invalid type: " + describe_found(found) + ", expected " + std::string(expected));
}

Expected<std::string> read_string(const Json& v) {
  if (!v.is_string()) return type_error(v, "a string");
  return v.get<std::string>();
}

Expected<bool> read_bool(const Json& v) {
  if (!v.is_boolean()) return type_error(v, "a boolean");
  return v.get<bool>();
}

Expected<double> read_f64(const Json& v) {
  if (!v.is_number()) return type_error(v, "a floating-point number");
  return v.get<double>();
}

Expected<std::uint64_t> read_u64(const Json& v) {
  // Both the unsigned and the signed integer kinds are read. A negative value is a value error,
  // not a type error.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return err("invalid value: integer `" + std::to_string(i) + "`, expected an unsigned integer");
    return static_cast<std::uint64_t>(i);
  }
  return type_error(v, "an unsigned integer");
}

Expected<std::vector<std::string>> read_string_list(const Json& v) {
  // A non-array fails with "expected a list", and the first non-string element fails the whole
  // list with its own type message.
  return detail::read_list<std::string>(v, read_string);
}

}  // namespace mv::json
