/*
 * Plans the creation, password change, quota change and deletion of mailboxes as change sets for
 * the caller to apply. Each operation checks that the account holds the domain, reads the domain's
 * passwd lines, finds or rejects the name, and then adds file writes and commands to a set. Any
 * failed check returns before a set is handed out, so the caller gets a complete plan or an error.
 * Passwd, quota and limit files describe the same mailbox and are planned together where an
 * operation touches more than one. The account's own system mailbox is refused throughout.
 */
#include "internal/mail/mailbox_write.h"

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/root.h"
#include "internal/domains/confine.h"
#include "internal/domains/settings.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::mail {
namespace {

constexpr int64_t kMiB = 1048576;

// The mail directory's passwd lines as read (non-empty lines, bytes kept).
struct MailDir {
  std::string dir;
  std::vector<std::string> passwd;
};

Result<MailDir> ReadMailDir(std::string_view domain) {
  MailDir m;
  m.dir = TRY(vdir(domain));
  m.passwd = TRY(da::readLines(da::JoinPath({m.dir, "passwd"})));
  return m;
}

std::string PathIn(const MailDir& m, std::string_view a, std::string_view b = "") {
  return b.empty() ? da::JoinPath({m.dir, a}) : da::JoinPath({m.dir, a, b});
}

// <home_root>/<user>/imap/<domain>[/<name>].
std::string MailFolder(std::string_view user, std::string_view domain, std::string_view name = "") {
  // Cleaned so that DeleteEmailAccount can compare it with a stored home as plain text.
  std::string p = da::CleanPath(da::JoinPath({da::HomeRoot(), user, "imap", domain}));
  return name.empty() ? p : p + "/" + std::string(name);
}

// One passwd line with field `i` onwards replaced by `tail` (fields split at
// every ":"; the fields before keep their bytes).
std::string ReplaceFrom(std::string_view line, size_t i, std::string_view tail) {
  // With i = 7, "a:h:1:2::/m:/sh:old" keeps its first seven fields and "old" becomes the tail. A
  // shorter line is padded with empty fields, so the tail always lands at position i.
  std::vector<std::string> f = Split(line, ":");
  f.resize(i);
  f.emplace_back(tail);
  return Join(f, ":");
}

std::string WithHash(std::string_view line, std::string_view hash) {
  // Needs a line with at least two fields; the caller passes just lines that parseEmailLine
  // accepted.
  std::vector<std::string> f = Split(line, ":");
  f[1] = std::string(hash);
  return Join(f, ":");
}

// Plans passwd as a secret file (its lines hold hashes).
Result<void> WritePasswd(da::ChangeSet& set, const MailDir& m,
                         const std::vector<std::string>& lines, std::string why) {
  // Lines that cannot be joined into a file fail here, before the write is added to the set.
  std::string data = TRY(da::joinLines(lines));
  set.WriteSecretFile(PathIn(m, "passwd"), std::move(data), kMailFileMode,
                      std::string(kMailFileOwner), std::move(why));
  return Ok();
}

// The file stores bytes, so 5 MiB is written as 5242880. No value removes the mailbox's entry,
// which differs from a quota of 0, stored as "0". Callers bound the number first, as the
// multiplication is not checked here.
Result<void> WriteQuota(da::ChangeSet& set, const MailDir& m, std::string_view name,
                        std::optional<int64_t> quota_mb, std::string why) {
  std::vector<std::string> lines = TRY(da::readLines(PathIn(m, "quota")));
  if (quota_mb) {
    lines = TRY(da::setKV(std::move(lines), name, std::to_string(*quota_mb * kMiB)));
  } else {
    lines = da::delKV(std::move(lines), name);
  }
  std::string data = TRY(da::joinLines(lines));
  set.WriteFileOwned(PathIn(m, "quota"), std::move(data), kMailFileMode,
                     std::string(kMailFileOwner), std::move(why));
  return Ok();
}

// One file per mailbox, named after it; a limit of -1 is written as it stands.
void WriteLimit(da::ChangeSet& set, const MailDir& m, std::string_view name, int64_t limit) {
  set.WriteFileOwned(PathIn(m, "limit", name), std::to_string(limit) + "\n", kLimitFileMode,
                     std::string(kMailFileOwner), "daily send limit");
}

// Lower-cases the domain and checks that the account holds it.
Result<std::string> OwnedDomain(const da::Root& root, const da::Account& account,
                                std::string_view domain) {
  // Callers go on with the returned lower-case form, so paths and messages use the same spelling
  // as the check.
  std::string d = ToLower(domain);
  TRY(domains::checkDomainOwned(root, account, d));
  return d;
}

// Whatever made the path unacceptable, the caller sees the same general message.
Result<std::string> Confined(std::string_view user, std::string_view path) {
  auto p = domains::confinedPath(user, path);
  if (!p) return Fail(Error(std::string(domains::kInvalidPath)));
  return *p;
}

}  // namespace

// Runs every check before the set is begun: name, numbers, existing mailboxes and forwarders, the
// account's limit and the folder paths. The hash is stored as given, so it has to be made by the
// caller.
Result<da::ChangeSet> CreateEmailAccount(const da::Root& root, const da::Account& account,
                                         std::string_view domain_in, std::string_view name_in,
                                         std::string_view hash, int64_t quota_mb,
                                         std::optional<int64_t> send_limit_in) {
  // Normalised before any comparison, so " Info " collides with an existing "info".
  const std::string name = ToLower(TrimSpace(name_in));
  const std::string domain = TRY(OwnedDomain(root, account, domain_in));
  if (!ValidEmailName(name)) return Fail(Errorf("invalid mailbox name {}", Quote(name)));
  const std::string& user = account.Username;
  if (name == user) return Fail(Error("that name is the account's own system mailbox"));
  // Leaving the limit out means -1, which is also the lowest value accepted.
  const int64_t send_limit = send_limit_in.value_or(-1);
  if (quota_mb < 0 || send_limit < -1) return Fail(Error("invalid quota or send limit"));
  // Overflow of MiB to bytes would write a negative quota.
  if (quota_mb > INT64_MAX / kMiB) return Fail(Error("invalid quota or send limit"));

  MailDir m = TRY(ReadMailDir(domain));
  for (const std::string& l : m.passwd) {
    // A line that does not parse cannot collide, but it still goes back into the file with the
    // others.
    auto e = parseEmailLine(l);
    if (e && e->name == name) return Fail(Errorf("{}@{} already exists", name, domain));
  }
  // An aliases file that cannot be read skips this check instead of stopping the creation.
  if (auto aliases = da::readLines(PathIn(m, "aliases"))) {
    for (const std::string& l : *aliases) {
      Cut c = CutString(l, ":");
      if (c.found && TrimSpace(c.before) == name) {
        return Fail(Errorf("{}@{} already exists as a forwarder", name, domain));
      }
    }
  }
  // No "nemails" entry at all counts as no limit.
  if (auto it = account.Limits.find("nemails"); it != account.Limits.end() && !it->second.Unlimited) {
    // Counts the new mailbox too: with a limit of 5, four existing ones give 5 > 5 and pass, five
    // give 6 > 5 and are refused.
    if (static_cast<double>(countVirtualAccounts(user, m.passwd) + 1) > it->second.Value) {
      return Fail(Errorf("email account limit ({}) reached", it->second.String()));
    }
  }
  const da::OwnerIDs ids = TRY(da::ownerIDs(user));
  // mail_owner has the "owner:group" form that chown takes; the part after the colon is the group
  // id for the passwd line.
  const int64_t mail_gid = da::parseInt(CutString(ids.mail_owner, ":").after);

  const std::string home = MailFolder(user, domain, name);
  const std::string imap_domain = MailFolder(user, domain);
  std::vector<std::string> folders;
  // Parents come before children. The empty entry is the mailbox folder itself.
  for (std::string_view sub : {"", "/Maildir", "/Maildir/cur", "/Maildir/new", "/Maildir/tmp"}) {
    folders.push_back(TRY(Confined(user, home + std::string(sub))));
  }
  const std::string imap_resolved = TRY(Confined(user, imap_domain));

  emailLine line;
  line.name = name;
  line.hash = std::string(hash);
  line.uid = ids.uid;
  line.gid = mail_gid;
  line.home = home;
  line.shell = std::string(kNoShell);
  line.extra = quotaExtra(quota_mb);
  // The new line goes at the end of a copy, so the existing lines keep their order and bytes.
  std::vector<std::string> lines = m.passwd;
  lines.push_back(line.String());

  da::ChangeSet set;
  set.Title = fmt::format("Create mailbox {}@{}", name, domain);
  TRY(WritePasswd(set, m, lines, "add mailbox line"));
  TRY(WriteQuota(set, m, name, quota_mb, "mailbox quota"));
  WriteLimit(set, m, name, send_limit);
  for (const std::string& f : folders) {
    // mkdir -p gives the -m mode to the last directory alone, and chown is not recursive, so every
    // level gets its own pair of commands.
    set.Run("create " + f, "/bin/mkdir", {"-p", "-m", "770", f});
    set.Run("own " + f, "/bin/chown", {ids.mail_owner, f});
  }
  // The domain folder may have been created by mkdir -p as a mere parent, without the wanted mode
  // or owner, so both are set separately.
  set.Run("domain imap dir owner", "/bin/chown", {ids.mail_owner, imap_resolved});
  set.Run("domain imap dir mode", "/bin/chmod", {"770", imap_resolved});
  TRY(da::bumpUsage(root, set, user, "nemails", 1));
  return set;
}

Result<da::ChangeSet> ChangeEmailPassword(const da::Root& root, const da::Account& account,
                                          std::string_view domain_in, std::string_view name,
                                          std::string_view hash) {
  const std::string domain = TRY(OwnedDomain(root, account, domain_in));
  // The name is used as given here, without trimming or lower-casing, and must match the stored
  // one exactly.
  if (!ValidEmailName(name)) return Fail(Error("invalid mailbox name"));
  MailDir m = TRY(ReadMailDir(domain));
  bool found = false;
  // Edits the lines in place; those that do not match are written back as read.
  for (std::string& l : m.passwd) {
    auto e = parseEmailLine(l);
    if (!e || e->name != name) continue;
    // The system mailbox is refused before its line is touched, and no set is returned.
    if (isSystemMailbox(*e, account.Username)) {
      return Fail(Error(
          "the system mailbox password is the account password; change it under Password"));
    }
    l = WithHash(l, hash);
    found = true;
  }
  if (!found) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = fmt::format("Change password of {}@{}", name, domain);
  TRY(WritePasswd(set, m, m.passwd, "new password hash"));
  return set;
}

Result<da::ChangeSet> SetEmailQuota(const da::Root& root, const da::Account& account,
                                    std::string_view domain_in, std::string_view name,
                                    int64_t quota_mb, std::optional<int64_t> send_limit) {
  const std::string domain = TRY(OwnedDomain(root, account, domain_in));
  // The upper bound keeps the later conversion from MiB to bytes within int64_t.
  if (!ValidEmailName(name) || quota_mb < 0 || quota_mb > INT64_MAX / kMiB ||
      (send_limit && *send_limit < -1)) {
    return Fail(Error("invalid request"));
  }
  MailDir m = TRY(ReadMailDir(domain));
  bool found = false;
  for (std::string& l : m.passwd) {
    auto e = parseEmailLine(l);
    if (!e || e->name != name) continue;
    if (isSystemMailbox(*e, account.Username)) {
      return Fail(Error("the system mailbox has no separate quota"));
    }
    // Fields 0 to 6 keep their bytes (a 7-field line's last field is the
    // shell to Dovecot); the quota text replaces whatever follows.
    l = ReplaceFrom(l, 7, quotaExtra(quota_mb));
    found = true;
  }
  if (!found) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = fmt::format("Change quota of {}@{}", name, domain);
  // The quota lives in two places, the tail of the passwd line and the quota file, so both are
  // planned in one set.
  TRY(WritePasswd(set, m, m.passwd, "quota in passwd"));
  TRY(WriteQuota(set, m, name, quota_mb, "quota file"));
  // Without a value the existing limit file stays as it is.
  if (send_limit) WriteLimit(set, m, name, *send_limit);
  return set;
}

Result<da::ChangeSet> DeleteEmailAccount(const da::Root& root, const da::Account& account,
                                         std::string_view domain_in, std::string_view name) {
  const std::string domain = TRY(OwnedDomain(root, account, domain_in));
  if (!ValidEmailName(name)) return Fail(Error("invalid mailbox name"));
  MailDir m = TRY(ReadMailDir(domain));
  // Also receives lines that do not parse, so a deletion loses nothing but the matching line.
  std::vector<std::string> kept;
  std::string stored_home;
  bool found = false;
  for (const std::string& l : m.passwd) {
    auto e = parseEmailLine(l);
    if (!e || e->name != name) {
      kept.push_back(l);
      continue;
    }
    if (isSystemMailbox(*e, account.Username)) {
      return Fail(Error("the system mailbox cannot be deleted"));
    }
    stored_home = e->home;
    found = true;
  }
  // A line without a home cannot be checked against the expected folder, so it is reported as not
  // found.
  if (!found || stored_home.empty()) return Fail(kNotFound);
  const std::string expected = MailFolder(account.Username, domain, name);
  const std::string resolved = TRY(Confined(account.Username, expected));
  // The stored home comes from a file and could name another folder. A recursive delete is planned
  // just when it equals <home>/imap/<domain>/<name> after cleaning.
  if (da::CleanPath(stored_home) != expected) {
    return Fail(Errorf("refusing to delete: mailbox home {} is not the expected {}",
                       Quote(stored_home), Quote(expected)));
  }
  da::ChangeSet set;
  set.Title = fmt::format("Delete mailbox {}@{}", name, domain);
  TRY(WritePasswd(set, m, kept, "remove mailbox line"));
  TRY(WriteQuota(set, m, name, std::nullopt, "remove quota"));
  set.DeleteFile(PathIn(m, "limit", name), "remove send limit");
  set.DeleteFile(PathIn(m, "usage", name), "remove usage cache");
  // Removes the resolved path, not the stored text, and does not descend into other mounted file
  // systems.
  set.Run("delete mail data " + stored_home, "/bin/rm", {"-rf", "--one-file-system", resolved});
  // Takes back the one that creation added to the account's mailbox count.
  TRY(da::bumpUsage(root, set, account.Username, "nemails", -1));
  return set;
}

}  // namespace zorvik::mail
