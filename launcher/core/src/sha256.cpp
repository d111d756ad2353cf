// SHA-256 through OpenSSL's EVP interface.
#include "mv/core/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

namespace mv {
namespace {

// The function-local static is set once, thread-safely, on first call, so a failed fetch is never
// retried; a null result falls back to the built-in EVP_sha256().
const EVP_MD* sha256_md() {
  // Fetched once: an implicit fetch on every init costs a lookup.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md ? md : EVP_sha256();
}

// On Windows a path's c_str() is a wide string, so _wfopen keeps names outside the local code page
// openable.
std::FILE* open_read(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

// For example, code 2 gives the strerror text followed by " (os error 2)".
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

// reset() starts the digest here, so update() can be called straight after construction.
Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx) throw std::bad_alloc();
  reset();
}
Sha256::~Sha256() = default;
// A moved-from Sha256 holds no State and must only be destroyed or assigned to.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// Drops whatever was fed so far; needed before reusing an object after hex().
void Sha256::reset() { EVP_DigestInit_ex(state_->ctx, sha256_md(), nullptr); }

void Sha256::update(const void* data, std::size_t n) {
  if (n) EVP_DigestUpdate(state_->ctx, data, n);
}

// Finalises the context, so further updates need reset() first. Each byte becomes two lowercase
// digits: 0xA7 gives kDigits[10] 'a' and kDigits[7] '7', so SHA-256's 32 bytes give 64 characters.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (unsigned int i = 0; i < len; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.hex();
}

// Feeds the file in 1 MiB chunks; on_chunk gets each chunk's byte count and stops the read by
// returning false. On any failure the bytes already fed stay in `digest`.
Status sha256_update_file(Sha256& digest, const std::filesystem::path& path,
                          const std::function<bool(std::size_t)>& on_chunk) {
  std::FILE* f = open_read(path);
  if (!f) return err(os_error(errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) {
      if (std::ferror(f)) {
        int e = errno;
        std::fclose(f);
        // A read error that left errno at zero is still reported, as EIO.
        return err(os_error(e ? e : EIO));
      }
      break;
    }
    digest.update(buf.data(), n);
    if (on_chunk && !on_chunk(n)) {
      std::fclose(f);
      return err("cancelled");
    }
  }
  std::fclose(f);
  return {};
}

Expected<std::string> sha256_file(const std::filesystem::path& path, const std::function<bool(std::size_t)>& on_chunk) {
  Sha256 h;
  if (Status s = sha256_update_file(h, path, on_chunk); !s) return err(s.error());
  return h.hex();
}

// Compares ASCII letters case-insensitively, so "AB12" equals "ab12"; differing lengths are never
// equal.
bool digest_equals(std::string_view digest, std::string_view expected) {
  if (digest.size() != expected.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    char a = digest[i], b = expected[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace mv
