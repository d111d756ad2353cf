/*
 * Serves files embedded in the program. It looks up a file by exact path within an embedded page,
 * picks a Content-Type from the path's extension, and unpacks the file's Brotli-compressed bytes
 * into a string of the recorded uncompressed size. The three functions share no state.
 */
#include "mv/webhost/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace mv::webhost {

const EmbeddedFile* EmbeddedPage::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i) {
    // Entries with null data are skipped, so they never match any path.
    if (files[i].data && files[i].path == path) return &files[i];
  }
  return nullptr;
}

std::string_view mime_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "a.b/c" counts as having no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // The extension is lowercased, so "LOGO.PNG" maps to image/png.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Expected<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.raw_size, '\0');
  std::size_t size = out.size();
  // Empty files return early without calling the decoder.
  if (file.raw_size == 0) return out;
  auto rc = BrotliDecoderDecompress(file.size, file.data, &size, reinterpret_cast<uint8_t*>(out.data()));
  // The decoded length must equal raw_size exactly, otherwise the file is treated as unreadable.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != file.raw_size) {
    return err("cannot unpack " + std::string(file.path));
  }
  return out;
}

}  // namespace mv::webhost
