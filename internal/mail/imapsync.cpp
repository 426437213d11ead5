/*
 * Builds imapsync command lines, reads the per-account migration history and clears password files
 * a crash left behind. The history path links two of these jobs: imapList parses the JSON file
 * that imapPath names, while the clean-up lists the same directory and takes each valid file name
 * as an account to look at. Password files are recognised purely by name, so the prefix, token
 * length and suffixes tested here have to match what a start writes. Read failures surface as an
 * empty optional or a skipped entry.
 */
#include "internal/mail/imapsync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/httpapi/server.h"

namespace zorvik::mail {
namespace {

constexpr std::string_view kPasswordFilePrefix = ".zorvik-imapsync-";
// IsIMAPPasswordFile counts exactly this many characters between the prefix and the suffix.
constexpr size_t kTokenChars = 10;

// A missing member and one of another type both give an empty string, so a damaged entry never
// throws here.
std::string StringMember(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The whole file; nullopt when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path) {
  // An empty file is not an error here; it gives an empty string, which imapList then rejects as
  // invalid JSON.
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream out;
  out << f.rdbuf();
  if (f.bad()) return std::nullopt;
  return out.str();
}

// The ranges are spelled out so that the result does not depend on the locale.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const imapMigration& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.ID;
  j["job_id"] = m.JobID;
  j["direction"] = m.Direction;
  j["mailbox"] = m.Mailbox;
  j["remote"] = m.Remote;
  j["started"] = m.Started;
  if (!m.Status.empty()) j["status"] = m.Status;
}

std::string imapsyncBin(const httpapi::Server& /*s*/) {
  std::string bin = da::ImapsyncBin();
  if (!bin.empty()) return bin;
  // F_OK tests that the path exists, not that it can be executed; a configured path is returned
  // above without even that test.
  for (const char* path : {"/usr/bin/imapsync", "/usr/local/bin/imapsync"}) {
    if (::access(path, F_OK) == 0) return path;
  }
  return "";
}

std::string imapPath(const httpapi::Server& s, std::string_view user) {
  return da::JoinPath({s.stateDir(), "imapsync", std::string(user) + ".json"});
}

std::optional<std::vector<imapMigration>> imapList(const httpapi::Server& s,
                                                   std::string_view user) {
  auto text = ReadWhole(imapPath(s, user));
  if (!text) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into nullopt.
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<imapMigration> out;
  for (const auto& e : doc) {
    if (!e.is_object()) continue;
    out.push_back(imapMigration{StringMember(e, "id"), StringMember(e, "job_id"),
                                StringMember(e, "direction"), StringMember(e, "mailbox"),
                                StringMember(e, "remote"), StringMember(e, "started"),
                                StringMember(e, "status")});
  }
  return out;
}

std::vector<std::string> ImapsyncArgs(std::string_view bin, const IMAPSide& side1,
                                      const IMAPSide& side2, bool insecure_tls) {
  std::vector<std::string> args = {std::string(bin), "--nolog", "--noreleasecheck", "--useuid"};
  int n = 0;
  for (const IMAPSide* side : {&side1, &side2}) {
    // The counter rises before use, so side1 gets suffix 1 and "ssl" becomes "--ssl1".
    const std::string k = std::to_string(++n);
    args.insert(args.end(),
                {"--host" + k, side->host, "--port" + k, side->port, "--user" + k, side->user,
                 "--passfile" + k, side->passfile, "--" + side->transport + k});
    if (side->local || insecure_tls) {
      args.insert(args.end(), {"--sslargs" + k, "SSL_verify_mode=0"});
    } else {
      // Each --sslargs carries one setting, so the option is repeated for the host name check.
      args.insert(args.end(), {"--sslargs" + k, "SSL_verify_mode=1", "--sslargs" + k,
                               "SSL_verifycn_scheme=imap"});
    }
  }
  return args;
}

// ".zorvik-imapsync-short.local" passes the length test with the 11 characters "short.local" but
// fails at the dot in position 5.
bool IsIMAPPasswordFile(std::string_view name) {
  if (!name.starts_with(kPasswordFilePrefix)) return false;
  name.remove_prefix(kPasswordFilePrefix.size());
  // Without this test the loop and the second remove_prefix could run past the end of the name.
  if (name.size() < kTokenChars) return false;
  for (size_t i = 0; i < kTokenChars; ++i) {
    if (!IsTokenChar(name[i])) return false;
  }
  name.remove_prefix(kTokenChars);
  return name == ".local" || name == ".remote";
}

int RemoveLeftoverIMAPPasswordFiles(const httpapi::Server& s) {
  const std::string dir = da::JoinPath({s.stateDir(), "imapsync"});
  DIR* states = ::opendir(dir.c_str());
  if (states == nullptr) return 0;
  std::vector<std::string> users;
  while (dirent* e = ::readdir(states)) {
    std::string_view name = e->d_name;
    if (!name.ends_with(".json")) continue;
    name.remove_suffix(5);
    // The name becomes part of a home path below, so file names that are not valid usernames are
    // dropped.
    if (da::ValidUsername(name)) users.emplace_back(name);
  }
  ::closedir(states);

  int removed = 0;
  for (const std::string& user : users) {
    const std::string home = da::HomeOf(user);
    // Listing, stat and unlink all go through this one descriptor, so they act on the same
    // directory even if the path is changed meanwhile.
    int fd = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    // On success the stream owns fd and closedir closes it; just the failure branch closes fd
    // directly.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      ::close(fd);
      continue;
    }
    // Names are gathered first so that the directory is not modified while it is being read.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      if (IsIMAPPasswordFile(e->d_name)) names.emplace_back(e->d_name);
    }
    for (const std::string& name : names) {
      struct stat st {};
      // Unlinking removes a link itself, never its target; only regular
      // files are the panel's.
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          ::unlinkat(fd, name.c_str(), 0) == 0) {
        ++removed;
      }
    }
    ::closedir(d);
  }
  return removed;
}

}  // namespace zorvik::mail
