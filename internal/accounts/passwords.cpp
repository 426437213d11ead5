/*
 * Plans a password change for one account as a change set and applies nothing itself. The plain
 * password goes only to chpasswd's standard input, while the crypt string goes into the file
 * entries. The input checks and the owner lookup can end the plan with an error; a password file
 * that cannot be read is passed over. For a reset, UsePrehashedChpasswd edits the finished set, so
 * it has to run after ChangeAccountPassword and before the set is applied.
 */
#include "internal/accounts/passwords.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/domains.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::accounts {
namespace {

constexpr std::string_view kChpasswdWhy = "system password via chpasswd";

// The line with its second ":"-field replaced; every other byte kept.
std::string WithHash(std::string_view line, std::string_view hash) {
  // The line needs at least two fields; both callers match it as an account entry first.
  // "alice:!:1002" with the hash H becomes "alice:H:1002".
  std::vector<std::string> f = Split(line, ":");
  f[1] = std::string(hash);
  return Join(f, ":");
}

}  // namespace

Result<da::ChangeSet> ChangeAccountPassword(const da::Root& root, const da::Account& account,
                                            std::string_view password, std::string_view hash) {
  if (password.empty() || hash.empty() || hash.front() != '$') {
    return Fail(Error("password required"));
  }
  // chpasswd reads one user:password record per line, so a line break in the password would start
  // another record. The explicit length 3 keeps the NUL among the searched characters; without it
  // the literal would end there.
  if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail(Error("password contains characters that are not allowed"));
  }
  const std::string& user = account.Username;
  da::ChangeSet set;
  set.Title = "Change password for " + user;
  set.RunStdin(std::string(kChpasswdWhy), user + ":" + std::string(password) + "\n",
               da::ChpasswdBin());

  const da::OwnerIDs ids = TRY(da::ownerIDs(user));
  set.WriteSecretFile(da::JoinPath({da::HomeRoot(), user, ".shadow"}), std::string(hash) + "\n",
                      0640, ids.mail_owner, "mail password for the system mailbox");

  const std::string ftp = da::ProftpdPasswd();
  if (auto lines = da::readLines(ftp)) {
    bool changed = false;
    for (std::string& l : *lines) {
      std::vector<std::string> f = Split(l, ":");
      // Field 4 tells the system login from another login of the same name: a line of bob with
      // "bob" there stays as it is.
      if (f.size() >= 7 && f[0] == user && f[4] == "system") {
        l = WithHash(l, hash);
        changed = true;
      }
    }
    if (changed) {
      struct stat st;
      // Keeps the permission bits the file has now: 0100600 & 07777 gives 0600. 0640 is used when
      // stat fails.
      const uint32_t mode = ::stat(ftp.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0640;
      set.WriteSecretFile(ftp, TRY(da::joinLines(*lines)), mode, "",
                          "FTP password for the system account");
    }
  }

  std::vector<std::string> domains;
  if (auto d = da::Domains(root, user)) domains = std::move(*d);
  for (const std::string& domain : domains) {
    auto dir = mail::vdir(domain);
    if (!dir) continue;
    const std::string path = da::JoinPath({*dir, "passwd"});
    auto lines = da::readLines(path);
    if (!lines) continue;
    bool changed = false;
    for (std::string& l : *lines) {
      auto e = mail::parseEmailLine(l);
      if (e && mail::isSystemMailbox(*e, user)) {
        l = WithHash(l, hash);
        changed = true;
      }
    }
    if (changed) {
      set.WriteSecretFile(path, TRY(da::joinLines(*lines)), mail::kMailFileMode,
                          std::string(mail::kMailFileOwner),
                          "system mailbox password for " + domain);
    }
  }
  TRY(set.Enqueue(da::NewTask("rewrite", "email_passwd", {"user", user})));
  return set;
}

void UsePrehashedChpasswd(da::ChangeSet& set, std::string_view user, std::string_view hash) {
  const std::string bin = da::ChpasswdBin();
  for (da::Command& c : set.Cmds) {
    if (c.Path != bin) continue;
    c.Stdin = std::string(user) + ":" + std::string(hash) + "\n";
    c.Args = {"-e"};
  }
}

}  // namespace zorvik::accounts
