/*
 * Turns an account name and an archive name into checked paths, lists and opens the archives
 * behind them, and builds the change sets for backup, restore and delete. SiteBackupPath is the
 * gate for a single archive: OpenArchive calls it first, and download, restore and delete go
 * through OpenArchive. Listing takes its own route, through OpenBackupsDir and a directory scan
 * with the same name rule. No state is shared between calls except the fixed item list and the
 * compiled name pattern.
 */
#include "internal/files/sitebackup.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/homeread.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"

namespace zorvik::files {
namespace {

// The first character must be a letter or digit and a slash is never allowed, so a matching name
// can be neither hidden, nor "..", nor reach another folder. The longest match has 209 characters:
// 1 + 200, then ".tar.zst". The pattern is compiled once, on first use.
bool ValidArchiveName(std::string_view name) {
  static const RE2 re(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,200}\.tar(\.gz|\.zst|\.xz)?$)");
  return RE2::FullMatch(name, re);
}

// What a lookup below the home that is refused or finds nothing means here:
// the object is not there.
bool Missing(const Error& e) {
  int n = e.Errno();
  // ENOTDIR covers a plain file standing where a folder is expected. Other errors, such as a
  // denied permission, are not taken for absence, and the callers pass them on.
  return n == ENOENT || n == ENOTDIR || platform::IsBeneathRefusal(e);
}

// The backups folder opened for reading as the account; nullopt when it is
// missing or a link (or the home is missing).
Result<std::optional<platform::UniqueFd>> OpenBackupsDir(std::string_view user) {
  auto dir = da::OpenInHome(user, backupsDir(user), O_RDONLY | O_DIRECTORY);
  if (!dir) {
    // An empty optional is a success, so the caller can tell "no folder" from a real failure to
    // open it.
    if (Missing(dir.error())) return std::optional<platform::UniqueFd>();
    return Fail(dir.error());
  }
  return std::optional<platform::UniqueFd>(std::move(*dir));
}

// Checks and numbers the items in one pass: {"domain", "email"} gives select0=domain and
// select1=email. Duplicates keep their own numbers. An empty list succeeds and adds nothing, so a
// caller that needs an item must check first. On an unknown item the task is left half filled; the
// callers then return the error and drop it.
Result<void> AddItems(da::Task& task, const std::vector<std::string>& items,
                      std::string_view what) {
  const auto& known = SiteBackupItems();
  for (size_t i = 0; i < items.size(); ++i) {
    if (std::find(known.begin(), known.end(), items[i]) == known.end()) {
      return Fail(Errorf("unknown {} item {}", what, Quote(items[i])));
    }
    task.Values["select" + std::to_string(i)] = {items[i]};
  }
  return Ok();
}

// Worked example: 500 ns becomes "000000500", then ".0000005" once the trailing zeros are gone. An
// offset of -12600 seconds gives "-03:30"; the sign is taken before the value is made positive, so
// that division and remainder work on a positive number.
std::string RFC3339Local(const struct timespec& t) {
  struct tm local = {};
  time_t secs = t.tv_sec;
  localtime_r(&secs, &local);
  char buf[64];
  strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = buf;
  if (t.tv_nsec != 0) {
    std::string frac = fmt::format("{:09d}", t.tv_nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = local.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

// The time is turned into text here, not when the folder is listed, so the zone in force at this
// moment decides the offset.
void to_json(nlohmann::ordered_json& j, const BackupFile& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.Name;
  j["size"] = f.Size;
  j["time"] = RFC3339Local(f.Time);
}

const std::vector<std::string>& SiteBackupItems() {
  // Allocated once and never freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit.
  static const auto* items = new std::vector<std::string>{
      "domain",      "subdomain",     "email",         "email_data", "emailsettings",
      "forwarder",   "autoresponder", "vacation",      "list",       "ftp",
      "ftpsettings", "database",      "database_data", "trash"};
  return *items;
}

// Checks nothing itself: callers must validate the account name, as SiteBackupPath and
// ListSiteBackups do before using it.
std::string backupsDir(std::string_view user) {
  return da::JoinPath({da::HomeRoot(), user, "backups"});
}

Result<std::string> SiteBackupPath(std::string_view user, std::string_view name) {
  if (!da::ValidUsername(user) || !ValidArchiveName(name)) {
    return Fail(Error("invalid backup name"));
  }
  return da::JoinPath({backupsDir(user), name});
}

Result<std::vector<BackupFile>> ListSiteBackups(const da::Account& account) {
  std::vector<BackupFile> out;
  // An invalid account name gives an empty list here, whereas SiteBackupPath reports it as an
  // error.
  if (!da::ValidUsername(account.Username)) return out;
  auto opened = TRY(OpenBackupsDir(account.Username));
  if (!opened) return out;
  // The folder is listed as the account would list it.
  platform::AccountIdentity identity = TRY(da::TakeAccountIdentity(account.Username));
  // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
  // the original to its owner, so neither is closed twice.
  int fd = ::dup(opened->get());
  if (fd < 0) return Fail(PathError("dup", backupsDir(account.Username), errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    return Fail(PathError("opendir", backupsDir(account.Username), err));
  }
  errno = 0;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    // This also drops "." and "..", which do not start with a letter or digit.
    if (!ValidArchiveName(name)) continue;
    struct stat st;
    // The entry itself: a link shows with its own size and time.
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links and FIFOs stay in the list although OpenArchive refuses them, so a listed name is no
    // promise that it can be opened.
    if (S_ISDIR(st.st_mode)) continue;
    out.push_back({std::string(name), static_cast<int64_t>(st.st_size), st.st_mtim});
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return Fail(PathError("readdir", backupsDir(account.Username), err));
  // Seconds decide first and nanoseconds break the tie. Archives with the very same time come in
  // no fixed order.
  std::sort(out.begin(), out.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.Time.tv_sec != b.Time.tv_sec) return a.Time.tv_sec > b.Time.tv_sec;
    return a.Time.tv_nsec > b.Time.tv_nsec;
  });
  return out;
}

namespace {

// The archive opened with `flags` as the account (da::OpenInHome), when it is
// a regular file.
Result<platform::UniqueFd> OpenArchive(std::string_view user, std::string_view name, int flags) {
  const std::string path = TRY(SiteBackupPath(user, name));
  auto f = da::OpenInHome(user, path, flags);
  if (!f) {
    if (Missing(f.error())) return Fail(kNotFound);
    return Fail(f.error());
  }
  struct stat st;
  // The type is read from the open descriptor, not from the path, so the object checked is the one
  // handed back even if the entry is replaced meanwhile.
  if (::fstat(f->get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(kNotFound);
  return std::move(*f);
}

}  // namespace

Result<platform::UniqueFd> OpenSiteBackup(std::string_view user, std::string_view name) {
  // O_NONBLOCK: a FIFO named like an archive must not hang the open.
  platform::UniqueFd f = TRY(OpenArchive(user, name, O_RDONLY | O_NONBLOCK));
  // Reads of the archive block as usual.
  int flags = ::fcntl(f.get(), F_GETFL);
  // Skipped when the flags could not be read: masking the -1 of a failed call would set nearly
  // every flag.
  if (flags >= 0) ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK);
  return f;
}

Result<da::ChangeSet> CreateSiteBackup(const da::Account& account,
                                       const std::vector<std::string>& items) {
  if (items.empty()) return Fail(Error("choose at least one item to back up"));
  // The list holds alternating keys and values: type=sitebackup, value=the account name.
  da::Task task = da::NewTask("backup", "", {"type", "sitebackup", "value", account.Username});
  TRY(AddItems(task, items, "backup"));
  da::ChangeSet set;
  set.Title = "Create site backup for " + account.Username;
  TRY(set.Enqueue(std::move(task)));
  return set;
}

Result<da::ChangeSet> RestoreSiteBackup(const da::Account& account, std::string_view name,
                                        const std::vector<std::string>& items) {
  // Opened only as a check, with the descriptor dropped at once. It needs read access, unlike the
  // delete, and it runs before the items are looked at, so a missing archive is reported ahead of
  // an unknown item.
  TRY(OpenSiteBackup(account.Username, name));
  da::Task task =
      da::NewTask("restore", "", {"type", "sitebackup", "value", account.Username, "file", name});
  TRY(AddItems(task, items, "restore"));
  da::ChangeSet set;
  set.Title = "Restore " + std::string(name) + " for " + account.Username;
  TRY(set.Enqueue(std::move(task)));
  return set;
}

Result<da::ChangeSet> DeleteSiteBackup(const da::Account& account, std::string_view name) {
  // Computed first because the change set needs the path itself; OpenArchive returns just a
  // descriptor.
  std::string path = TRY(SiteBackupPath(account.Username, name));
  // Removing an entry of its own folder is the account's right, readable or
  // not: only its presence is checked.
  TRY(OpenArchive(account.Username, name, O_PATH));
  da::ChangeSet set;
  set.Title = "Delete backup " + std::string(name);
  set.DeleteFileNoBackup(std::move(path), "backup archive");
  return set;
}

}  // namespace zorvik::files
