#pragma once
// A quick reader for the two big documents a job reads every time: the
// channel manifest and the game's index (tens of thousands of entries).
// It takes only the common shape (object form, every known field once and
// of its type, no \u escapes, no control bytes) and declines everything
// else, so a caller falls back to the strict reader, which alone gives
// error texts. When it answers, the answer equals the strict reader's.
#include <optional>
#include <string_view>

#include "mv/core/index.h"
#include "mv/core/manifest.h"

namespace mv::detail {

// As json::parse without options followed by manifest_from_value (a
// member given twice keeps the later one there, so such documents are
// declined here).
std::optional<Manifest> quick_manifest(std::string_view text);

// As index_from_json.
std::optional<Index> quick_index(std::string_view text);

}  // namespace mv::detail
