// mvpublish: writes content-addressed blobs, a channel manifest and the
// game's catalog entry (or the launcher document) into a server tree.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mv/core/path_check.h"
#include "mv/core/sha256.h"
#include "mv/platform/fs.h"

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

// The help text goes to stdout on --help, and to stderr with exit code 2 after a usage error.
constexpr const char* kUsage = R"(usage:
  mvpublish game --out TREE --src DIR --id ID --version V [options]
  mvpublish launcher --out TREE --file PROGRAM --version V [options]

game: publishes every regular file under DIR as one build of a channel.
  A file with any execute bit is marked "exec": true in the manifest. A link
  to a file inside DIR is published as that file under the link's own path,
  and a link to a folder inside DIR as that folder's files under the link's
  path. Refused: a link leading outside DIR, or nowhere, or to a folder that
  holds the link (a loop), and a name the launcher would refuse: one
  holding "\" or ":", not valid UTF-8, beginning with .mvlauncher or with a
  part ending in .mvpart (either in any letter case), or with a part longer
  than 248 bytes (the launcher downloads a file under its name with .mvpart
  appended, and file names end at 255 bytes). Every name is checked before
  anything is written.
  --channel ID          channel id (default "live")
  --channel-name NAME   the channel's shown name (default: the channel id)
  --name NAME           the game's name when the catalog has none (default: ID)
  --fields FILE         JSON object of catalog fields for the game (name,
                        folder, genre, stage, blurb, wordmark, font, accent,
                        icon, cover, hero, notes, status, default_channel,
                        event); merged over the game's current entry
  --exe PATH            the game's executable, relative to DIR
  --arg TEXT            an argument the game starts with (repeatable)
  --keep PREFIX         a path prefix kept across updates (repeatable)
  --blobs URL           blob base written into the manifest (default /blobs)
Writes TREE/blobs/<first two hex>/<sha256> for each new content,
TREE/api/v1/manifests/<ID>/<channel>.json, and the game's entry in
TREE/api/v1/catalog.json (other games and documents kept; the channel's
version, manifest and size replaced, other channels kept).

launcher: publishes a launcher build.
  --notes TEXT          release notes (default none)
  --mandatory           mark the update mandatory
Writes the program's blob and TREE/api/v1/launcher.json.

Both print one JSON line on stdout: {"files":N,"new_blobs":N,"bytes":N,
"new_bytes":N,"manifest":"/api/..."} (manifest for games only).
)";

// Every refusal after parsing ends here: one line on stderr prefixed "mvpublish: " and exit code
// 1, apart from the 2 that parse_args uses for a bad command line.
[[noreturn]] void fail(const std::string& message) {
  std::cerr << "mvpublish: " << message << "\n";
  std::exit(1);
}

// An id becomes a folder or file name in the tree, so only ASCII letters, digits, '-', '_' and '.'
// are allowed, and "." and ".." are refused. For example, "my-game.2" passes and "a/b" fails on
// the slash.
bool valid_id(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string read_text(const fs::path& p) {
  // Binary mode keeps the bytes exactly as stored; a file that cannot be opened ends the program
  // instead of reading as empty.
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Temporary file, then a rename: readers never see half a document.
void write_text(const fs::path& p, const std::string& text) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // The error code is assigned and tested in one step; a non-zero code ends the run naming the
  // target path.
  if ((ec = mv::platform::write_through_temp(p, text))) fail("cannot write " + p.string() + ": " + ec.message());
}

ojson read_json(const fs::path& p) {
  try {
    // ordered_json keeps object keys in the order they were read, so rewriting the catalog does
    // not reorder its fields.
    return ojson::parse(read_text(p));
  } catch (const std::exception& e) {
    // fail never returns, so no return is needed after the catch.
    fail(p.string() + " is not JSON: " + e.what());
  }
}

// The result of storing one file: its hex content hash, its size, and whether this run wrote the
// blob. That flag is false when a blob of that hash and size was already there, and it feeds the
// new_blobs and new_bytes counts.
struct Blob {
  std::string sha256;
  std::uint64_t size = 0;
  bool added = false;
};

// Hashes `file` and stores it under blobs/ unless that content is there.
Blob store_blob(const fs::path& tree, const fs::path& file) {
  // The hash names the blob, and its first two characters pick the subfolder: a hash starting "ab"
  // goes to blobs/ab/<hash>.
  auto digest = mv::sha256_file(file);
  if (!digest) fail("cannot read " + file.string() + ": " + digest.error());
  Blob b;
  b.sha256 = *digest;
  std::error_code ec;
  b.size = fs::file_size(file, ec);
  if (ec) fail("cannot read " + file.string() + ": " + ec.message());
  fs::path dest = tree / "blobs" / b.sha256.substr(0, 2) / b.sha256;
  // An existing blob is judged by name and size only; its bytes are not hashed again, which keeps
  // republishing an unchanged build cheap.
  if (fs::is_regular_file(dest, ec) && fs::file_size(dest, ec) == b.size) return b;
  fs::create_directories(dest.parent_path(), ec);
  bool read_failed = false;
  ec = mv::platform::write_through_temp(dest, [&](mv::platform::OpenFile& out) {
    std::ifstream in(file, std::ios::binary);
    char buf[1 << 16];
    // The last short read sets eof and fail, but its gcount bytes are still written before the
    // loop ends.
    while (in) {
      in.read(buf, sizeof buf);
      if (auto wec = out.write_all(buf, static_cast<std::size_t>(in.gcount()))) return wec;
    }
    // A stream that stopped short of end of file failed while reading. read_failed lets the
    // message below blame the source file rather than the blob.
    read_failed = !in.eof();
    return read_failed ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  if (ec && read_failed) fail("cannot copy " + file.string() + ": " + ec.message());
  if (ec) fail("cannot write " + dest.string() + ": " + ec.message());
  b.added = true;
  return b;
}

// One file of a game build: its path under --src as the manifest names it,
// where its bytes are read from, and whether any execute bit is set.
struct SourceFile {
  // Parts are joined with '/', as the manifest names the file.
  std::string rel;
  // For a file reached through a link, this path goes through the link, so the bytes read are the
  // target's.
  fs::path path;
  bool exec = false;
  // Ordering by rel alone gives the manifest its path order.
  bool operator<(const SourceFile& o) const { return rel < o.rel; }
};

// `text` as JSON would hold it; text that is not valid UTF-8 cannot be.
bool fits_json(const std::string& text) {
  // nlohmann's dump throws type_error on a string that is not valid UTF-8; catching it is the
  // test.
  try {
    (void)ojson(text).dump();
    return true;
  } catch (const ojson::type_error&) {
    return false;
  }
}

// A name for a message: bytes that are not UTF-8 (and control bytes) as \xHH.
std::string shown(const std::string& name) {
  // The UTF-8 check covers the whole name. When it passes, multibyte characters are kept;
  // otherwise every byte from 0x80 up is escaped too. Control bytes and DEL are always escaped, so
  // 'a' followed by 0xFF shows as "a\xFF".
  const bool utf8 = fits_json(name);
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80)) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Refuses a name the launcher would refuse, misread or take for its own:
// the launcher's own rule for manifest names, and no "\" (which the
// launcher reads as a folder separator, while here it is part of a name).
void check_installable(const std::string& rel) {
  // The backslash is checked first so that its message gives this reason rather than the
  // launcher's rule.
  if (rel.find('\\') != std::string::npos)
    fail("this name holds \"\\\", which the launcher reads as a folder separator: " + shown(rel));
  // An empty fault text means the path passes; otherwise the text goes into the message.
  if (std::string_view fault = mv::installable_path_fault(rel); !fault.empty())
    fail("this path cannot be installed by the launcher (" + std::string(fault) + "): " + shown(rel));
}

// Walks `src`, naming each file by its own path. A link to a file inside
// `src` is published as a file with its target's bytes and mode; a link to a
// folder inside `src` is entered, so the folder's files are published under
// the link's path as well as where they are. Refused, naming the link: a
// link leading outside `src` or nowhere, and a link to a folder it is
// itself inside (it would hold itself without end).
class SourceWalk {
 public:
  // canonical gives the real path of src with no links, the base that every link target is
  // compared with. The whole walk runs in the constructor, so take() only hands over the result.
  explicit SourceWalk(const fs::path& src) {
    std::error_code ec;
    real_src_ = fs::canonical(src, ec);
    if (ec) fail("cannot read " + src.string() + ": " + ec.message());
    // entered_ starts with the real src, so a link back to src itself counts as a loop.
    entered_.push_back(real_src_);
    walk(src, "");
  }
  // Callable only on an rvalue, since it moves files_ out.
  std::vector<SourceFile> take() && { return std::move(files_); }

 private:
  // `dir` is read through its path under `src` (links and all); `rel` is that
  // path as the manifest names it, "" for `src`; `entered_` holds the real
  // folders from `src` down to `dir`.
  void walk(const fs::path& dir, const std::string& rel) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    // Entries are collected first so they can be sorted; an iteration error stops the loop and is
    // reported just below.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      entries.push_back(*it);
    if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
    // Name order, so that the first refusal is the same on every run.
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
      const std::string name = entry.path().filename().string();
      const std::string entry_rel = rel.empty() ? name : rel + "/" + name;
      std::error_code st_ec;
      const bool link = entry.is_symlink(st_ec);
      fs::path target, real;
      if (link) {
        target = fs::read_symlink(entry.path(), st_ec);
        // canonical follows the whole chain of links and fails when any step leads nowhere, which
        // is refused just below.
        real = fs::canonical(entry.path(), st_ec);
        if (st_ec) fail("link leads nowhere: " + shown(entry_rel) + " -> " + shown(target.string()));
        // Both sides are real paths, so a relative link is judged by where it actually leads.
        if (!mv::is_within(real_src_, real))
          fail("link leads outside --src: " + shown(entry_rel) + " -> " + shown(target.string()));
      }
      // An entry whose status cannot be read is skipped without an error.
      const fs::file_status st = entry.status(st_ec);  // what a link leads to
      if (st_ec) continue;
      if (fs::is_directory(st)) {
        // A plain folder's real path is its parent's real path plus its name, which keeps entered_
        // real without resolving each folder.
        if (!link) real = entered_.back() / name;
        // Only a link can form a loop. For example, src/a/up -> .. resolves to src, which is
        // already in entered_.
        if (link && std::find(entered_.begin(), entered_.end(), real) != entered_.end())
          fail("link leads to a folder it is inside, which would hold itself without end: " + shown(entry_rel) +
               " -> " + shown(target.string()));
        // Pushing and popping around the recursion keeps entered_ exactly the chain from src to
        // the folder being walked.
        entered_.push_back(real);
        // Recursing through the entry's own path makes files under a linked folder carry the
        // link's name in their rel.
        walk(entry.path(), entry_rel);
        entered_.pop_back();
        continue;
      }
      // Sockets, pipes, devices and other non-regular files are left out without an error.
      if (!fs::is_regular_file(st)) continue;
      // Names are checked during the walk, before store_blob runs, so a refused name leaves the
      // tree untouched.
      check_installable(entry_rel);
      constexpr auto kAnyExec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
      // The permissions come from the followed status, so a link to an executable is marked exec.
      files_.push_back({entry_rel, entry.path(), (st.permissions() & kAnyExec) != fs::perms::none});
    }
  }

  fs::path real_src_;
  std::vector<fs::path> entered_;
  std::vector<SourceFile> files_;
};

// Every regular file under `src` (see SourceWalk), in path order so that
// manifests are reproducible.
std::vector<SourceFile> list_source(const fs::path& src) {
  std::vector<SourceFile> files = SourceWalk(src).take();
  // The walk is depth-first in per-folder order, which differs from string order of full paths.
  // Folder "a" and its "a/b" come before "a.txt", but '.' sorts before '/', so this sort puts
  // "a.txt" first.
  std::sort(files.begin(), files.end());
  return files;
}

// One struct serves both modes, and fields a mode does not use stay empty. has_notes tells an
// empty --notes apart from none, which is written as null.
struct Args {
  std::string mode, out, src, id, version, channel = "live", channel_name, name, fields, exe, blobs = "/blobs", file,
                                                                                        notes;
  bool has_notes = false, mandatory = false;
  std::vector<std::string> args, keep;
};

Args parse_args(int argc, char** argv) {
  Args a;
  if (argc < 2) {
    std::cerr << kUsage;
    std::exit(2);
  }
  a.mode = argv[1];
  if (a.mode == "--help" || a.mode == "-h") {
    std::cout << kUsage;
    std::exit(0);
  }
  if (a.mode != "game" && a.mode != "launcher") {
    std::cerr << "mvpublish: unknown mode " << a.mode << "\n" << kUsage;
    std::exit(2);
  }
  for (int i = 2; i < argc; ++i) {
    std::string k = argv[i];
    // Takes the next argument as the option's value and moves i past it; an option with nothing
    // after it exits 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "mvpublish: " << k << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // A repeated single-valued option keeps its last value; --arg and --keep collect every value
    // in order.
    if (k == "--help" || k == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else if (k == "--out") a.out = value();
    else if (k == "--src") a.src = value();
    else if (k == "--id") a.id = value();
    else if (k == "--version") a.version = value();
    else if (k == "--channel") a.channel = value();
    else if (k == "--channel-name") a.channel_name = value();
    else if (k == "--name") a.name = value();
    else if (k == "--fields") a.fields = value();
    else if (k == "--exe") a.exe = value();
    else if (k == "--arg") a.args.push_back(value());
    else if (k == "--keep") a.keep.push_back(value());
    else if (k == "--blobs") a.blobs = value();
    else if (k == "--file") a.file = value();
    else if (k == "--notes") { a.notes = value(); a.has_notes = true; }
    else if (k == "--mandatory") a.mandatory = true;
    else {
      std::cerr << "mvpublish: unknown option " << k << "\n" << kUsage;
      std::exit(2);
    }
  }
  // Options needed by only one mode are checked in publish_game and publish_launcher.
  if (a.out.empty() || a.version.empty()) fail("--out and --version are required (see --help)");
  // Everything below goes into JSON documents, which hold UTF-8 only.
  auto require_utf8 = [](const char* option, const std::string& value) {
    if (!fits_json(value)) fail(std::string(option) + " is not valid UTF-8: " + shown(value));
  };
  // These values go into JSON documents, so any that is not valid UTF-8 is refused before a file
  // is touched. --id and --channel get no check here, since valid_id allows only ASCII.
  for (const auto& [option, value] :
       {std::pair{"--version", &a.version}, {"--channel-name", &a.channel_name}, {"--name", &a.name},
        {"--exe", &a.exe}, {"--blobs", &a.blobs}, {"--notes", &a.notes}}) {
    require_utf8(option, *value);
  }
  for (const auto& v : a.args) require_utf8("--arg", v);
  for (const auto& v : a.keep) require_utf8("--keep", v);
  return a;
}

int publish_game(const Args& a) {
  if (a.src.empty() || a.id.empty()) fail("game needs --src and --id (see --help)");
  // Both ids are checked before they become parts of paths in the tree.
  if (!valid_id(a.id)) fail("game id may hold only letters, digits, '-', '_' and '.': " + a.id);
  if (!valid_id(a.channel)) fail("channel id may hold only letters, digits, '-', '_' and '.': " + a.channel);
  const fs::path tree = a.out;
  // lexically_normal keeps a trailing separator, as in "build/", which leaves an empty filename.
  // Taking the parent turns it into "build", while a root such as "/" is kept as it is.
  fs::path src = fs::path(a.src).lexically_normal();
  if (!src.has_filename() && src.has_parent_path() && src != src.root_path()) src = src.parent_path();
  if (!fs::is_directory(src)) fail("not a folder: " + src.string());
  const std::vector<SourceFile> files = list_source(src);
  // --exe must equal a published rel exactly: "bin/game" matches only a file listed as "bin/game".
  if (!a.exe.empty() && !std::any_of(files.begin(), files.end(), [&](auto& f) { return f.rel == a.exe; })) {
    fail("--exe names no file of the build: " + shown(a.exe));
  }

  ojson list = ojson::array();
  std::uint64_t bytes = 0, new_bytes = 0, new_blobs = 0;
  // bytes counts every file. new_blobs and new_bytes count only blobs this run wrote, so two
  // identical new files give one new blob but twice the bytes.
  for (const auto& f : files) {
    Blob b = store_blob(tree, f.path);
    bytes += b.size;
    if (b.added) {
      ++new_blobs;
      new_bytes += b.size;
    }
    ojson entry{{"path", f.rel}, {"size", b.size}, {"sha256", b.sha256}};
    if (f.exec) entry["exec"] = true;
    list.push_back(std::move(entry));
  }

  ojson manifest;
  manifest["version"] = a.version;
  manifest["exe"] = a.exe;
  manifest["args"] = a.args;
  manifest["blobs"] = a.blobs;
  manifest["keep"] = a.keep;
  manifest["files"] = list;
  const std::string manifest_url = "/api/v1/manifests/" + a.id + "/" + a.channel + ".json";
  // The manifest is written before the catalog, so the catalog never names a manifest that has not
  // been written.
  write_text(tree / "api/v1/manifests" / a.id / (a.channel + ".json"), manifest.dump(2) + "\n");

  // The catalog: other games and documents stay as they are.
  const fs::path catalog_path = tree / "api/v1/catalog.json";
  // A missing catalog starts as an empty object; an existing one that is not JSON ends the run.
  ojson catalog = fs::exists(catalog_path) ? read_json(catalog_path) : ojson::object();
  if (!catalog.is_object()) fail(catalog_path.string() + " is not a JSON object");
  if (!catalog.contains("games")) catalog["games"] = ojson::array();
  ojson& games = catalog["games"];
  if (!games.is_array()) fail(catalog_path.string() + ": games is not a list");
  // Entries that are not objects are passed over; the first object with a matching id is the one
  // updated.
  auto game_it = std::find_if(games.begin(), games.end(),
                              [&](const ojson& g) { return g.is_object() && g.value("id", "") == a.id; });
  if (game_it == games.end()) {
    // A new game gets only its id and a name; --name is used only here, so an existing game's name
    // changes only through --fields.
    games.push_back(ojson{{"id", a.id}, {"name", a.name.empty() ? a.id : a.name}});
    // push_back may reallocate the array, so the iterator is taken again from the new end.
    game_it = games.end() - 1;
  }
  ojson& game = *game_it;
  if (!a.fields.empty()) {
    ojson fields = read_json(a.fields);
    if (!fields.is_object()) fail(a.fields + " is not a JSON object");
    for (auto& [k, v] : fields.items()) {
      // id and channels are skipped, so --fields cannot rename the game or replace its channel
      // list; every other key replaces the current value.
      if (k == "id" || k == "channels") continue;  // owned by the publisher
      game[k] = v;
    }
  }
  // A channels value that is not a list is replaced by an empty list, dropping what it held.
  if (!game.contains("channels") || !game["channels"].is_array()) game["channels"] = ojson::array();
  ojson& channels = game["channels"];
  auto ch = std::find_if(channels.begin(), channels.end(),
                         [&](const ojson& c) { return c.is_object() && c.value("id", "") == a.channel; });
  // A new channel's name defaults to its id; an existing channel keeps its name unless
  // --channel-name is given.
  if (ch == channels.end()) {
    channels.push_back(ojson{{"id", a.channel}, {"name", a.channel_name.empty() ? a.channel : a.channel_name}});
    ch = channels.end() - 1;
  } else if (!a.channel_name.empty()) {
    (*ch)["name"] = a.channel_name;
  }
  (*ch)["version"] = a.version;
  (*ch)["manifest"] = manifest_url;
  (*ch)["size"] = bytes;
  write_text(catalog_path, catalog.dump(2) + "\n");

  // One summary line is printed after the catalog is written. For example,
  // {"files":3,"new_blobs":1,"bytes":900,"new_bytes":200,"manifest":"/api/v1/manifests/g/live.json"}
  // when one of three files was new.
  std::cout << ojson{{"files", files.size()}, {"new_blobs", new_blobs}, {"bytes", bytes}, {"new_bytes", new_bytes},
                     {"manifest", manifest_url}}
                   .dump()
            << std::endl;
  return 0;
}

int publish_launcher(const Args& a) {
  if (a.file.empty()) fail("launcher needs --file (see --help)");
  if (!fs::is_regular_file(a.file)) fail("not a file: " + a.file);
  // The program is stored like any game file, so an unchanged program of the same size is not
  // copied again.
  Blob b = store_blob(a.out, a.file);
  ojson doc;
  doc["version"] = a.version;
  doc["notes"] = a.has_notes ? ojson(a.notes) : ojson(nullptr);
  doc["mandatory"] = a.mandatory;
  doc["size"] = b.size;
  // The url is built from the hash, giving the same blobs/<two hex>/<hash> path store_blob wrote.
  doc["url"] = "/blobs/" + b.sha256.substr(0, 2) + "/" + b.sha256;
  doc["sha256"] = b.sha256;
  write_text(fs::path(a.out) / "api/v1/launcher.json", doc.dump(2) + "\n");
  std::cout << ojson{{"files", 1}, {"new_blobs", b.added ? 1 : 0}, {"bytes", b.size},
                     {"new_bytes", b.added ? b.size : 0}}
                   .dump()
            << std::endl;
  return 0;
}

}  // namespace

// parse_args exits by itself with 0 or 2. Exceptions thrown while publishing, such as filesystem
// errors, end through fail with code 1.
int main(int argc, char** argv) {
  Args a = parse_args(argc, argv);
  try {
    return a.mode == "game" ? publish_game(a) : publish_launcher(a);
  } catch (const std::exception& e) {
    fail(e.what());
  }
}
