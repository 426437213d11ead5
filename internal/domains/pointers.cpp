/*
 * Plans how an extra name is attached to or removed from an account's domain, collecting the work
 * in a ChangeSet. Both operations normalise the names, run their refusals, and read the pointer
 * file and the two mail-root lists into memory. They edit those copies and plan whole new file
 * contents, followed by the mail folder commands, the queued tasks and the usage counter. The two
 * mirror each other: the stored kind and the exact owner line an add writes are what a delete
 * later looks for.
 */
#include "internal/domains/pointers.h"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/domains/settings.h"

namespace zorvik::domains {
namespace {

constexpr uint32_t kListMode = 0640;
constexpr const char* kMailOwner = "mail:mail";
// The reasons stay these texts wherever the mail root lies.
constexpr const char* kDomainsWhy = "/etc/virtual/domains";
constexpr const char* kOwnersWhy = "/etc/virtual/domainowners";

// The last line gets its newline too: {"a", "b"} becomes "a\nb\n", so a line appended later starts
// on a row of its own.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// A line a request adds to a mail-root list may hold no line break or NUL
// (the names passed ValidDomain and the account pattern; this keeps the
// list's format whatever calls it).
Result<void> CheckLine(std::string_view line) {
  // The length 3 is given because the text contains a NUL, at which a plain literal would end and
  // leave that byte unchecked.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return Fail(Errorf("invalid line {}", Quote(line)));
  }
  return {};
}

// Plans a replacement of the whole list, not an append, so `lines` must hold everything the file
// should contain afterwards.
Result<void> PlanList(da::ChangeSet& set, const std::string& path,
                      const std::vector<std::string>& lines, const char* why) {
  da::FileChange f;
  f.Path = path;
  f.Data = lines.empty() ? std::string() : JoinLines(lines);
  f.Mode = kListMode;
  f.Owner = kMailOwner;
  f.Why = why;
  set.Files.push_back(std::move(f));
  return {};
}

// What the domain search says of `name`: the owning account, none
// (nullopt), or the search's own error.
Result<std::optional<std::string>> OwnerOf(const da::Root& root, std::string_view name) {
  auto owner = da::DomainOwner(root, name);
  if (owner) return std::optional<std::string>(*owner);
  if (owner.error().Is(kNotFound)) return std::optional<std::string>();
  return Fail(owner.error());
}

// Shared by add and delete, which both queue these after their file changes. The first task is
// keyed by the account, the second by the domain that carries the pointer, not by the pointer.
Result<void> Rewrites(da::ChangeSet& set, const da::Account& account, std::string_view domain) {
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  TRY(set.Enqueue(da::NewTask("rewrite", "domainips", {"domain", domain})));
  return {};
}

}  // namespace

std::vector<std::string> removeLine(const std::vector<std::string>& lines, std::string_view text) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& l : lines) {
    // Trimming serves the comparison only, and case counts: for "example.net" the line "
    // example.net " goes while "Example.net" stays.
    if (TrimSpace(l) != text) out.push_back(l);
  }
  return out;
}

// The pointer file and both lists are read whole, edited in memory and planned whole. A change
// made to them between this reading and the applying of the set would be overwritten, which is why
// the lock matters.
Result<da::ChangeSet> AddPointer(const da::Root& root, const da::Account& account,
                                 std::string_view domain_in, std::string_view pointer_in,
                                 bool alias) {
  const std::string domain = ToLower(domain_in);
  TRY(checkDomainOwned(root, account, domain));
  auto canonical = da::CanonicalDomain(TrimSpace(pointer_in));
  // The domain itself is refused here because a pointer to itself would share its list entries and
  // mail folder. The comparison works on the canonical pointer and the lower-cased domain.
  if (!canonical || *canonical == domain) {
    const std::string shown = canonical ? *canonical : ToLower(TrimSpace(pointer_in));
    return Fail(Errorf("invalid pointer name {}", Quote(shown)));
  }
  const std::string& pointer = *canonical;
  auto owner = TRY(OwnerOf(root, pointer));
  if (owner) return Fail(Errorf("{} is already a domain of {}", pointer, *owner));

  // An account with no domainptr entry, or with an unlimited one, skips the count.
  if (auto it = account.Limits.find("domainptr"); it != account.Limits.end() && !it->second.Unlimited) {
    if (auto usage = da::LoadUsage(root, account.Username)) {
      // The new pointer is counted in before comparing: with a limit of 5, a usage of 4 gives 5
      // and passes, while a usage of 5 gives 6 and is refused.
      if (static_cast<double>(usage->Get("domainptr") + 1) > it->second.Value) {
        return Fail(Errorf("domain pointer limit ({}) reached", it->second.String()));
      }
    }
  }

  auto file = TRY(da::domainFile(root, account.Username, domain, ".pointers"));
  auto kv = TRY(da::ReadKVOptional(file));
  if (kv.Has(pointer)) return Fail(Errorf("{} is already a pointer", pointer));

  const std::string mail_root = da::MailRoot();
  const std::string domains_path = da::JoinPath({mail_root, "domains"});
  const std::string owners_path = da::JoinPath({mail_root, "domainowners"});
  auto domains = TRY(da::readLines(domains_path));
  // OwnerOf searches the accounts' domains, whereas this list also holds the pointers appended
  // below, so the scan catches a name already used as a pointer elsewhere. Lines that are not
  // domain names are passed over.
  for (const std::string& l : domains) {
    if (auto listed = da::CanonicalDomain(TrimSpace(l)); listed && *listed == pointer) {
      return Fail(Errorf("{} is already in use on this server", pointer));
    }
  }
  auto owners = TRY(da::readLines(owners_path));

  const std::string kind = alias ? "alias" : "pointer";
  kv.Set(pointer, kind);
  auto data = TRY(kv.Bytes());

  da::ChangeSet set;
  set.Title = fmt::format("Add {} {} \u2192 {}", kind, pointer, domain);
  set.WriteFileOwned(file, std::move(data), 0600, da::ownerOfDataFiles(root), "pointers file");
  domains.push_back(pointer);
  // DeletePointer rebuilds this exact text to find the line again, so the separator and the order
  // must stay the same in both places.
  const std::string owner_line = pointer + ": " + account.Username;
  TRY(CheckLine(owner_line));
  owners.push_back(owner_line);
  TRY(PlanList(set, domains_path, domains, kDomainsWhy));
  TRY(PlanList(set, owners_path, owners, kOwnersWhy));

  const std::string mail_dir = da::JoinPath({mail_root, pointer});
  if (alias) {
    // With -n an existing link to a folder is replaced itself; without it ln would follow that
    // link and create the new one inside the target.
    set.Run("link mail directory", "/bin/ln", {"-sfn", da::JoinPath({mail_root, domain}), mail_dir});
  } else {
    // With -p an existing folder is no error. The chown comes second because it needs the folder
    // to exist.
    set.Run("create mail directory", "/bin/mkdir", {"-p", "-m", "711", mail_dir});
    set.Run("own mail directory", "/bin/chown", {kMailOwner, mail_dir});
  }
  TRY(Rewrites(set, account, domain));
  TRY(da::bumpUsage(root, set, account.Username, "domainptr", 1));
  return set;
}

Result<da::ChangeSet> DeletePointer(const da::Root& root, const da::Account& account,
                                    std::string_view domain_in, std::string_view pointer_in) {
  const std::string domain = ToLower(domain_in);
  TRY(checkDomainOwned(root, account, domain));
  // Not trimmed: a name with white space around it is refused.
  auto canonical = da::CanonicalDomain(pointer_in);
  if (!canonical) return Fail(Error("invalid pointer"));
  const std::string& pointer = *canonical;

  auto file = TRY(da::domainFile(root, account.Username, domain, ".pointers"));
  auto kv = da::ReadKVOptional(file);
  if (!kv || !kv->Has(pointer)) return Fail(kNotFound);
  // The kind must be read before the entry is deleted on the next line, since it decides at the
  // end whether a link or a folder is removed.
  const bool alias = kv->Get(pointer) == "alias";
  kv->Delete(pointer);

  // The pointer's name may since have become a domain of its own, whose mail
  // folder the removal below would take with it.
  auto owner = TRY(OwnerOf(root, pointer));
  if (owner) return Fail(Errorf("{} is a domain of {}", pointer, *owner));
  const std::string mail_root = da::MailRoot();
  const std::string mail_dir = da::JoinPath({mail_root, pointer});
  struct stat st {};
  // lstat looks at the link itself, so an alias is not taken for a folder and the passwd file of
  // the domain it points to does not block the deletion.
  if (::lstat(mail_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string passwd = da::JoinPath({mail_dir, "passwd"});
    struct stat pst {};
    // Only a definite "no such file" lets the deletion go on. Another failure, such as EACCES,
    // leaves the question open and counts as mailboxes being there. errno is read only when lstat
    // has failed.
    if (::lstat(passwd.c_str(), &pst) == 0 || errno != ENOENT) {
      return Fail(Errorf("{} holds mailboxes", pointer));
    }
  }

  const std::string domains_path = da::JoinPath({mail_root, "domains"});
  const std::string owners_path = da::JoinPath({mail_root, "domainowners"});
  auto domains = TRY(da::readLines(domains_path));
  auto owners = TRY(da::readLines(owners_path));
  auto data = TRY(kv->Bytes());

  da::ChangeSet set;
  set.Title = "Delete pointer " + pointer;
  set.WriteFileOwned(file, std::move(data), 0600, da::ownerOfDataFiles(root), "pointers file");
  TRY(PlanList(set, domains_path, removeLine(domains, pointer), kDomainsWhy));
  // The account name is part of the text, so a line giving the same pointer to another user is
  // kept.
  TRY(PlanList(set, owners_path, removeLine(owners, pointer + ": " + account.Username),
               kOwnersWhy));
  if (alias) {
    set.DeleteFile(mail_dir, "mail directory link");
  } else {
    // The option keeps rm from descending into another file system mounted below the folder.
    set.Run("remove mail directory", "/bin/rm", {"-rf", "--one-file-system", mail_dir});
  }
  da::Task zone;  // no value: the whole zone of that name
  zone.Values = {{"action", {"dns"}}, {"do", {"delete_zone"}}, {"domain", {pointer}}};
  TRY(set.Enqueue(std::move(zone)));
  TRY(Rewrites(set, account, domain));
  TRY(da::bumpUsage(root, set, account.Username, "domainptr", -1));
  return set;
}

}  // namespace zorvik::domains
