#pragma once
// Page files carried inside a program. `mv_embed_page()` (webhost/CMakeLists.txt)
// generates one `EmbeddedPage` per page folder at build time, each file
// Brotli-compressed; the host serves them decompressed.
#include <cstddef>
#include <string>
#include <string_view>

#include "mv/base/expected.h"

namespace mv::webhost {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/fonts/x.ttf"
  std::string_view mime;  // content type, from the file's extension
  const unsigned char* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes once decompressed
};

struct EmbeddedPage {
  const EmbeddedFile* files;
  std::size_t count;

  // Exact, case-sensitive lookup of a path starting with "/".
  const EmbeddedFile* find(std::string_view path) const;
};

// Content type for a file name by its extension (case-insensitive);
// "application/octet-stream" when unknown. Text types carry "; charset=utf-8".
std::string_view mime_for(std::string_view path);

// The file's original bytes.
Expected<std::string> decompress(const EmbeddedFile& file);

}  // namespace mv::webhost
