// One pass over the manifest (Syncer::Run), pruning and the catalogue files
// of the destination; declared in syncer.h.
#include "internal/repo/syncer.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <filesystem>

#include "internal/base/strings.h"
#include "internal/repo/fs.h"
#include "internal/repo/versions.h"

namespace zorvik::repo {
namespace {

// Builds new text in a single pass, so the ampersand of an entity it has just written is not
// escaped again. Both quote characters are covered because indexHTML also puts results inside a
// quoted href attribute.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// "Mon, 02 Jan 2006 15:04:05 UTC".
std::string RFC1123UTC(const std::optional<Time>& t) {
  // An index without a time shows the same year 1 date that the JSON files use for an unset time.
  if (!t) return "Mon, 01 Jan 0001 00:00:00 UTC";
  time_t secs = std::chrono::system_clock::to_time_t(*t);
  struct tm tm;
  gmtime_r(&secs, &tm);
  char buf[64];
  strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S UTC", &tm);
  return buf;
}

// The versions of a component, newest first.
std::vector<std::string> NewestFirst(const IndexComponent& ic) {
  std::vector<std::string> vs;
  for (const auto& [v, _] : ic.versions) vs.push_back(v);
  // The map's byte order would put 2.4.9 after 2.4.10, so versions are compared by their parts.
  // The stable sort keeps map order for versions that compare equal, which makes the output
  // repeatable.
  std::stable_sort(vs.begin(), vs.end(), [](const std::string& a, const std::string& b) {
    return compareVersions(a, b) > 0;
  });
  return vs;
}

// The address rule for the client that Defaults makes; a client supplied by the caller brings its
// own.
bool AllowedURL(std::string_view url) {
  return url.starts_with("https://") && !IsDirectAdminURL(url);
}

}  // namespace

// The temporary file is made in the target's own directory because a rename is atomic only within
// one file system. If creating or writing it fails, TRY returns before CommitTo and the old file
// at path is untouched.
Result<void> writeAtomic(const std::string& path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  TempFile tmp = TRY(TempFile::Create(dir, ".tmp-"));
  TRY(tmp.Write(bytes));
  TRY(tmp.CommitTo(path, 0644));
  return Ok();
}

// Rows follow the order of names, and each name must be a key of index.components, since at()
// throws otherwise. Index texts are escaped before they enter the page.
std::string indexHTML(const Index& index, const std::vector<std::string>& names) {
  std::string out =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<title>Package repository</title>\n"
      "<style>\n"
      "body { font-family: sans-serif; font-size: 14px; max-width: 60em; margin: 2em auto; "
      "padding: 0 1em; }\n"
      "th, td { padding: .2em .8em; text-align: left; }\n"
      "code { font-size: 12px; }\n"
      "</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>Package repository</h1>\n";
  out += "<p>Upstream sources, verified where marked; tofu files are not. Updated " +
         EscapeHTML(RFC1123UTC(index.generated)) +
         ". Machine-readable: <a href=\"index.json\">index.json</a>, "
         "<a href=\"SHA256SUMS\">SHA256SUMS</a>, <a href=\"versions.txt\">versions.txt</a>.</p>\n";
  out +=
      "<table>\n<tr><th>Component</th><th>Version</th><th>File</th><th>Size</th>"
      "<th>Verified</th><th>SHA-256</th></tr>\n";
  for (const std::string& name : names) {
    const IndexComponent& ic = index.components.at(name);
    for (const std::string& v : NewestFirst(ic)) {
      const IndexVersion& iv = ic.versions.at(v);
      if (!iv.files) continue;
      for (const IndexFile& f : *iv.files) {
        const std::string verified = f.verified == "tofu" ? "tofu (unverified)" : f.verified;
        // Megabytes are decimal with one digit after the point: 2500000 bytes show as 2.5 MB.
        out += fmt::format(
            "<tr><td>{}</td><td>{}</td><td><a href=\"{}\">{}</a></td><td>{:.1f} MB</td>"
            "<td>{}</td><td><code>{}</code></td></tr>\n",
            EscapeHTML(name), EscapeHTML(v), EscapeHTML(f.path), EscapeHTML(f.name),
            static_cast<double>(f.size) / 1000000.0, EscapeHTML(verified), EscapeHTML(f.sha256));
      }
    }
  }
  out += "</table>\n</body>\n</html>\n";
  return out;
}

// index.json goes first because readIndex takes the mirror's state from it on the next run; the
// other files are derived from the same index. Each file is replaced separately, so an error
// leaves the later ones as the previous run wrote them.
Result<void> writeCatalogue(const std::string& dest, const Index& index) {
  TRY(writeAtomic(dest + "/index.json", EncodeIndex(index)));
  std::vector<std::string> names;
  for (const auto& [name, _] : index.components) names.push_back(name);  // map: byte order
  std::string sums, versions;
  for (const std::string& name : names) {
    const IndexComponent& ic = index.components.at(name);
    for (const std::string& v : NewestFirst(ic)) {
      // Written before the check for files, so a version with null files is listed here but adds
      // nothing to SHA256SUMS.
      versions += fmt::format("{}:{}\n", name, v);
      const IndexVersion& iv = ic.versions.at(v);
      if (!iv.files) continue;
      // Digest, two spaces and a path relative to dest: the form that sha256sum -c reads when
      // started in dest.
      for (const IndexFile& f : *iv.files) sums += fmt::format("{}  {}\n", f.sha256, f.path);
    }
  }
  TRY(writeAtomic(dest + "/SHA256SUMS", sums));
  TRY(writeAtomic(dest + "/versions.txt", versions));
  TRY(writeAtomic(dest + "/index.html", indexHTML(index, names)));
  return Ok();
}

// Removes versions beyond the newest keep, from disk and from ic, and returns them newest first.
// With keep 2 and versions 2.4.11, 2.4.10 and 2.4.9, the loop starts at index 2 and removes only
// 2.4.9. A keep of zero or less counts as 2.
std::vector<std::string> Syncer::prune(IndexComponent& ic, const Component& c) {
  const size_t keep = c.keep > 0 ? static_cast<size_t>(c.keep) : 2;
  std::vector<std::string> removed;
  const std::vector<std::string> order = NewestFirst(ic);
  for (size_t i = keep; i < order.size(); ++i) {
    const std::string& v = order[i];
    // Only a version that passed its pattern may name a directory.
    if (!MatchVersion(v)) {
      logf(fmt::format("{:<24} prune {}: refusing odd version string {}", c.name, v, Quote(v)));
      continue;
    }
    std::error_code ec;
    // With ec given, a failed removal is reported instead of thrown. A directory that is already
    // gone is no error, so its index entry is still dropped.
    std::filesystem::remove_all(Dest + "/" + c.name + "/" + v, ec);
    if (ec) {
      logf(fmt::format("{:<24} prune {}: {}", c.name, v,
                       PathError("remove", Dest + "/" + c.name + "/" + v, ec.value()).message()));
      continue;
    }
    // Erased only once the directory is gone; after a failed removal the entry stays and a later
    // prune tries again.
    ic.versions.erase(v);
    removed.push_back(v);
  }
  return removed;
}

// Fills in only what the caller left unset. A MinFree of 0 counts as unset, so it cannot be used
// to ask for no minimum.
void Syncer::Defaults() {
  if (!client) client = NewCurlClient(std::chrono::minutes(30), AllowedURL);
  if (MinFree == 0) MinFree = 536870912;
}

// Failures of the destination, the index or the catalogue end up in out.error. A component's
// failure goes into its own ComponentRun and the error count, and the loop moves on.
Syncer::Outcome Syncer::Run(Context& ctx) {
  Defaults();
  {
    // Forgets the previous run, so a host that was rate limited then may be asked again by the
    // same Syncer.
    std::lock_guard<std::mutex> lock(mu_);
    limited_.clear();
    last_req_.clear();
    report_ = Report{};
  }
  report_.started = now();
  report_.dry_run = DryRun;
  Outcome out;
  if (auto r = MkdirAll(Dest, 0755); !r) {
    out.error = r.error();
    return out;
  }
  // Stopping on an unreadable index keeps writeCatalogue from replacing it with one that has lost
  // its versions.
  auto idx = readIndex(Dest);
  if (!idx) {
    out.error = idx.error();
    return out;
  }
  Index index = std::move(*idx);
  index.source = "upstream";
  std::map<std::string, std::string> found;
  auto add = [&](ComponentRun run) {
    if (!report_.components) report_.components.emplace();
    report_.components->push_back(std::move(run));
  };
  for (const Component& c : manifest.components) {
    if (Only && !Only->count(c.name)) continue;
    ComponentRun run;
    run.name = c.name;
    auto have = index.components.find(c.name);
    // Taken before the fetch below can change latest, so the report shows what the mirror held at
    // the start.
    if (have != index.components.end()) run.mirrored = have->second.latest;
    if (c.large && !Large) {
      run.skipped = "large (use --large)";
      add(std::move(run));
      continue;
    }
    auto d = discover(ctx, found, c);
    if (!d) {
      run.error = d.error().message();
      ++report_.errors;
      logf(fmt::format("{:<24} discover: {}", c.name, run.error));
      add(std::move(run));
      continue;
    }
    const auto& [version, published] = *d;
    // Recorded before the fetch and in dry runs too, so a later component that follows this one
    // gets the version even if this download fails.
    found[c.name] = version;
    run.latest = version;
    run.is_new = have == index.components.end() || !have->second.versions.count(version);
    if (!run.is_new) {
      logf(fmt::format("{:<24} {} (mirrored)", c.name, version));
    } else if (DryRun) {
      logf(fmt::format("{:<24} {} (new; dry run)", c.name, version));
    } else if (auto rec = fetchVersion(ctx, version, published, c); !rec) {
      run.error = rec.error().message();
      ++report_.errors;
      logf(fmt::format("{:<24} {}: {}", c.name, version, run.error));
    } else {
      IndexComponent& ic = index.components[c.name];
      ic.group = c.group;
      const size_t files = rec->files ? rec->files->size() : 0;
      if (rec->files)
        for (const IndexFile& f : *rec->files) run.fetched.push_back(f.name);
      // The new version goes in before prune so that it is counted against keep. Moving rec
      // empties it, which is why the names and the count were taken first.
      ic.versions[version] = std::move(*rec);
      run.removed = prune(ic, c);
      std::vector<std::string> left;
      for (const auto& [v, _] : ic.versions) left.push_back(v);
      // Chosen from what pruning left, since the version just fetched need not be the highest.
      ic.latest = newest(left);
      logf(fmt::format("{:<24} {} fetched ({} files)", c.name, version, files));
    }
    add(std::move(run));
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [host, note] : limited_) report_.rate_limits.push_back(note);
  }
  std::stable_sort(report_.rate_limits.begin(), report_.rate_limits.end(),
                   [](const RateLimitNote& a, const RateLimitNote& b) { return a.host < b.host; });
  report_.finished = now();
  out.report = report_;
  // A dry run has its full report by now and leaves before any file is written.
  if (DryRun) return out;
  index.generated = now();
  if (auto w = writeCatalogue(Dest, index); !w) {
    out.error = w.error();
    return out;
  }
  if (auto w = writeAtomic(Dest + "/report.json", EncodeReport(report_)); !w) out.error = w.error();
  return out;
}

}  // namespace zorvik::repo
