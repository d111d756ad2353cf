#pragma once
// SHA-256 digests as 64 lower-case hexadecimal digits.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/base/expected.h"

namespace mv {

// Streaming digest: feed bytes with update(), read the result once with
// hex(); reset() starts over.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(const void* data, std::size_t n);
  void update(std::string_view data) { update(data.data(), data.size()); }
  std::string hex();  // finishes the digest; call reset() before reusing
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view data);

// Hashes a file in 1 MiB reads. `on_chunk`, when given, is called with the
// length of each read before the next one; returning false stops the hash
// with the error "cancelled". Open/read failures give the system's text,
// e.g. "No such file or directory (os error 2)".
Expected<std::string> sha256_file(const std::filesystem::path& path,
                                  const std::function<bool(std::size_t)>& on_chunk = {});

// Feeds a file's whole content to `digest` (same reads and errors as
// sha256_file); used to continue a digest over a partial download.
Status sha256_update_file(Sha256& digest, const std::filesystem::path& path,
                          const std::function<bool(std::size_t)>& on_chunk = {});

// True when `digest` is the same hex text as `expected` ignoring ASCII case
// (and of the same length).
bool digest_equals(std::string_view digest, std::string_view expected);

}  // namespace mv
