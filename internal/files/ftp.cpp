/*
 * Reads an account's FTP logins from its password file and plans changes to them. The builders
 * load the raw lines, edit that list and hand the whole of it to ftpWrite, which puts the
 * account's file and the unified file into one ChangeSet so that both carry the same logins.
 * parseFTPLine and FTPAccount::line() convert between text and fields; lines that do not parse
 * stay in the list unchanged. Listing takes the same reading path and adds the kind of directory,
 * worked out from the stored path.
 */
#include "internal/files/ftp.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/chown.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/domains/settings.h"

namespace zorvik::files {
namespace {

// Applies only when stat finds no unified file; an existing one keeps its own bits.
constexpr mode_t kNewUnifiedMode = 0640;


// ftpPathFor and classifyFTPPath both build on this, so a path made by one is recognised by the
// other through plain text comparison.
std::string DomainDir(std::string_view user, std::string_view domain) {
  return da::JoinPath({da::HomeRoot(), user, "domains", domain});
}

// One to 32 bytes, starting with a letter or digit. The allowed set leaves out ":", "@" and "/",
// so a name can neither end a field of the line, move the login's first "@", nor add a path
// component. Upper case is refused, which is why CreateFTPAccount lower-cases first.
bool ValidFTPName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [&](char c) { return lower_or_digit(c) || c == '.' || c == '_' || c == '-'; });
}

// The argument list after the runuser executable for `tool` run as `user`
// with a cleared environment.
std::vector<std::string> AsAccount(std::string_view user, std::string tool,
                                   std::vector<std::string> args) {
  // The "--" ends runuser's own options, and env takes the first word that is not an assignment as
  // the command. So tool has to come last here, with its arguments appended after it.
  std::vector<std::string> out = {"-u",
                                  std::string(user),
                                  "--",
                                  "/usr/bin/env",
                                  "-i",
                                  "PATH=/usr/bin:/bin",
                                  "HOME=" + da::HomeOf(user),
                                  "USER=" + std::string(user),
                                  "LOGNAME=" + std::string(user),
                                  "LANG=C.UTF-8",
                                  std::move(tool)};
  out.insert(out.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return out;
}

Result<std::vector<std::string>> AccountLines(const da::Root& root, std::string_view user) {
  return da::readLines(root.User(user, "ftp.passwd"));
}

}  // namespace

// Fields are joined without escaping, so a ":" or line break inside one would shift or split the
// line; the checks on name and path have to happen before this.
std::string FTPAccount::line() const {
  return fmt::format("{}:{}:{}:{}:{}:{}:/bin/false", Login, hash, uid, gid, Domain, Path);
}

// Type is empty here unless ListFTPAccounts has filled it in, because parsing does not set it.
void to_json(nlohmann::ordered_json& j, const FTPAccount& a) {
  j = nlohmann::ordered_json::object();
  j["name"] = a.Name;
  j["domain"] = a.Domain;
  j["login"] = a.Login;
  j["path"] = a.Path;
  j["type"] = a.Type;
}

// The cut is at the first "@", so "a@b@c" gives name "a" and domain "b@c". The domain comes from
// the login, not from the fifth field, and fields past the seventh are ignored. An id that is not
// a number becomes 0 and the line still counts as a login.
std::optional<FTPAccount> parseFTPLine(std::string_view line) {
  std::vector<std::string> f = Split(line, ":");
  if (f.size() < 7) return std::nullopt;
  Cut at = CutString(f[0], "@");
  if (!at.found) return std::nullopt;
  FTPAccount a;
  a.Login = f[0];
  a.Name = std::string(at.before);
  a.Domain = std::string(at.after);
  a.hash = f[1];
  a.uid = ParseInt64(f[2], /*allow_plus=*/false).value_or(0);
  a.gid = ParseInt64(f[3], /*allow_plus=*/false).value_or(0);
  a.Path = f[5];
  return a;
}

Result<std::string> ftpPathFor(std::string_view user, std::string_view domain,
                               std::string_view kind, std::string_view arg) {
  const std::string d = DomainDir(user, domain);
  // arg is joined without a check here, so the caller must have validated it as a login name.
  if (kind == "user") return da::JoinPath({d, "public_html", arg});
  if (kind == "domain") return da::JoinPath({d, "public_html"});
  if (kind == "ftp") return da::JoinPath({d, "public_ftp"});
  if (kind == "custom") {
    // Any ".." is refused, even inside a name such as "a..b", and before the path is cleaned. The
    // explicit length 2 is needed because a view built from the bare literal would end at the NUL.
    if (arg.find("..") != std::string_view::npos ||
        arg.find_first_of(std::string_view("\0\n", 2)) != std::string_view::npos) {
      return Fail(Error("path may not contain '..'"));
    }
    // The path is a field of a ":"-separated line.
    if (arg.find_first_of(":\r") != std::string_view::npos) {
      return Fail(Error("path may not contain ':'"));
    }
    const std::string home = da::HomeOf(user);
    // The added "/" makes cleaning start from a root: "/site//up/" and "site/up" both end as
    // site/up below the home, and "." or "/" as the home itself.
    std::string path = da::JoinPath({home, da::CleanPath("/" + std::string(arg))});
    // The prefix includes the slash, so with home /home/bob a sibling such as /home/bobby does not
    // count as inside.
    if (path != home && !path.starts_with(home + "/")) {
      return Fail(Error("path must be inside the account's home directory"));
    }
    return path;
  }
  return Fail(Errorf("unknown ftp path type {}", Quote(kind)));
}

// The comparison is exact text. For login name "web", public_html/web is "user" and
// public_html/shop is "custom"; a trailing slash also makes a path "custom".
std::string classifyFTPPath(std::string_view user, std::string_view domain, std::string_view path,
                            std::string_view name) {
  const std::string d = DomainDir(user, domain);
  if (path == da::JoinPath({d, "public_html"})) return "domain";
  if (path == da::JoinPath({d, "public_ftp"})) return "ftp";
  if (path == da::JoinPath({d, "public_html", name})) return "user";
  return "custom";
}

Result<std::vector<FTPAccount>> ListFTPAccounts(const da::Root& root, const da::Account& account) {
  std::vector<std::string> lines = TRY(AccountLines(root, account.Username));
  std::vector<FTPAccount> out;
  for (const std::string& l : lines) {
    auto a = parseFTPLine(l);
    // A line that is no login is left out of the listing but stays in the file.
    if (!a) continue;
    a->Type = classifyFTPPath(account.Username, a->Domain, a->Path, a->Name);
    out.push_back(std::move(*a));
  }
  return out;
}

// lines must be the account's complete list: both files get it whole, so a login missing from it
// disappears from both. The account's own file is added to the set first, the unified file second.
Result<void> ftpWrite(const da::Root& root, da::ChangeSet& set, const da::Account& account,
                      const std::vector<std::string>& lines) {
  const std::string& user = account.Username;
  // Both files hold password hashes: previews show no diff of them.
  set.WriteSecretFile(root.User(user, "ftp.passwd"), TRY(da::joinLines(lines)), 0600,
                      da::ownerOfDataFiles(root), "user ftp.passwd");

  const std::string unified = da::ProftpdPasswd();
  std::vector<std::string> old = TRY(da::readLines(unified));
  std::vector<std::string> domains = TRY(da::Domains(root, user));
  // The account's uid also marks its lines, so a login of a domain the
  // account no longer has is replaced rather than kept beside its new copy.
  std::optional<int64_t> uid;
  // Uid 0 is not used as a mark, because parseFTPLine gives 0 for an unreadable id and such lines
  // would then all match. If the lookup fails, only the domain decides.
  if (auto u = da::LookupUID(user); u && *u > 0) uid = *u;
  std::vector<std::string> out;
  for (const std::string& l : old) {
    auto a = parseFTPLine(l);
    // Lines that do not parse are kept even when they carry the account's uid, such as the system
    // login "bob:!:1003:...".
    if (a) {
      bool own_domain = std::any_of(domains.begin(), domains.end(), [&](const std::string& d) {
        return EqualFold(d, a->Domain);
      });
      if (own_domain || (uid && a->uid == *uid)) continue;
    }
    out.push_back(l);
  }
  out.insert(out.end(), lines.begin(), lines.end());

  mode_t mode = kNewUnifiedMode;
  struct stat st;
  if (::stat(unified.c_str(), &st) == 0) mode = st.st_mode & 07777;
  set.WriteSecretFile(unified, TRY(da::joinLines(out)), mode, "", "unified proftpd.passwd");
  return Ok();
}

Result<da::ChangeSet> CreateFTPAccount(const da::Root& root, const da::Account& account,
                                       std::string_view domain_in, std::string_view name_in,
                                       std::string_view hash, std::string_view kind,
                                       std::string_view custom) {
  const std::string& user = account.Username;
  // A name with no one form goes on lower-cased for the ownership check to
  // refuse.
  auto canonical = da::CanonicalDomain(domain_in);
  const std::string domain = canonical ? *canonical : ToLower(domain_in);
  const std::string name = ToLower(TrimSpace(name_in));
  TRY(domains::checkDomainOwned(root, account, domain));
  if (!ValidFTPName(name)) return Fail(Errorf("invalid FTP account name {}", Quote(name)));
  // A custom login with a blank path falls back to its name, so "web" gets the directory web
  // directly below the home.
  std::string arg = name;
  if (kind == "custom" && !TrimSpace(custom).empty()) arg = std::string(custom);
  const std::string dir = TRY(ftpPathFor(user, domain, kind, arg));

  std::vector<std::string> lines = TRY(AccountLines(root, user));
  const std::string login = name + "@" + domain;
  for (const std::string& l : lines) {
    auto a = parseFTPLine(l);
    if (a && a->Login == login) return Fail(Errorf("{} already exists", login));
  }
  // The account's own system login counts as the first.
  if (auto it = account.Limits.find("ftp"); it != account.Limits.end()) {
    const da::Limit& limit = it->second;
    // The 2 stands for the system login and the one being created. With a limit of 3, one existing
    // line gives 3 and passes; two give 4 and are refused. An account without an "ftp" limit skips
    // the check.
    if (!limit.Unlimited && limit.Value < static_cast<double>(lines.size() + 2)) {
      return Fail(Errorf("FTP account limit ({}) reached", limit.String()));
    }
  }
  da::OwnerIDs owner = TRY(da::ownerIDs(user));
  int64_t gid = TRY(da::LookupPrimaryGID(user));

  FTPAccount a;
  a.Name = name;
  a.Domain = domain;
  a.Login = login;
  a.hash = std::string(hash);
  a.uid = owner.uid;
  a.gid = gid;
  a.Path = dir;
  lines.push_back(a.line());

  da::ChangeSet set;
  set.Title = "Create FTP account " + login;
  // The directory first: one the account cannot make or own leaves both
  // password files as they were.
  set.FilesLast = true;
  // Added ahead of the commands below; FilesLast, not the order of these calls, puts the files
  // after them.
  TRY(ftpWrite(root, set, account, lines));
  if (kind == "user" || kind == "custom") {
    // With -p an existing directory is accepted. The chown that follows also runs as the account,
    // so it fails on a directory belonging to someone else.
    set.Run("create " + dir, da::RunuserBin(), AsAccount(user, da::MkdirBin(), {"-p", dir}));
    set.Run("own " + dir, da::RunuserBin(), AsAccount(user, da::ChownBin(), {owner.owner, dir}));
  }
  TRY(da::bumpUsage(root, set, user, "ftp", 1));
  return set;
}

Result<da::ChangeSet> ChangeFTPPassword(const da::Root& root, const da::Account& account,
                                        std::string_view login, std::string_view hash) {
  std::vector<std::string> lines = TRY(AccountLines(root, account.Username));
  bool found = false;
  for (std::string& l : lines) {
    auto a = parseFTPLine(l);
    if (!a || a->Login != login) continue;
    a->hash = std::string(hash);
    // The line is rebuilt rather than patched: its fifth field becomes the login's domain, its
    // shell /bin/false, and fields past the seventh are dropped.
    l = a->line();
    found = true;
  }
  if (!found) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = "Change FTP password for " + std::string(login);
  set.FilesLast = true;
  TRY(ftpWrite(root, set, account, lines));
  return set;
}

// Only the password lines go; no command is added for the login's directory, so its files stay.
Result<da::ChangeSet> DeleteFTPAccount(const da::Root& root, const da::Account& account,
                                       std::string_view login) {
  std::vector<std::string> lines = TRY(AccountLines(root, account.Username));
  size_t before = lines.size();
  std::erase_if(lines, [&](const std::string& l) {
    auto a = parseFTPLine(l);
    return a && a->Login == login;
  });
  // An unchanged count means no line matched, and the call ends before a set is built.
  if (lines.size() == before) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = "Delete FTP account " + std::string(login);
  set.FilesLast = true;
  TRY(ftpWrite(root, set, account, lines));
  TRY(da::bumpUsage(root, set, account.Username, "ftp", -1));
  return set;
}

}  // namespace zorvik::files
