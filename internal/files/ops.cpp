/*
 * Plans file operations on an account's home as commands run under that account. Each builder
 * resolves the paths it is given through UserFS, refuses those it must not touch, and adds
 * commands through RunAs; nothing is changed while planning. The first error ends the call, so a
 * caller gets either a set for all the paths or none. Items to be deleted or moved are looked up
 * with ResolveLink, other paths with Resolve. The absolute form of a path goes to the commands,
 * the relative one to titles and messages.
 */
#include "internal/files/ops.h"

#include <fmt/format.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/paths.h"
#include "internal/files/userfs_internal.h"

namespace zorvik::files {

using internal::BaseName;
using internal::DirName;

namespace {

// The trash path arrives as $0 instead of being pasted into the script, so spaces or quotes in it
// are not parsed by the shell. The second pattern picks up dot names without matching "." or "..".
// The closing true makes the command succeed whatever rm returns.
constexpr const char* kEmptyTrashScript =
    "rm -rf --one-file-system -- \"$0\"/* \"$0\"/.[!.]* 2>/dev/null; true";

void RunAs(da::ChangeSet& set, const UserFS& fs, std::string why, std::string_view tool,
           const std::vector<std::string>& args) {
  set.Run(std::move(why), da::RunuserBin(), asUser(fs, tool, args));
}

// The destination `dir` must not hold `name` already.
Result<void> FreeIn(const UserFS& fs, const Resolved& dir, const std::string& name) {
  // This looks at the state while planning. The callers also pass -n to cp or mv, so a file that
  // appears under the name before the command runs is not overwritten.
  std::string abs = dir.abs + "/" + name;
  if (fs.Exists(abs)) {
    // At the root rel is already "/", and joining it the usual way would give "//name".
    std::string rel = dir.rel == "/" ? "/" + name : dir.rel + "/" + name;
    return Fail(Errorf("{} already exists", rel));
  }
  return Ok();
}

}  // namespace

// Each argument stays a separate element, so paths are not split or expanded unless the tool
// itself is a shell. The tool must follow the assignments, since env takes the first other word as
// its command.
std::vector<std::string> asUser(const UserFS& fs, std::string_view tool,
                                const std::vector<std::string>& args) {
  std::vector<std::string> out = {"-u",
                                  fs.User,
                                  "--",
                                  "/usr/bin/env",
                                  "-i",
                                  "HOME=" + fs.Home,
                                  "USER=" + fs.User,
                                  "LOGNAME=" + fs.User,
                                  "PATH=/usr/bin:/bin",
                                  "LANG=C.UTF-8",
                                  std::string(tool)};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// In UTC and fixed width, so names sort in time order; the epoch gives "19700101T000000Z". Two
// calls within one second get the same stamp, which Trash has to allow for.
std::string TrashStamp(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm u = {};
  gmtime_r(&secs, &u);
  char buf[32];
  strftime(buf, sizeof(buf), "%Y%m%dT%H%M%SZ", &u);
  return buf;
}

Result<da::ChangeSet> Remove(const UserFS& fs, const std::vector<std::string>& paths) {
  da::ChangeSet set;
  set.Title = fmt::format("Delete {} item(s)", paths.size());
  for (const std::string& p : paths) {
    Resolved r = TRY(fs.ResolveLink(p));
    if (r.rel == "/" || r.abs == fs.Home) return Fail(Errorf("cannot delete the home directory"));
    // rm -f says nothing about a missing path, so this check is what reports one to the caller.
    if (auto e = fs.Exists(r.abs); !e) return Fail(Wrapf(e.error(), "{}", r.rel));
    // --one-file-system keeps the recursive delete from descending into anything mounted below the
    // item.
    RunAs(set, fs, "delete " + r.rel, "/bin/rm", {"-rf", "--one-file-system", "--", r.abs});
  }
  return set;
}

Result<da::ChangeSet> Trash(const UserFS& fs, const std::vector<std::string>& paths,
                            std::chrono::system_clock::time_point now) {
  da::ChangeSet set;
  set.Title = fmt::format("Move {} item(s) to trash", paths.size());
  std::string folder = fs.Home + "/.trash/" + TrashStamp(now);
  // Added before the moves, because mv needs the folder to exist.
  RunAs(set, fs, "create trash folder", "/bin/mkdir", {"-p", folder});
  std::set<std::string> taken;
  for (const std::string& p : paths) {
    Resolved r = TRY(fs.ResolveLink(p));
    // The trash cannot go into a folder below itself, so it and its contents are refused, along
    // with the home.
    if (r.rel == "/" || r.rel.starts_with("/.trash") || r.abs == fs.Home ||
        r.abs.starts_with(fs.Home + "/.trash")) {
      return Fail(Errorf("cannot trash that path"));
    }
    // Items of this call, or of an earlier call in the same second, that
    // share a name get a numbered suffix: the trash keeps every item.
    std::string base = BaseName(r.abs);
    std::string name = base;
    // taken covers names planned in this call, which are not on disk yet; Exists covers those
    // already in the folder. Three items called a.txt become a.txt, a.txt.1 and a.txt.2.
    for (int n = 1; taken.count(name) > 0 || fs.Exists(folder + "/" + name); ++n) {
      name = base + "." + std::to_string(n);
    }
    taken.insert(name);
    RunAs(set, fs, "trash " + r.rel, "/bin/mv", {"--", r.abs, folder + "/" + name});
  }
  return set;
}

Result<da::ChangeSet> RestoreTrash(const UserFS& fs, std::string_view item, std::string_view to) {
  Resolved it = TRY(fs.ResolveLink(item));
  // The prefix is 8 characters long and ends in a slash, so the trash folder itself does not pass
  // as an item.
  if (it.rel.size() < 8 || !it.rel.starts_with("/.trash/")) {
    return Fail(Errorf("not a trash item"));
  }
  Resolved dest = TRY(fs.Resolve(to));
  // The name is the one in the trash, so an item stored as a.txt.1 comes back as a.txt.1.
  std::string name = BaseName(it.abs);
  TRY(FreeIn(fs, dest, name));
  da::ChangeSet set;
  set.Title = "Restore " + BaseName(it.rel) + " to " + dest.rel;
  RunAs(set, fs, "restore", "/bin/mv", {"-n", "--", it.abs, dest.abs + "/" + name});
  return set;
}

// No path is resolved, so planning has no error to report and the set is returned directly.
da::ChangeSet EmptyTrash(const UserFS& fs) {
  da::ChangeSet set;
  set.Title = "Empty trash";
  RunAs(set, fs, "empty trash", "/bin/sh", {"-c", kEmptyTrashScript, fs.Home + "/.trash"});
  return set;
}

Result<da::ChangeSet> Copy(const UserFS& fs, const std::vector<std::string>& paths,
                           std::string_view to) {
  Resolved dest = TRY(fs.Resolve(to));
  da::ChangeSet set;
  set.Title = fmt::format("Copy {} item(s) to {}", paths.size(), dest.rel);
  for (const std::string& p : paths) {
    Resolved r = TRY(fs.Resolve(p));
    if (r.rel == "/" || r.abs == fs.Home) return Fail(Errorf("cannot copy the home directory"));
    TRY(FreeIn(fs, dest, BaseName(r.abs)));
    // The trailing slash makes cp fail when the destination is not a directory, instead of
    // creating a file of that name. -a keeps modes, times and links.
    RunAs(set, fs, "copy " + r.rel, "/bin/cp", {"-a", "-n", "--", r.abs, dest.abs + "/"});
  }
  return set;
}

Result<da::ChangeSet> Move(const UserFS& fs, const std::vector<std::string>& paths,
                           std::string_view to) {
  Resolved dest = TRY(fs.Resolve(to));
  da::ChangeSet set;
  set.Title = fmt::format("Move {} item(s) to {}", paths.size(), dest.rel);
  for (const std::string& p : paths) {
    // Unlike Copy, the source goes through ResolveLink, as it does for deleting and trashing.
    Resolved r = TRY(fs.ResolveLink(p));
    if (r.rel == "/" || r.abs == fs.Home) return Fail(Errorf("cannot move the home directory"));
    TRY(FreeIn(fs, dest, BaseName(r.abs)));
    RunAs(set, fs, "move " + r.rel, "/bin/mv", {"-n", "--", r.abs, dest.abs + "/"});
  }
  return set;
}

Result<da::ChangeSet> Chmod(const UserFS& fs, const std::vector<std::string>& paths,
                            std::string_view mode, bool recursive) {
  // Twelve octal digits take 36 bits, so the sum cannot overflow a 64-bit unsigned long. Extra
  // leading zeros are accepted: "000644" is the same as "644".
  bool ok = !mode.empty() && mode.size() <= 12;
  unsigned long value = 0;
  for (char c : mode) {
    if (c < '0' || c > '7') {
      ok = false;
      break;
    }
    value = value * 8 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || value > 07777) return Fail(Errorf("invalid mode {}", Quote(mode)));
  // The sticky bit is not in this mask: "1777" passes, "4755" and "2755" do not.
  if ((value & 06000) != 0) return Fail(Errorf("setuid/setgid bits are not allowed"));
  // Padded to four digits, so "644" appears as "0644" in the title and the command.
  std::string text = fmt::format("{:04o}", value);
  da::ChangeSet set;
  set.Title = "Change permissions to " + text;
  for (const std::string& p : paths) {
    Resolved r = TRY(fs.Resolve(p));
    std::vector<std::string> args;
    if (recursive) args.push_back("-R");
    args.insert(args.end(), {text, "--", r.abs});
    RunAs(set, fs, "chmod " + r.rel, "/bin/chmod", args);
  }
  return set;
}

Result<da::ChangeSet> CreateArchive(const UserFS& fs, const std::vector<std::string>& paths,
                                    std::string_view archive, std::string_view format) {
  Resolved arc = TRY(fs.Resolve(archive));
  if (fs.Exists(arc.abs)) return Fail(Errorf("{} already exists", arc.rel));
  std::string common;
  std::vector<std::string> names;
  for (size_t i = 0; i < paths.size(); ++i) {
    Resolved r = TRY(fs.Resolve(paths[i]));
    if (r.rel == "/" || r.abs == fs.Home) return Fail(Errorf("cannot archive the home directory"));
    std::string dir = DirName(r.abs);
    // The first item sets the folder and the rest must match it. The archive stores bare names
    // relative to that one folder, and a single -C or cd can serve only one.
    if (i == 0) {
      common = dir;
    } else if (dir != common) {
      return Fail(Errorf("all items must be in the same folder"));
    }
    names.push_back(BaseName(r.abs));
  }
  da::ChangeSet set;
  set.Title = "Create archive " + arc.rel;
  if (format == "tgz" || format == "tar.gz") {
    // The names are bare, so one may begin with "-"; the "--" keeps tar from reading it as an
    // option.
    std::vector<std::string> args = {"-czf", arc.abs, "-C", common, "--"};
    args.insert(args.end(), names.begin(), names.end());
    RunAs(set, fs, "tar.gz", "/usr/bin/tar", args);
  } else if (format == "zip") {
    // common becomes $0 and the archive $1; after the shift, "$@" holds just the names. The cd
    // does for zip what -C does for tar, and the archive path is absolute, so it is unaffected.
    // With exec, zip's exit status is the command's.
    std::vector<std::string> args = {
        "-c", "cd \"$0\" && d=\"$1\" && shift && exec /usr/bin/zip -r -q \"$d\" -- \"$@\"", common,
        arc.abs};
    args.insert(args.end(), names.begin(), names.end());
    RunAs(set, fs, "zip", "/bin/sh", args);
  } else {
    return Fail(Errorf("format must be zip or tar.gz"));
  }
  return set;
}

Result<da::ChangeSet> ExtractArchive(const UserFS& fs, std::string_view archive,
                                     std::string_view to) {
  Resolved arc = TRY(fs.Resolve(archive));
  Resolved dest = TRY(fs.Resolve(to));
  std::string lower = ToLower(arc.rel);
  da::ChangeSet set;
  set.Title = "Extract " + arc.rel + " into " + dest.rel;
  // mkdir comes first because tar's -C needs an existing directory; -p accepts one that is already
  // there.
  auto tar = [&](const char* flag) {
    RunAs(set, fs, "create target", "/bin/mkdir", {"-p", dest.abs});
    RunAs(set, fs, "untar", "/usr/bin/tar",
          {flag, arc.abs, "-C", dest.abs, "--no-same-owner"});
  };
  // The type is chosen from the lower-cased name alone, so "SITE.ZIP" is unpacked as a zip; the
  // content is not looked at.
  if (lower.ends_with(".zip")) {
    RunAs(set, fs, "create target", "/bin/mkdir", {"-p", dest.abs});
    // -o overwrites existing files without asking; otherwise unzip would prompt for an answer.
    RunAs(set, fs, "unzip", "/usr/bin/unzip", {"-o", "-q", arc.abs, "-d", dest.abs});
  } else if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz")) {
    tar("-xzf");
  } else if (lower.ends_with(".tar.bz2") || lower.ends_with(".tbz2")) {
    tar("-xjf");
  } else if (lower.ends_with(".tar.xz") || lower.ends_with(".txz")) {
    tar("-xJf");
  } else if (lower.ends_with(".tar")) {
    tar("-xf");
  } else {
    return Fail(Errorf("unsupported archive type (zip, tar, tar.gz, tar.bz2, tar.xz)"));
  }
  return set;
}

}  // namespace zorvik::files
