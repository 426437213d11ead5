// The package repository mirror's records: the manifest of what is mirrored,
// the catalogue of what is stored (index.json) and the report of one run
// (report.json), with their loading, their JSON form and the fixed text
// patterns that names, versions, file names and checksums must match.
#ifndef ZORVIK_INTERNAL_REPO_MODEL_H_
#define ZORVIK_INTERNAL_REPO_MODEL_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::repo {

using Time = std::chrono::system_clock::time_point;

struct Discover {
  std::string type =
      "";  // "listing", "github", "pecl", "phpjson", "composer", "jsonfield", "pinned", "same"
  std::string url = "";
  std::string pattern = "";
  std::string repo = "";
  std::string tag = "";
  std::string package = "";
  std::string field = "";
  std::string version = "";
  std::string as = "";
};

struct File {
  std::string url = "";       // version template
  std::string name = "";      // version template; empty: last segment of the expanded url
  std::string verify = "";    // "sums", "sha256", "tofu"
  std::string sums = "";      // version template
  std::string fallback = "";  // version template, tried on 404/410 only
};

struct Component {
  std::string name = "";
  std::string group = "";
  std::string track = "";
  int64_t keep = 0;  // <= 0 means 2
  bool large = false;
  Discover discover;
  std::vector<File> files;
};

struct Manifest {
  std::vector<Component> components;
};

struct IndexFile {
  std::string name = "";
  std::string path = "";
  int64_t size = 0;
  std::string sha256;
  std::string upstream = "";
  std::string verified = "";
};

// Times that were never set are written as Go's zero time.
struct IndexVersion {
  std::optional<Time> fetched;
  std::optional<std::vector<IndexFile>> files;  // nullopt: written as null
};

struct IndexComponent {
  std::string group = "";
  std::string latest = "";
  std::map<std::string, IndexVersion> versions;
};

struct Index {
  std::optional<Time> generated;
  std::string source = "";
  std::map<std::string, IndexComponent> components;
};

struct ComponentRun {
  std::string name = "";
  std::string latest = "";
  std::string mirrored = "";
  bool is_new = false;
  std::vector<std::string> fetched;
  std::vector<std::string> removed;
  std::string skipped = "";
  std::string error = "";
};

struct RateLimitNote {
  std::string host = "";
  std::string url = "";
  int status = 0;
  std::string retry_after = "";
  std::string limit = "";
  std::string remaining = "";
  std::string reset = "";
  std::optional<Time> at;
};

struct Report {
  std::optional<Time> started;
  std::optional<Time> finished;
  bool dry_run = false;
  std::optional<std::vector<ComponentRun>> components;  // nullopt: null
  std::vector<RateLimitNote> rate_limits;
  int64_t errors = 0;
  int64_t downloaded = 0;
};

// The fixed patterns (RE2 syntax), compiled once.
bool MatchName(std::string_view s);
bool MatchVersion(std::string_view s);
bool MatchFileName(std::string_view s);
bool IsUnstable(std::string_view s);
// The first SHA-512 or SHA-256 hash in `line` (the 128-digit form tried
// first at each place), as written; nullopt when there is none.
std::optional<std::string> FindHash(std::string_view line);

// The manifest built into the executable: 29 components.
std::string_view BuiltinManifestJSON();

// The built-in manifest when `path` is empty, else the file, decoded and
// checked: unique valid names, https:// URLs only, no DirectAdmin file server
// anywhere. The first failure is the error ("manifest: ..."); a read error is
// returned unchanged.
Result<Manifest> LoadManifest(const std::string& path);

// True when a URL names DirectAdmin's file servers ("directadmin.com"
// anywhere, any letter case).
bool IsDirectAdminURL(std::string_view url);

// index.json of `dest`: an empty index when the file does not exist; a
// decoding failure is "index.json: <cause>".
Result<Index> readIndex(const std::string& dest);
// The decoding step of readIndex, on the file's text.
Result<Index> DecodeIndex(std::string_view text);

// "{v}" -> version, "{mm}" -> its first two "."-separated parts, in one
// left-to-right pass.
std::string expand(std::string_view tmpl, std::string_view version);

// The JSON texts (two-space indentation, one final line feed).
std::string EncodeIndex(const Index& index);
std::string EncodeReport(const Report& report);

// A time as the JSON form writes it: RFC 3339 with up to nine fractional
// digits in the local zone; the zero time for nullopt.
std::string FormatTime(const std::optional<Time>& t);
// The inverse for RFC 3339 texts with any offset; nullopt for the zero time.
Result<std::optional<Time>> ParseTime(std::string_view s);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_MODEL_H_
