/*
 * Reads the flat files of a mail directory and turns them into mailbox rows, hashes and disk
 * sizes. A listing goes from the checked directory path to the quota map, then line by line
 * through passwd, where each parsed line picks up its quota, limit and Maildir size before the
 * rows are sorted. The disk measurements share one descriptor-based walk, which carries a running
 * visit count and sum through its recursion. No state is kept between calls, so each call sees the
 * files as they are at that moment.
 */
#include "internal/mail/mailfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/email.h"
#include "internal/da/homeread.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/platform/beneath.h"

namespace zorvik::mail {
namespace {

// Longest passwd line the listing reads; a longer one ends the listing.
constexpr size_t kMaxPasswdLine = 64 << 10;
// Entries one disk measurement examines at most.
constexpr int64_t kMaxSizeVisits = 200000;

// The walk of dirSize below the open directory `fd` (consumed).
void SizeWalk(int fd, int64_t max_visits, int64_t& visits, int64_t& sum) {
  // On success the stream owns `fd` and closedir releases it; on failure the descriptor is still
  // ours to close.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  // `visits` is shared by the whole recursion, so reaching the bound in a deep folder also ends
  // the loops of its parents.
  while (visits < max_visits) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A link is examined as itself: it uses up a visit but is neither a file nor a directory, so
    // its target is not added. An entry that cannot be examined uses no visit.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++visits;
    if (S_ISREG(st.st_mode)) {
      sum += st.st_size;
    } else if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the directory was replaced by a link after fstatat
      // looked at it.
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) SizeWalk(sub, max_visits, visits, sum);
    }
  }
  ::closedir(d);
}

// dirSize of the entry opened as `fd` (O_PATH or readable), consumed.
int64_t SizeOfOpen(platform::UniqueFd fd, int64_t max_visits = kMaxSizeVisits) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return st.st_size;
  if (!S_ISDIR(st.st_mode)) return 0;
  // Reopen readable: an O_PATH descriptor cannot be listed.
  int dir = ::openat(fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  // The top directory is the first visit, so a bound of 6 leaves room for five entries below it.
  int64_t visits = 1, sum = 0;
  SizeWalk(dir, max_visits, visits, sum);
  return sum;
}

}  // namespace

std::string emailLine::String() const {
  return fmt::format("{}:{}:{}:{}::{}:{}:{}", name, hash, uid, gid, home, shell, extra);
}

// Example: "a:h:1:2::/h:/bin/false:x=*:bytes=5M" splits into nine fields, and fields 7 and 8 are
// joined again to "x=*:bytes=5M". In a line of exactly seven fields the last one is `extra` and
// `shell` stays empty.
std::optional<emailLine> parseEmailLine(std::string_view line) {
  std::vector<std::string> f = Split(line, ":");
  if (f.size() < 7) return std::nullopt;
  emailLine e;
  e.name = f[0];
  e.hash = f[1];
  e.uid = ParseInt64(f[2]).value_or(0);
  e.gid = ParseInt64(f[3]).value_or(0);
  e.home = f[5];
  if (f.size() == 7) {
    e.extra = f[6];
  } else {
    e.shell = f[6];
    e.extra = Join(std::vector<std::string>(f.begin() + 7, f.end()), ":");
  }
  return e;
}

std::string quotaExtra(int64_t quota_mb) {
  return fmt::format("userdb_quota_rule=*:bytes={}M userdb_quota_storage_size={}M", quota_mb,
                     quota_mb);
}

bool ValidEmailName(std::string_view name) {
  return da::Matches(da::PatternId::kEmailName, name) && name.find("..") == std::string_view::npos;
}

// The domain is checked before it is joined, so "../etc" is refused and never becomes part of a
// path.
Result<std::string> vdir(std::string_view domain) {
  if (!da::ValidDomain(domain)) return Fail(Errorf("invalid domain {}", Quote(domain)));
  return da::CleanPath(da::JoinPath({da::MailRoot(), ToLower(domain)}));
}

// The home decides when names match: for alice, "/home/alice" is the system mailbox, while
// "/home/alice/imap/d/alice" is a virtual one.
bool isSystemMailbox(const emailLine& line, std::string_view user) {
  return line.name == user && line.home.find("/imap/") == std::string::npos;
}

int64_t countVirtualAccounts(std::string_view user, const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const std::string& l : lines) {
    auto e = parseEmailLine(l);
    if (e && !isSystemMailbox(*e, user)) ++n;
  }
  return n;
}

void to_json(nlohmann::ordered_json& j, const EmailAccount& a) {
  j = nlohmann::ordered_json{{"name", a.Name},
                             {"domain", a.Domain},
                             {"address", a.Address},
                             {"system", a.System},
                             {"home", a.Home},
                             {"quota_bytes", a.QuotaBytes},
                             {"usage_bytes", a.UsageBytes},
                             {"send_limit", a.SendLimit}};
}

int64_t dirSize(std::string_view path) { return internal::dirSizeBounded(path, kMaxSizeVisits); }

int64_t internal::dirSizeBounded(std::string_view path, int64_t max_visits) {
  if (max_visits < 1) return 0;
  // With O_PATH and O_NOFOLLOW a link at `path` itself opens as the link, which SizeOfOpen then
  // measures as 0.
  int fd = ::open(std::string(path).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  return SizeOfOpen(platform::UniqueFd(fd), max_visits);
}

int64_t dirSizeInHome(std::string_view user, std::string_view path) {
  auto fd = da::OpenInHome(user, path, O_PATH);
  if (!fd) return 0;
  // Measured with the account's rights: a folder it may not enter adds
  // nothing.
  auto identity = da::TakeAccountIdentity(user);
  if (!identity) return 0;
  return SizeOfOpen(std::move(*fd));
}

Result<std::vector<EmailAccount>> ListEmailAccounts(const da::Root&, const da::Account& account,
                                                    std::string_view domain, bool measure) {
  const std::string dir = TRY(vdir(domain));
  auto passwd = da::ReadWholeFile(da::JoinPath({dir, "passwd"}));
  std::vector<EmailAccount> out;
  if (!passwd) {
    if (passwd.error().Errno() == ENOENT) return out;
    return Fail(passwd.error());
  }

  std::map<std::string, int64_t, std::less<>> quotas;
  if (auto q = da::ReadWholeFile(da::JoinPath({dir, "quota"}))) {
    for (std::string_view line : Split(*q, "\n")) {
      Cut c = CutString(line, ":");
      if (!c.found) continue;
      // A later line for the same name replaces an earlier one. Only the value is trimmed, so
      // "info :100" is stored under "info " and does not match the mailbox info.
      quotas[std::string(c.before)] = ParseInt64(TrimSpace(c.after)).value_or(0);
    }
  }

  std::string_view rest = *passwd;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    // Without a final line feed `nl` is npos, and substr then takes the whole remainder as the
    // last line.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.size() > kMaxPasswdLine) break;
    // Otherwise the carriage return would end up in the last field and in the stored `line`.
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto e = parseEmailLine(line);
    if (!e) continue;
    EmailAccount a;
    a.Name = e->name;
    a.Domain = std::string(domain);
    a.Address = e->name + "@" + std::string(domain);
    a.System = isSystemMailbox(*e, account.Username);
    a.Home = e->home;
    a.line = std::string(line);
    if (auto it = quotas.find(e->name); it != quotas.end()) a.QuotaBytes = it->second;
    // Names come from a root-owned file but are not checked here: only a
    // valid name is joined to a path.
    if (ValidEmailName(e->name)) {
      if (auto lim = da::ReadTrimmed(da::JoinPath({dir, "limit", e->name}))) {
        a.SendLimit = ParseInt64(*lim).value_or(-1);
      }
    }
    // Each mailbox is measured with a visit bound of its own.
    if (measure && !a.System) a.UsageBytes = dirSizeInHome(account.Username, e->home + "/Maildir");
    out.push_back(std::move(a));
  }
  // Rows equal in both System and Name have no defined order among themselves.
  std::sort(out.begin(), out.end(), [](const EmailAccount& x, const EmailAccount& y) {
    if (x.System != y.System) return x.System;
    return x.Name < y.Name;
  });
  return out;
}

std::optional<std::string> MailboxHash(std::string_view domain, std::string_view name) {
  if (!da::ValidDomain(domain)) return std::nullopt;
  auto lines = da::readLines(da::JoinPath({da::MailRoot(), domain, "passwd"}));
  if (!lines) return std::nullopt;
  // Cuts at the colons instead of using parseEmailLine, so a short line such as "sales:$6$s" still
  // yields its hash "$6$s".
  for (const std::string& l : *lines) {
    Cut a = CutString(l, ":");
    if (!a.found || a.before != name) continue;
    return std::string(CutString(a.after, ":").before);
  }
  return std::nullopt;
}

}  // namespace zorvik::mail
