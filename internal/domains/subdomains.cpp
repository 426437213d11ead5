/*
 * Builds the change sets that add or remove a subdomain of an account's domain; the changes are
 * only planned here. Both operations normalise the names, check ownership and label, then read the
 * stored label list and plan a full rewrite of it. Folder commands, DNS tasks, the web-server
 * rewrite and the usage counter follow in the same ChangeSet. A failure at any step returns the
 * error in place of the set, so a half-built plan does not reach the caller. The list is read
 * first and replaced whole, so concurrent changes must be kept out between planning and commit.
 */
#include "internal/domains/subdomains.h"

#include <array>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/tasks.h"
#include "internal/domains/confine.h"
#include "internal/domains/settings.h"

namespace zorvik::domains {
namespace {

// Only CreateSubdomain consults these labels, so a listed one can still be deleted.
constexpr std::array<std::string_view, 7> kReserved = {"www",  "mail", "ftp", "pop",
                                                       "smtp", "ns1",  "ns2"};

// Upper-case letters fail here, which is why both operations lower-case the name before
// ValidSubdomain sees it.
bool LabelChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The subdomain list as stored: a missing file is empty, an existing file
// that cannot be read is an error (rewriting it from a partial read would
// drop subdomains).
Result<std::vector<std::string>> ReadSubdomains(const da::Root& root, std::string_view user,
                                                std::string_view domain, std::string* path) {
  *path = TRY(da::domainFile(root, user, domain, ".subdomains"));
  // The path goes back to the caller as well, so the later rewrite hits the same file that was
  // read.
  return da::ReadList(*path);
}

Result<void> PlanList(const da::Root& root, da::ChangeSet& set, std::string path,
                      const std::vector<std::string>& labels) {
  // Replaces the whole file, one label per line: {"blog", "shop"} becomes "blog\nshop\n". With no
  // labels left, the planned file is empty rather than removed.
  std::string data;
  for (const std::string& l : labels) data += l + "\n";
  set.WriteFileOwned(std::move(path), std::move(data), 0600, da::ownerOfDataFiles(root),
                     "subdomain list");
  return {};
}

// The resolved folder of the subdomain, inside the account's home.
Result<std::string> SubdomainRoot(const da::Account& account, std::string_view domain,
                                  std::string_view label) {
  const std::string dir = da::CleanPath(da::JoinPath(
      {da::HomeRoot(), account.Username, "domains", domain, "public_html", label}));
  // The commands must use the path confinedPath answers, not `dir`, which has only been cleaned as
  // text.
  return confinedPath(account.Username, dir);
}

}  // namespace

bool ValidSubdomain(std::string_view name) {
  // The empty case has to leave here, because front() and back() below need at least one
  // character.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    // A dot fails too, so "a.b" is refused and the name stays a single label.
    if (!LabelChar(c)) return false;
  }
  return name.front() != '-' && name.back() != '-';
}

Result<da::ChangeSet> CreateSubdomain(const da::Root& root, const da::Account& account,
                                      std::string_view domain_in, std::string_view name) {
  const std::string domain = ToLower(domain_in);
  const std::string label = ToLower(TrimSpace(name));
  TRY(checkDomainOwned(root, account, domain));
  if (!ValidSubdomain(label)) {
    return Fail(Errorf("invalid subdomain {} (letters, digits and hyphens only)", Quote(label)));
  }
  for (std::string_view r : kReserved) {
    if (label == r) return Fail(Errorf("{} is reserved", Quote(label)));
  }
  const da::Domain d = TRY(da::LoadDomain(root, account.Username, domain));
  std::string path;
  std::vector<std::string> labels = TRY(ReadSubdomains(root, account.Username, domain, &path));
  for (const std::string& l : labels) {
    if (l == label) return Fail(Errorf("{}.{} already exists", label, domain));
  }
  // The limit covers the subdomains of all the account's domains together. With a limit of 5, four
  // existing ones give 4 + 1 = 5 and pass; five give 6 and are refused.
  if (auto it = account.Limits.find("nsubdomains");
      it != account.Limits.end() && !it->second.Unlimited) {
    size_t count = 0;
    if (auto all = da::AllDomains(root, account.Username)) {
      for (const da::Domain& each : *all) count += each.Subdomains.size();
    }
    if (static_cast<double>(count + 1) > it->second.Value) {
      return Fail(Errorf("subdomain limit ({}) reached", it->second.String()));
    }
  }

  da::ChangeSet set;
  set.Title = fmt::format("Create subdomain {}.{}", label, domain);
  labels.push_back(label);
  TRY(PlanList(root, set, path, labels));
  const da::OwnerIDs ids = TRY(da::ownerIDs(account.Username));
  const std::string dir = TRY(SubdomainRoot(account, domain, label));
  // mkdir comes first because chown and chmod need the folder to exist.
  set.Run("create document root", "/bin/mkdir", {"-p", dir});
  set.Run("own document root", "/bin/chown", {ids.owner, dir});
  set.Run("document root mode", "/bin/chmod", {"755", dir});
  if (!d.IP.empty()) {
    TRY(set.Enqueue(da::NewTask("dns", d.IP,
                                {"do", "add", "domain", domain, "type", "A", "name", label})));
  }
  // The A record comes from the main IP alone; from the remaining addresses only those with a
  // colon, the IPv6 ones, get a task.
  for (const std::string& ip : d.IPs) {
    if (ip == d.IP || ip.find(':') == std::string::npos) continue;
    TRY(set.Enqueue(
        da::NewTask("dns", ip, {"do", "add", "domain", domain, "type", "AAAA", "name", label})));
  }
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  TRY(da::bumpUsage(root, set, account.Username, "nsubdomains", 1));
  return set;
}

Result<da::ChangeSet> DeleteSubdomain(const da::Root& root, const da::Account& account,
                                      std::string_view domain_in, std::string_view name,
                                      bool remove_data) {
  const std::string domain = ToLower(domain_in);
  const std::string label = ToLower(TrimSpace(name));
  TRY(checkDomainOwned(root, account, domain));
  if (!ValidSubdomain(label)) return Fail(Error("invalid subdomain"));
  // The loaded domain is not used; the call is there to stop with its error when the domain cannot
  // be loaded.
  TRY(da::LoadDomain(root, account.Username, domain));
  std::string path;
  const std::vector<std::string> labels =
      TRY(ReadSubdomains(root, account.Username, domain, &path));
  std::vector<std::string> kept;
  for (const std::string& l : labels) {
    if (l != label) kept.push_back(l);
  }
  // Equal sizes mean nothing matched. A label stored twice loses both entries.
  if (kept.size() == labels.size()) return Fail(kNotFound);

  da::ChangeSet set;
  set.Title = fmt::format("Delete subdomain {}.{}", label, domain);
  TRY(PlanList(root, set, path, kept));
  // Both types are deleted without looking at the domain's addresses.
  for (const char* type : {"A", "AAAA"}) {
    TRY(set.Enqueue(
        da::NewTask("dns", "*", {"do", "delete", "domain", domain, "type", type, "name", label})));
  }
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  if (remove_data) {
    // Resolved before rm is planned, so a folder outside the home fails the whole deletion.
    const std::string dir = TRY(SubdomainRoot(account, domain, label));
    set.Run("delete document root", "/bin/rm", {"-rf", "--one-file-system", dir});
  }
  TRY(da::bumpUsage(root, set, account.Username, "nsubdomains", -1));
  return set;
}

}  // namespace zorvik::domains
