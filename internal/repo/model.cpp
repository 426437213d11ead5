/*
 * Turns JSON text into manifest and index records, and turns index and report records back into
 * JSON text. Loading goes in stages: the bytes are read, parsed without exceptions, decoded field
 * by field through the small Get and Require helpers, and a manifest is then checked before it is
 * handed out. Decoding stops at the first failure, while a missing key or a null leaves the
 * record's default in place. Encoding builds an ordered_json in the wanted field order and passes
 * it to one recursive printer. Nothing is kept between calls apart from the compiled patterns.
 */
#include "internal/repo/model.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <time.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/base/jsonstr.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"

namespace zorvik::repo {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The static local is compiled on the first call and shared afterwards. A name has 1 to 64
// characters, no capitals, and cannot start with a dot, dash or underscore.
const RE2& NameRE() {
  static const RE2 re("^[a-z0-9][a-z0-9._-]{0,63}$");
  return re;
}
// The first character must be a digit, so "8.3.0RC1" matches and "v8.3.0" does not. The length is
// 1 to 41 characters.
const RE2& VersionRE() {
  static const RE2 re("^[0-9][0-9A-Za-z._-]{0,40}$");
  return re;
}
// No slash is allowed and the first character must be a letter or digit, so "..", ".htaccess" and
// "a/b" all fail. A matching name therefore stays a single path segment.
const RE2& FileNameRE() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._+-]{0,200}$");
  return re;
}
// Has no anchors and is used with PartialMatch, so a marker counts wherever it stands: "8.3.0RC1"
// matches through its "RC".
const RE2& UnstableRE() {
  static const RE2 re("(?i)(alpha|beta|rc|dev|pre)");
  return re;
}
// The word boundaries keep a piece of a longer hex run from passing as a hash: a run of 96 digits
// gives no match at all, not its first 64. The group is what FindHash captures.
const RE2& HashRE() {
  static const RE2 re("\\b([0-9a-fA-F]{128}|[0-9a-fA-F]{64})\\b");
  return re;
}

// --- Decoding ------------------------------------------------------------------

// Go's decoder names the JSON kind of a value in its type errors.
std::string KindOf(const json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

Error TypeError(const json& v, std::string_view field, std::string_view type) {
  return Errorf("json: cannot unmarshal {} into Go struct field {} of type {}", KindOf(v), field,
                type);
}

// Reads obj[key] into *dst when present and not null.
Result<void> GetString(const json& obj, const char* key, std::string* dst) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_string()) return Fail(TypeError(*it, key, "string"));
  *dst = it->get<std::string>();
  return Ok();
}

// is_number_integer is true for signed and unsigned JSON integers alike, so 5 is accepted, while
// 5.0 is parsed as a float and gives a type error.
Result<void> GetInt(const json& obj, const char* key, int64_t* dst) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_number_integer()) return Fail(TypeError(*it, key, "int64"));
  *dst = it->get<int64_t>();
  return Ok();
}

Result<void> GetBool(const json& obj, const char* key, bool* dst) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) return Fail(TypeError(*it, key, "bool"));
  *dst = it->get<bool>();
  return Ok();
}

// Null passes as well as an object, so callers test for null or is_object themselves before they
// read members.
Result<void> RequireObject(const json& v, std::string_view what) {
  if (v.is_object() || v.is_null()) return Ok();
  return Fail(TypeError(v, what, "object"));
}

Result<void> RequireArray(const json& v, std::string_view what) {
  if (v.is_array() || v.is_null()) return Ok();
  return Fail(TypeError(v, what, "array"));
}

Result<void> GetTime(const json& obj, const char* key, std::optional<Time>* dst) {
  std::string text;
  TRY(GetString(obj, key, &text));
  // An empty string counts as a missing time and leaves *dst alone. Without this test ParseTime
  // would reject it and the whole document would fail.
  if (text.empty()) return Ok();
  *dst = TRY(ParseTime(text));
  return Ok();
}

Result<Manifest> DecodeManifest(const json& doc) {
  Manifest m;
  TRY(RequireObject(doc, "manifest"));
  if (doc.is_null()) return m;
  auto comps = doc.find("components");
  if (comps == doc.end() || comps->is_null()) return m;
  TRY(RequireArray(*comps, "components"));
  for (const json& c : *comps) {
    TRY(RequireObject(c, "components"));
    // A null entry becomes a default component and is not dropped. Its empty name then fails
    // MatchName in CheckManifest, so LoadManifest still refuses the document.
    if (c.is_null()) {
      m.components.emplace_back();
      continue;
    }
    Component comp;
    TRY(GetString(c, "name", &comp.name));
    TRY(GetString(c, "group", &comp.group));
    TRY(GetString(c, "track", &comp.track));
    TRY(GetInt(c, "keep", &comp.keep));
    TRY(GetBool(c, "large", &comp.large));
    if (auto d = c.find("discover"); d != c.end()) {
      TRY(RequireObject(*d, "discover"));
      if (d->is_object()) {
        Discover& ds = comp.discover;
        TRY(GetString(*d, "type", &ds.type));
        TRY(GetString(*d, "url", &ds.url));
        TRY(GetString(*d, "pattern", &ds.pattern));
        TRY(GetString(*d, "repo", &ds.repo));
        TRY(GetString(*d, "tag", &ds.tag));
        TRY(GetString(*d, "package", &ds.package));
        TRY(GetString(*d, "field", &ds.field));
        TRY(GetString(*d, "version", &ds.version));
        TRY(GetString(*d, "as", &ds.as));
      }
    }
    if (auto fs = c.find("files"); fs != c.end()) {
      TRY(RequireArray(*fs, "files"));
      if (fs->is_array()) {
        for (const json& f : *fs) {
          TRY(RequireObject(f, "files"));
          File file;
          if (f.is_object()) {
            TRY(GetString(f, "url", &file.url));
            TRY(GetString(f, "name", &file.name));
            TRY(GetString(f, "verify", &file.verify));
            TRY(GetString(f, "sums", &file.sums));
            TRY(GetString(f, "fallback", &file.fallback));
          }
          comp.files.push_back(std::move(file));
        }
      }
    }
    m.components.push_back(std::move(comp));
  }
  return m;
}

Result<void> CheckManifest(const Manifest& m) {
  std::map<std::string, bool> seen;
  auto https = [](std::string_view u) { return u.starts_with("https://"); };
  for (const Component& c : m.components) {
    // Names must be unique across the whole manifest. An empty name fails the pattern, which needs
    // at least one character.
    if (!MatchName(c.name) || seen.count(c.name))
      return Fail(Errorf("manifest: bad or duplicate component name {}", Quote(c.name)));
    seen[c.name] = true;
    for (const File& f : c.files) {
      if (!https(f.url))
        return Fail(Errorf("manifest: {}: only https sources are allowed: {}", c.name, f.url));
      if (IsDirectAdminURL(f.url) || IsDirectAdminURL(f.sums) || IsDirectAdminURL(f.fallback))
        return Fail(Errorf("manifest: {}: DirectAdmin's file servers are not a source", c.name));
      // Unlike url, these two may be left empty; once set, they must meet the same https rule.
      for (const std::string* u : {&f.sums, &f.fallback}) {
        if (!u->empty() && !https(*u))
          return Fail(Errorf("manifest: {}: only https sources are allowed: {}", c.name, *u));
      }
    }
    if (!c.discover.url.empty() && !https(c.discover.url))
      return Fail(
          Errorf("manifest: {}: only https sources are allowed: {}", c.name, c.discover.url));
  }
  return Ok();
}

// --- Encoding -------------------------------------------------------------------

// Go's json.MarshalIndent(v, "", "  ") of a value built in field order.
void AppendIndented(std::string& out, const ordered_json& v, int depth) {
  // The caller has already placed the cursor where v starts, so line breaks are written only
  // inside a container. Members go at depth + 1 and the closing bracket at depth: {"a":[1]} from
  // depth 0 puts the 1 after four spaces, the "]" after two and the "}" after none.
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(d) * 2, ' ');
  };
  switch (v.type()) {
    case ordered_json::value_t::null:
      out += "null";
      break;
    case ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case ordered_json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      break;
    case ordered_json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      break;
    case ordered_json::value_t::string:
      AppendJSONString(out, v.get_ref<const std::string&>());
      break;
    case ordered_json::value_t::array:
      // Empty containers stay on one line, here and for objects below; the general path would put
      // a line break between the brackets.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        AppendIndented(out, v[i], depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    case ordered_json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        AppendJSONString(out, it.key());
        out += ": ";
        AppendIndented(out, it.value(), depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
    default:
      out += "null";  // floats and binaries do not occur
  }
}

std::string Indented(const ordered_json& v) {
  std::string out;
  AppendIndented(out, v, 0);
  out.push_back('\n');
  return out;
}

ordered_json StringList(const std::vector<std::string>& list) {
  // Starts as an explicit array because a default ordered_json is null, and an empty list would
  // then print as null instead of [].
  ordered_json a = ordered_json::array();
  for (const std::string& s : list) a.push_back(s);
  return a;
}

}  // namespace

bool MatchName(std::string_view s) { return RE2::FullMatch(s, NameRE()); }
bool MatchVersion(std::string_view s) { return RE2::FullMatch(s, VersionRE()); }
bool MatchFileName(std::string_view s) { return RE2::FullMatch(s, FileNameRE()); }
bool IsUnstable(std::string_view s) { return RE2::PartialMatch(s, UnstableRE()); }

std::optional<std::string> FindHash(std::string_view line) {
  re2::StringPiece m;
  if (!RE2::PartialMatch(line, HashRE(), &m)) return std::nullopt;
  // m points into the caller's line, so the digits are copied out before returning.
  return std::string(m.data(), m.size());
}

bool IsDirectAdminURL(std::string_view url) {
  return ToLower(url).find("directadmin.com") != std::string::npos;
}

Result<Manifest> LoadManifest(const std::string& path) {
  std::string text;
  if (path.empty()) {
    text = std::string(BuiltinManifestJSON());
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(PathError("open", path, errno));
    std::stringstream ss;
    ss << in.rdbuf();
    // Tests the input stream, not ss, because inserting an empty file sets failbit on ss though no
    // read failed. An empty file thus continues with empty text and is reported as invalid JSON.
    if (in.bad()) return Fail(PathError("read", path, EIO));
    text = ss.str();
  }
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before decoding.
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail(Error("manifest: invalid JSON document"));
  auto m = DecodeManifest(doc);
  if (!m) return Fail(m.error().Wrap("manifest"));
  // These messages already begin with "manifest:", so they pass through unwrapped, unlike the
  // decoding errors above.
  TRY(CheckManifest(*m));
  return std::move(*m);
}

Result<Index> readIndex(const std::string& dest) {
  const std::string path = dest + "/index.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file counts as an empty index. Any other open failure, such as denied
    // permission, must be an error, or the caller would take a filled mirror for an empty one.
    if (errno == ENOENT) return Index{};
    return Fail(PathError("open", path, errno));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Fail(PathError("read", path, EIO));
  return DecodeIndex(ss.str());
}

Result<Index> DecodeIndex(std::string_view text) {
  Index idx;
  json doc = json::parse(text, nullptr, false);
  // TRY returns from this lambda, not from DecodeIndex, so all decoding failures meet at one place
  // below that adds the file name. A partly filled idx is then discarded.
  auto decode = [&]() -> Result<void> {
    if (doc.is_discarded()) return Fail(Error("invalid JSON document"));
    TRY(RequireObject(doc, "index"));
    if (doc.is_null()) return Ok();
    TRY(GetTime(doc, "generated", &idx.generated));
    TRY(GetString(doc, "source", &idx.source));
    auto comps = doc.find("components");
    if (comps == doc.end() || comps->is_null()) return Ok();
    TRY(RequireObject(*comps, "components"));
    for (auto it = comps->begin(); it != comps->end(); ++it) {
      TRY(RequireObject(it.value(), "components"));
      // The entry is created before the null test, so a component whose value is null keeps its
      // key with default fields. Versions below work the same way.
      IndexComponent& ic = idx.components[it.key()];
      if (it.value().is_null()) continue;
      TRY(GetString(it.value(), "group", &ic.group));
      TRY(GetString(it.value(), "latest", &ic.latest));
      auto vs = it.value().find("versions");
      if (vs == it.value().end() || vs->is_null()) continue;
      TRY(RequireObject(*vs, "versions"));
      for (auto v = vs->begin(); v != vs->end(); ++v) {
        TRY(RequireObject(v.value(), "versions"));
        IndexVersion& iv = ic.versions[v.key()];
        if (v.value().is_null()) continue;
        TRY(GetTime(v.value(), "fetched", &iv.fetched));
        auto fs = v.value().find("files");
        if (fs == v.value().end() || fs->is_null()) continue;
        TRY(RequireArray(*fs, "files"));
        // Makes the list present even when it has no elements. A JSON [] thus decodes to an empty
        // vector and a null or missing list to nullopt, and EncodeIndex writes the two differently
        // again.
        iv.files.emplace();
        for (const json& f : *fs) {
          TRY(RequireObject(f, "files"));
          IndexFile file;
          if (f.is_object()) {
            TRY(GetString(f, "name", &file.name));
            TRY(GetString(f, "path", &file.path));
            TRY(GetInt(f, "size", &file.size));
            TRY(GetString(f, "sha256", &file.sha256));
            TRY(GetString(f, "upstream", &file.upstream));
            TRY(GetString(f, "verified", &file.verified));
          }
          iv.files->push_back(std::move(file));
        }
      }
    }
    return Ok();
  };
  auto r = decode();
  if (!r) return Fail(r.error().Wrap("index.json"));
  return idx;
}

std::string expand(std::string_view tmpl, std::string_view version) {
  std::string mm(version);
  // "8.3.12" has its second dot at index 3, giving "8.3". For "8.3" the second search finds
  // nothing and substr takes the whole text; "8" has no dot and stays as it is.
  if (size_t dot = version.find('.'); dot != std::string_view::npos) {
    size_t second = version.find('.', dot + 1);
    mm = std::string(version.substr(0, second));
  }
  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl.substr(i).starts_with("{v}")) {
      out += version;
      i += 3;
    } else if (tmpl.substr(i).starts_with("{mm}")) {
      out += mm;
      i += 4;
    } else {
      // Anything that is not one of the two placeholders is copied as it stands, including an
      // unknown one such as "{x}".
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

std::string FormatTime(const std::optional<Time>& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  return FormatRFC3339Nano(*t);
}

Result<std::optional<Time>> ParseTime(std::string_view s) {
  auto bad = [&]() { return Fail(Errorf("parsing time {} as RFC 3339", Quote(s))); };
  // Checks its own bounds and writes *out only on success, so it can be called at any position.
  auto digits = [&](size_t pos, size_t n, int* out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int year, mon, day, hour, min, sec;
  // The order matters: the length test comes before the direct reads of s[4] to s[16]. Twenty is
  // the shortest valid form, 19 characters of date and time plus "Z".
  if (!digits(0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, &mon) || s[7] != '-' ||
      !digits(8, 2, &day) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, &hour) ||
      s[13] != ':' || !digits(14, 2, &min) || s[16] != ':' || !digits(17, 2, &sec))
    return bad();
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are dropped without rounding but still counted in n, so the padding
      // loop below does nothing for them. ".5" gives 5 with n = 1 and is multiplied by ten eight
      // times, to 500000000.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n, ++pos;
    }
    if (n == 0) return bad();
    for (int k = n; k < 9; ++k) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The two-digit check proves that pos + 2 exists, and the size test then covers the colon at
    // pos + 3. "-05:30" gives (5 * 60 + 30) * 60 = 19800 seconds, made negative.
    if (!digits(pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(pos + 4, 2, &om))
      return bad();
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  // Must come before the range check, since year 1 lies far below the limit and would be an error.
  // This is what lets the text FormatTime writes for nullopt be read back as nullopt.
  if (year == 1 && mon == 1 && day == 1 && hour == 0 && min == 0 && sec == 0 && nanos == 0 &&
      offset == 0)
    return std::optional<Time>();
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC, whatever the local zone. Subtracting the offset gives the real
  // instant: 12:00 at +02:00 is 10:00 UTC.
  const int64_t secs = static_cast<int64_t>(timegm(&tm)) - offset;
  // Nanosecond time points reach about 292 years either side of 1970.
  constexpr int64_t kLimit = 9'000'000'000;
  // The sum below is in 64-bit nanoseconds. The limit gives 9.0e18 plus less than one second,
  // under the maximum of about 9.22e18, so it cannot overflow.
  if (secs < -kLimit || secs > kLimit)
    return Fail(Errorf("parsing time {}: year out of range", Quote(s)));
  // The cast drops whatever is finer than the system clock's own tick.
  return std::optional<Time>(Time(std::chrono::duration_cast<Time::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos))));
}

std::string EncodeIndex(const Index& index) {
  // ordered_json keeps insertion order, so the order of these assignments is the order in the
  // file. Components and versions come from std::map, sorted as text: "10.0" stands before "9.0".
  ordered_json doc;
  doc["generated"] = FormatTime(index.generated);
  doc["source"] = index.source;
  // Created as an object so that an index with no components prints {} and not null; versions
  // below are treated the same way.
  ordered_json comps = ordered_json::object();
  for (const auto& [name, c] : index.components) {
    ordered_json jc;
    jc["group"] = c.group;
    jc["latest"] = c.latest;
    ordered_json vs = ordered_json::object();
    for (const auto& [ver, v] : c.versions) {
      ordered_json jv;
      jv["fetched"] = FormatTime(v.fetched);
      if (!v.files) {
        jv["files"] = nullptr;
      } else {
        ordered_json fs = ordered_json::array();
        for (const IndexFile& f : *v.files) {
          ordered_json jf;
          jf["name"] = f.name;
          jf["path"] = f.path;
          jf["size"] = f.size;
          jf["sha256"] = f.sha256;
          jf["upstream"] = f.upstream;
          jf["verified"] = f.verified;
          fs.push_back(std::move(jf));
        }
        jv["files"] = std::move(fs);
      }
      vs[ver] = std::move(jv);
    }
    jc["versions"] = std::move(vs);
    comps[name] = std::move(jc);
  }
  doc["components"] = std::move(comps);
  return Indented(doc);
}

std::string EncodeReport(const Report& r) {
  ordered_json doc;
  doc["started"] = FormatTime(r.started);
  doc["finished"] = FormatTime(r.finished);
  doc["dry_run"] = r.dry_run;
  if (!r.components) {
    doc["components"] = nullptr;
  } else {
    ordered_json cs = ordered_json::array();
    for (const ComponentRun& c : *r.components) {
      ordered_json jc;
      jc["name"] = c.name;
      // From here on, a field with an empty or false value is left out, so a run with nothing to
      // tell has just its name.
      if (!c.latest.empty()) jc["latest"] = c.latest;
      if (!c.mirrored.empty()) jc["mirrored"] = c.mirrored;
      if (c.is_new) jc["new"] = true;
      if (!c.fetched.empty()) jc["fetched"] = StringList(c.fetched);
      if (!c.removed.empty()) jc["removed"] = StringList(c.removed);
      if (!c.skipped.empty()) jc["skipped"] = c.skipped;
      if (!c.error.empty()) jc["error"] = c.error;
      cs.push_back(std::move(jc));
    }
    doc["components"] = std::move(cs);
  }
  // An empty list drops the key altogether, whereas components is always written, as null when it
  // was never set.
  if (!r.rate_limits.empty()) {
    ordered_json ns = ordered_json::array();
    for (const RateLimitNote& n : r.rate_limits) {
      ordered_json jn;
      jn["host"] = n.host;
      jn["url"] = n.url;
      jn["status"] = n.status;
      if (!n.retry_after.empty()) jn["retry_after"] = n.retry_after;
      if (!n.limit.empty()) jn["limit"] = n.limit;
      if (!n.remaining.empty()) jn["remaining"] = n.remaining;
      if (!n.reset.empty()) jn["reset"] = n.reset;
      jn["at"] = FormatTime(n.at);
      ns.push_back(std::move(jn));
    }
    doc["rate_limits"] = std::move(ns);
  }
  // Both counters are written even when they are zero.
  doc["errors"] = r.errors;
  doc["downloaded_bytes"] = r.downloaded;
  return Indented(doc);
}

}  // namespace zorvik::repo
