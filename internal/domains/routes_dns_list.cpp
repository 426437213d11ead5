// GET /api/admin/dns: every zone file of the zone directory with the account
// that lists its domain; and the zone directory (namedDir). Both are
// declared in routes_dns.h with the other DNS routes.
//
// One call reads each account's domains.list once into a map and lists the
// zone directory once, taking each entry's status relative to the open
// directory; nothing is looked up per zone beyond that map.
#include "internal/domains/routes_dns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/result.h"
#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/root.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"

namespace zorvik::domains {
namespace {

using nlohmann::ordered_json;

// The lower-cased domain -> the account whose domains.list holds it; the
// later account in name order wins a domain listed twice. Unreadable lists
// count as empty, an unlistable users directory as no accounts.
std::unordered_map<std::string, std::string> OwnerTable(const da::Root& root) {
  std::unordered_map<std::string, std::string> owners;
  auto names = da::AllAccountNames(root);
  if (!names) return owners;
  for (const std::string& name : *names) {
    auto list = da::Domains(root, name);
    if (!list) continue;
    for (const std::string& d : *list) owners[ToLower(d)] = name;
  }
  return owners;
}

// RFC 3339 in UTC without fractions ("2024-03-05T14:03:22Z").
std::string UTCTime(const struct timespec& ts) {
  struct tm tm;
  if (::gmtime_r(&ts.tv_sec, &tm) == nullptr) return "";
  char buf[32];
  size_t n = ::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

struct ZoneEntry {
  std::string name;  // the file name
  unsigned char type;
};

}  // namespace

std::string namedDir(const httpapi::Server& s) {
  auto snap = s.Config();
  if (snap->cfg.Has("named_dir")) return snap->cfg.Get("named_dir");
  return s.os().NamedDir();
}

void handleAdminDNSList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request&) {
  const std::string dir = namedDir(s);
  const auto owners = OwnerTable(s.root());

  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    httpapi::writeError(w, 500, "internal", Error::FromErrno("open", dir, errno).message());
    return;
  }
  std::vector<ZoneEntry> entries;
  int read_err = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(d);
    if (e == nullptr) {
      read_err = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name.size() <= 3 || !name.ends_with(".db") || e->d_type == DT_DIR) continue;
    entries.push_back({std::string(name), e->d_type});
  }
  if (read_err != 0) {
    ::closedir(d);
    httpapi::writeError(w, 500, "internal",
                        Error::FromErrno("readdirent", dir, read_err).message());
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const ZoneEntry& a, const ZoneEntry& b) { return a.name < b.name; });

  ordered_json zones = ordered_json::array();
  const int dfd = ::dirfd(d);
  for (const ZoneEntry& e : entries) {
    const std::string_view domain = std::string_view(e.name).substr(0, e.name.size() - 3);
    if (!da::ValidDomain(domain)) continue;
    struct stat st;
    const bool have = ::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A file system that gives no entry types: the status tells.
    if (have && S_ISDIR(st.st_mode)) continue;
    ordered_json row = ordered_json::object();
    row["domain"] = domain;
    auto owner = owners.find(std::string(domain));
    row["owner"] = owner == owners.end() ? std::string() : owner->second;
    row["size"] = have ? static_cast<int64_t>(st.st_size) : 0;
    row["mtime"] = have ? UTCTime(st.st_mtim) : std::string();
    zones.push_back(std::move(row));
  }
  ::closedir(d);

  ordered_json out = ordered_json::object();
  out["zones"] = std::move(zones);
  out["named_dir"] = dir;
  httpapi::writeJSON(w, 200, out);
}

}  // namespace zorvik::domains
