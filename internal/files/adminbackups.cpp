/*
 * Reads DirectAdmin's backup settings and schedules, lists the archives of a folder, and builds
 * change sets that queue a backup or restore task or delete an archive. One name rule serves
 * listing, restoring and deleting, so a name that the listing returns is accepted by the other
 * two. The two task builders check owner and folder first, take their common keys from AdminTask,
 * add their own, number the selected items and enqueue the task. They only return the set; nothing
 * is carried out until the caller applies it.
 */
#include "internal/files/adminbackups.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/da/ips.h"
#include "internal/da/kv.h"

namespace zorvik::files {
namespace {

// Compiled once, on the first call, and shared afterwards. Its three groups are creator, account
// and extension, and ListBackupFiles depends on that order: "user.admin.bob.tar.gz" gives "admin",
// "bob" and ".gz", and a plain ".tar" gives an empty extension. No slash can match, so an accepted
// name cannot point outside its folder.
const RE2& ArchiveRule() {
  static const RE2 kRule(R"(^user\.([a-z0-9_]+)\.([a-z0-9_]+)\.tar(\.gz|\.zst|\.bz2)?$)");
  return kRule;
}

// The admin task with the keys both kinds share.
da::Task AdminTask(std::string_view action, std::string_view owner, std::string_view local_path) {
  // The list alternates key and value, so entries must be added in pairs.
  return da::NewTask(
      action, "multiple",
      {"owner", owner, "type", "admin", "when", "now", "where", "local", "local_path", local_path});
}

// A key of a schedule that must never be shown (the FTP password).
bool SecretKey(std::string_view key) {
  // Matching a part of the name errs towards hiding: "FTP_Password" is caught, and so is a
  // harmless key that merely contains "pass".
  const std::string lower = ToLower(key);
  return lower.find("pass") != std::string::npos || lower.find("secret") != std::string::npos;
}

}  // namespace

// Starting from an empty object discards whatever j held, and ordered_json keeps the keys in the
// order they are assigned.
void to_json(nlohmann::ordered_json& j, const BackupConf& c) {
  j = nlohmann::ordered_json::object();
  j["local_path"] = c.LocalPath;
  j["ftp_ip"] = c.FTPIP;
  j["ftp_port"] = c.FTPPort;
  j["ftp_path"] = c.FTPPath;
  j["ftp_username"] = c.FTPUsername;
  j["ftp_secure"] = c.FTPSecure;
  j["append_to_path"] = c.AppendToPath;
  j["local_ns"] = c.LocalNS;
  j["message"] = c.Message;
}

Result<BackupConf> LoadBackupConf(const da::Root& root) {
  // A missing file reads as no keys, so the fields fall to their defaults below. A file that
  // cannot be read returns its error from here.
  da::KV kv = TRY(da::ReadKVOptional(root.Admin("backup.conf")));
  BackupConf c;
  c.LocalPath = kv.Get("local_path");
  c.FTPIP = kv.Get("ftp_ip");
  c.FTPPort = kv.GetDefault("ftp_port", "21");
  c.FTPPath = kv.Get("ftp_path");
  c.FTPUsername = kv.Get("ftp_username");
  c.FTPSecure = kv.Get("ftp_secure");
  c.AppendToPath = kv.Get("append_to_path");
  c.LocalNS = kv.Bool("local_ns");
  c.Message = kv.Bool("message");
  return c;
}

void to_json(nlohmann::ordered_json& j, const BackupCron& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.ID;
  j["minute"] = c.Minute;
  j["hour"] = c.Hour;
  j["dayofmonth"] = c.DayOfMon;
  j["month"] = c.Month;
  j["dayofweek"] = c.DayOfWeek;
  j["where"] = c.Where;
  j["local_path"] = c.LocalPath;
  j["who"] = c.Who;
  j["users"] = c.Users;
  // Set before the loop so that a schedule without parameters still shows an empty object instead
  // of lacking the key.
  j["params"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : c.Params) j["params"][k] = v;
}

Result<std::vector<BackupCron>> BackupCrons(const da::Root& root) {
  da::RecordList list = TRY(da::ReadRecordList(root.Admin("backup_crons.list")));
  std::vector<BackupCron> out;
  out.reserve(list.Names.size());
  // Walking Names keeps the file's order. Each name must have an entry in Records, as at() throws
  // otherwise.
  for (const std::string& name : list.Names) {
    const da::Record& rec = list.Records.at(name);
    BackupCron c;
    c.ID = name;
    c.Minute = da::RecordValue(rec, "minute");
    c.Hour = da::RecordValue(rec, "hour");
    c.DayOfMon = da::RecordValue(rec, "dayofmonth");
    c.Month = da::RecordValue(rec, "month");
    c.DayOfWeek = da::RecordValue(rec, "dayofweek");
    c.Where = da::RecordValue(rec, "where");
    c.LocalPath = da::RecordValue(rec, "local_path");
    c.Who = da::RecordValue(rec, "who");
    // This loop visits all keys of the record, so those copied into fields above, such as "minute"
    // and "who", appear in Params as well.
    for (const auto& [key, values] : rec) {
      // A key may hold no values, and front() on an empty list is undefined.
      const std::string first = values.empty() ? "" : values.front();
      if (key.starts_with("select")) {
        c.Users.push_back(first);
      } else if (!SecretKey(key)) {
        c.Params[key] = first;
      }
    }
    // The numbers of the "select" keys are dropped, so sorting by value gives a stable order
    // whatever numbering the record used.
    std::sort(c.Users.begin(), c.Users.end());
    out.push_back(std::move(c));
  }
  return out;
}

void to_json(nlohmann::ordered_json& j, const AdminBackupFile& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.Name;
  j["creator"] = f.Creator;
  j["user"] = f.User;
  j["size"] = f.Size;
  // Seconds and nanoseconds are added first and then cast, because the system clock may tick more
  // coarsely than a nanosecond and would not convert implicitly. For example, 10 s and 500000000
  // ns give 10.5 s.
  auto t = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(f.ModTime.tv_sec) + std::chrono::nanoseconds(f.ModTime.tv_nsec)));
  j["mtime"] = FormatRFC3339Nano(t);
}

bool ValidAdminBackupName(std::string_view name) { return RE2::FullMatch(name, ArchiveRule()); }

// The test for ".." is on the text, not on path parts, so "/a..b" is refused too, while "/" alone
// passes.
bool ValidBackupFolder(std::string_view dir) {
  return !dir.empty() && dir.front() == '/' && dir.find("..") == std::string_view::npos;
}

Result<std::vector<AdminBackupFile>> ListBackupFiles(const std::string& dir) {
  std::vector<AdminBackupFile> out;
  // O_DIRECTORY makes a path that names a regular file fail here instead of being opened.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return Fail(PathError("open", dir, errno));
  }
  // On success the stream owns fd, and closedir closes it. On failure fd still belongs to this
  // function and is closed by hand.
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return Fail(PathError("open", dir, e));
  }
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    std::string creator, user, ext;
    if (!RE2::FullMatch(name, ArchiveRule(), &creator, &user, &ext)) continue;
    struct stat st;
    // Looking the name up through fd stays within the opened folder even if its path is renamed
    // meanwhile. A link is not followed, so its own size and time are reported.
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    out.push_back({name, creator, user, static_cast<int64_t>(st.st_size), st.st_mtim});
    errno = 0;
  }
  const int read_err = errno;
  ::closedir(d);
  if (read_err != 0) return Fail(PathError("readdir", dir, read_err));
  // Nanoseconds decide only between equal seconds. Archives with identical times come in no
  // particular order, since std::sort is not stable.
  std::sort(out.begin(), out.end(), [](const AdminBackupFile& a, const AdminBackupFile& b) {
    if (a.ModTime.tv_sec != b.ModTime.tv_sec) return a.ModTime.tv_sec > b.ModTime.tv_sec;
    return a.ModTime.tv_nsec > b.ModTime.tv_nsec;
  });
  return out;
}

Result<da::ChangeSet> BackupNowTask(std::string_view owner, std::string_view local_path,
                                    const std::vector<std::string>& users) {
  if (!da::ValidUsername(owner)) return Fail(Error("invalid owner"));
  if (!ValidBackupFolder(local_path)) return Fail(Error("invalid local path"));
  da::Task task = AdminTask("backup", owner, local_path);
  task.Values["append_to_path"] = {"nothing"};
  task.Values["email_data_aware"] = {"yes"};
  task.Values["database_data_aware"] = {"yes"};
  task.Values["trash_aware"] = {"yes"};
  // An empty list means all accounts, and then no "select" key is written. A caller whose
  // selection came out empty would therefore start a backup of everything.
  task.Values["who"] = {users.empty() ? "all" : "selected"};
  // Users "bob" and "carol" become select0 and select1, the key prefix that BackupCrons reads back
  // from schedules. One invalid name abandons the whole task before anything is enqueued.
  for (size_t i = 0; i < users.size(); i++) {
    if (!da::ValidUsername(users[i])) return Fail(Errorf("invalid username {}", Quote(users[i])));
    task.Values["select" + std::to_string(i)] = {users[i]};
  }
  da::ChangeSet set;
  set.Title = "Start admin backup";
  TRY(set.Enqueue(std::move(task)));
  return set;
}

Result<da::ChangeSet> RestoreTask(std::string_view owner, std::string_view local_path,
                                  const std::vector<std::string>& files, std::string_view ip_choice,
                                  std::string_view ip) {
  if (!da::ValidUsername(owner)) return Fail(Error("invalid owner"));
  if (!ValidBackupFolder(local_path)) return Fail(Error("invalid local path"));
  if (files.empty()) return Fail(Error("choose at least one backup file"));
  da::Task task = AdminTask("restore", owner, local_path);
  // An empty choice is stored as "file". The ip argument is then neither checked nor passed on.
  if (ip_choice.empty() || ip_choice == "file") {
    task.Values["ip_choice"] = {"file"};
  } else if (ip_choice == "select") {
    if (!da::ValidIP(ip)) return Fail(Error("invalid ip"));
    task.Values["ip_choice"] = {"select"};
    task.Values["ip"] = {std::string(ip)};
  } else {
    return Fail(Error("invalid ip choice"));
  }
  for (size_t i = 0; i < files.size(); i++) {
    // Only bare archive names are accepted; the folder travels separately in local_path.
    if (!ValidAdminBackupName(files[i])) {
      return Fail(Errorf("invalid backup file name {}", Quote(files[i])));
    }
    task.Values["select" + std::to_string(i)] = {files[i]};
  }
  da::ChangeSet set;
  set.Title = fmt::format("Restore {} backup(s)", files.size());
  TRY(set.Enqueue(std::move(task)));
  return set;
}

Result<da::ChangeSet> DeleteBackupFile(std::string_view dir, std::string_view file) {
  // The folder check also guarantees that the path below is not empty, which back() needs.
  if (!ValidAdminBackupName(file) || !ValidBackupFolder(dir)) {
    return Fail(Error("invalid backup file"));
  }
  std::string path(dir);
  // Both "/backup" and "/backup/" lead to "/backup/user.admin.bob.tar".
  if (path.back() != '/') path += '/';
  path += file;
  da::ChangeSet set;
  set.Title = "Delete backup " + std::string(file);
  set.DeleteFileNoBackup(std::move(path), "remove archive");
  return set;
}

}  // namespace zorvik::files
