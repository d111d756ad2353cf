/*
 * Keeps named string and 32-bit values under keys in one JSON file, matching names without regard
 * to ASCII case, and re-reads the file on every query instead of caching it. Readers go through
 * load, which tells an absent file (an empty store) from one that exists but cannot be read or
 * parsed (unreadable). Writers go through modify. It takes an exclusive flock on a lock file named
 * by a hash of the store's absolute path, reloads, applies one edit and writes the result back.
 * When the last key goes, the file is deleted, and its folder too if that is empty.
 */
#include "mv/platform/keystore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mv/platform/fs.h"
#include "mv/platform/paths.h"

namespace mv::platform {
namespace {

using nlohmann::json;

// Lowers only ASCII A–Z; every other byte, including each byte of a UTF-8 letter, passes
// unchanged, so "Ä" and "ä" stay different names.
std::string fold(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The size test skips both copies when lengths differ; "Path" and "PATH" compare equal.
bool same_name(std::string_view a, std::string_view b) { return a.size() == b.size() && fold(a) == fold(b); }

// The parsed store: {"keys": {key: {name: {"string": text} | {"dword": n}}}}.
struct Loaded {
  bool readable = true;  // false: present but unusable, never rewritten
  // Starts as an empty store, so a missing file behaves like one with no keys and modify can add
  // the first key to it.
  json doc = json{{"keys", json::object()}};
};

// Any value that is not an object of exactly one member, either "string" holding text or "dword"
// holding an unsigned number up to 0xFFFFFFFF, fails the whole file. A negative dword does this
// too, and the store then reads as unreadable.
bool well_formed(const json& doc) {
  if (!doc.is_object() || !doc.contains("keys") || !doc["keys"].is_object()) return false;
  for (const auto& [k, values] : doc["keys"].items()) {
    if (!values.is_object()) return false;
    for (const auto& [n, v] : values.items()) {
      if (!v.is_object() || v.size() != 1) return false;
      if (v.contains("string") ? !v["string"].is_string()
                               : !(v.contains("dword") && v["dword"].is_number_unsigned() &&
                                   v["dword"].get<std::uint64_t>() <= 0xFFFFFFFFull))
        return false;
    }
  }
  return true;
}

Loaded load(const std::filesystem::path& file) {
  Loaded out;
  // An empty path reads as an empty, readable store, so every query finds nothing.
  if (file.empty()) return out;
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(file, ec);
  // Absence is tested first: a missing file is an empty store, while any other failure to inspect
  // the path marks it unreadable.
  if (st.type() == std::filesystem::file_type::not_found) return out;
  if (ec) {
    out.readable = false;
    return out;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    out.readable = false;
    return out;
  }
  std::ostringstream text;
  text << in.rdbuf();
  // With no callback and exceptions off, bad JSON yields a discarded value instead of throwing.
  auto doc = json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !well_formed(doc)) {
    out.readable = false;
    return out;
  }
  out.doc = std::move(doc);
  return out;
}

// Returns a pointer into the "keys" object for the first key that matches without regard to case,
// or null.
json* find_key(json& doc, std::string_view key) {
  for (auto& [k, v] : doc["keys"].items())
    if (same_name(k, key)) return &v;
  return nullptr;
}

// Relies on well_formed: exactly one of "string" or "dword" is present, and the dword already fits
// 32 bits, so the cast drops nothing.
std::optional<StoreValue> to_value(const json& v) {
  if (v.contains("string")) return StoreValue(v["string"].get<std::string>());
  return StoreValue(static_cast<std::uint32_t>(v["dword"].get<std::uint64_t>()));
}

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// The lock of one store lives in the runtime folder, not beside the store,
// so that a store emptied of its last key can go away completely (a lock
// file beside it could not be removed without racing other writers).
std::filesystem::path lock_path_for(const std::filesystem::path& file) {
  std::error_code ec;
  // Normalising the absolute form makes "dir/../keystore.json" and its plain absolute path hash
  // alike, so both share one lock.
  const std::string name = std::filesystem::absolute(file, ec).lexically_normal().string();
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a: the same in every program
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  const auto run = runtime_dir();
  // Without a runtime folder the lock sits beside the store, and its folder is created so that
  // open can succeed.
  if (run.empty()) {
    auto beside = file;
    beside += ".lock";
    std::filesystem::create_directories(file.parent_path(), ec);
    return beside;
  }
  return run / ("morvanta-keystore-" + std::string(hex) + ".lock");
}

// Holds an exclusive advisory lock for one change of the store.
class StoreLock {
 public:
  // The lock is held from construction until the destructor closes the descriptor; callers must
  // check error() before touching the store.
  explicit StoreLock(const std::filesystem::path& file) {
    const auto lock_path = lock_path_for(file);
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      ec_ = last_error();
      return;
    }
    // Waits for other writers; an interrupting signal retries instead of failing.
    while (::flock(fd_, LOCK_EX) < 0) {
      if (errno != EINTR) {
        ec_ = last_error();
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::error_code error() const { return ec_; }

 private:
  int fd_ = -1;
  std::error_code ec_;
};

std::error_code write_store(const std::filesystem::path& file, const json& doc) {
  return write_through_temp(file, doc.dump(2) + "\n");
}

// Load under the lock, let `change` edit the document (returning false when
// nothing changed), write it back.
template <class F>
std::error_code modify(const std::filesystem::path& file, F change) {
  if (file.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  StoreLock lock(file);
  if (lock.error()) return lock.error();
  // The store is read only after the lock is taken, so the edit starts from what the previous
  // writer left.
  Loaded loaded = load(file);
  // An unreadable file is left as it is rather than replaced by a store holding only this change.
  if (!loaded.readable) return std::make_error_code(std::errc::io_error);
  // A change reporting false, such as removing an absent name, succeeds without writing.
  if (!change(loaded.doc)) return {};
  if (!loaded.doc["keys"].empty()) {
    std::error_code ec;
    // Needed on the first set, when neither the file nor its folder exists yet.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return ec;
    return write_store(file, loaded.doc);
  }
  // Nothing left: no file at all, and our folder goes too when it is empty.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return last_error();
  ::rmdir(file.parent_path().c_str());
  return {};
}

}  // namespace

KeyStore::KeyStore(std::filesystem::path file) : file_(std::move(file)) {}

KeyStore KeyStore::user() {
  const auto config = config_home();
  // Without a home there is no per-user store; a relative name would land
  // in whatever folder the program runs in.
  return KeyStore(config.empty() ? std::filesystem::path() : config / "Morvanta" / "keystore.json");
}

bool KeyStore::readable() const { return load(file_).readable; }

bool KeyStore::key_exists(std::string_view key) const {
  auto loaded = load(file_);
  return loaded.readable && find_key(loaded.doc, key) != nullptr;
}

std::optional<StoreValue> KeyStore::get(std::string_view key, std::string_view name) const {
  auto loaded = load(file_);
  if (!loaded.readable) return std::nullopt;
  const json* values = find_key(loaded.doc, key);
  if (!values) return std::nullopt;
  for (const auto& [n, v] : values->items())
    if (same_name(n, name)) return to_value(v);
  return std::nullopt;
}

std::optional<std::string> KeyStore::get_string(std::string_view key, std::string_view name) const {
  auto v = get(key, name);
  if (!v || !std::holds_alternative<std::string>(*v)) return std::nullopt;
  return std::get<std::string>(*v);
}

// Map keys keep their stored spelling; an unreadable store and an absent key both give an empty
// map.
std::map<std::string, StoreValue> KeyStore::values(std::string_view key) const {
  std::map<std::string, StoreValue> out;
  auto loaded = load(file_);
  if (!loaded.readable) return out;
  if (const json* values = find_key(loaded.doc, key))
    for (const auto& [n, v] : values->items()) out.emplace(n, *to_value(v));
  return out;
}

std::error_code KeyStore::set(std::string_view key, std::string_view name, const StoreValue& value) {
  return modify(file_, [&](json& doc) {
    json* values = find_key(doc, key);
    // A new key keeps the caller's spelling.
    if (!values) values = &(doc["keys"][std::string(key)] = json::object());
    std::string stored_name(name);
    // Reusing a stored spelling means setting "PATH" overwrites "Path" in place instead of adding
    // a second name that differs only in case.
    for (const auto& [n, v] : values->items())
      if (same_name(n, name)) stored_name = n;
    (*values)[stored_name] = std::holds_alternative<std::string>(value)
                                 ? json{{"string", std::get<std::string>(value)}}
                                 : json{{"dword", std::get<std::uint32_t>(value)}};
    return true;
  });
}

std::error_code KeyStore::remove_value(std::string_view key, std::string_view name) {
  return modify(file_, [&](json& doc) {
    json* values = find_key(doc, key);
    if (!values) return false;
    for (const auto& [n, v] : values->items())
      if (same_name(n, name)) {
        // The name is copied before erase because n refers into the object being changed;
        // returning at once keeps the loop off the altered object.
        const std::string victim = n;
        values->erase(victim);
        return true;
      }
    return false;
  });
}

std::error_code KeyStore::remove_key(std::string_view key) {
  return modify(file_, [&](json& doc) {
    auto& keys = doc["keys"];
    for (const auto& [k, v] : keys.items())
      if (same_name(k, key)) {
        // Copied and returned at once for the same reason as in remove_value.
        const std::string victim = k;
        keys.erase(victim);
        return true;
      }
    return false;
  });
}

}  // namespace mv::platform
