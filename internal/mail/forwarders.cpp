/*
 * Lists the forwarders and catch-all of a domain's aliases file and plans edits to it. The three
 * writers share one route: lower-case the domain, check its ownership, validate the input, read
 * the current lines, edit them in memory and pass them to WriteAliases, which records the new
 * content in a change set. Ownership is checked before vdir resolves the directory, so a foreign
 * domain is refused before its mail files are read. Adding or deleting a forwarder also records a
 * nemailf change after the aliases change; replacing one or setting the catch-all does not.
 */
#include "internal/mail/forwarders.h"

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/accounts_usage.h"
#include "internal/da/email.h"
#include "internal/da/patterns.h"
#include "internal/domains/settings.h"
#include "internal/mail/mailfiles.h"

namespace zorvik::mail {
namespace {

constexpr size_t kMaxDestLength = 254;

std::string AliasesPath(const std::string& dir) { return dir + "/aliases"; }

// The aliases file as planned: the lines joined, mode 0600, mail:mail.
Result<void> WriteAliases(da::ChangeSet& set, const std::string& path,
                          const std::vector<std::string>& lines, std::string why) {
  set.WriteFileOwned(path, TRY(da::joinLines(lines)), kMailFileMode, std::string(kMailFileOwner),
                     std::move(why));
  return Ok();
}

// Splits and trims as ListForwarders does, so " a : y" has the name "a" and a line without a colon
// has none. The comparison is case-sensitive, so `name` must arrive already trimmed and in the
// case wanted.
bool HasLineNamed(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    Cut c = CutString(line, ":");
    if (c.found && TrimSpace(c.before) == name) return true;
  }
  return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Forwarder& f) {
  j = nlohmann::ordered_json::object();
  j["name"] = f.Name;
  // Both arms are built as JSON values because the conditional operator needs a common type for
  // null and the array.
  j["destinations"] = f.Destinations.empty() ? nlohmann::ordered_json(nullptr)
                                             : nlohmann::ordered_json(f.Destinations);
}

Result<ForwarderList> ListForwarders(std::string_view domain) {
  const std::string dir = TRY(vdir(domain));
  const std::vector<std::string> lines = TRY(da::readLines(AliasesPath(dir)));
  ForwarderList out;
  // The default stands until a "*" line replaces it, so a missing file reports it too.
  out.catch_all = std::string(kCatchAllFail);
  for (const std::string& line : lines) {
    Cut c = CutString(line, ":");
    if (!c.found) continue;
    std::string name = TrimSpaceCopy(c.before);
    std::string_view value = TrimSpace(c.after);
    if (name == "*") {
      // Assigning without stopping lets a later "*" line override an earlier one. The value keeps
      // its own colons: "*: :blackhole:" yields ":blackhole:".
      out.catch_all = std::string(value);
      continue;
    }
    Forwarder f{std::move(name), {}};
    for (const std::string& piece : Split(value, ",")) {
      std::string_view d = TrimSpace(piece);
      // "x, ,y" gives x and y. An entry with no destinations at all, such as "b:", is still
      // listed.
      if (!d.empty()) f.Destinations.emplace_back(d);
    }
    out.forwarders.push_back(std::move(f));
  }
  return out;
}

bool validDest(std::string_view text) {
  return text.size() <= kMaxDestLength && da::Matches(da::PatternId::kForwarderDest, text);
}

Result<da::ChangeSet> SetForwarder(const da::Root& root, const da::Account& account,
                                   std::string_view domain_in, std::string_view name_in,
                                   const std::vector<std::string>& destinations) {
  const std::string domain = ToLower(domain_in);
  // Lower-cased before validation, so the mailbox comparison, the search for an existing line and
  // the written line all use one spelling.
  const std::string name = ToLower(TrimSpace(name_in));
  TRY(domains::checkDomainOwned(root, account, domain));
  if (!ValidEmailName(name)) return Fail(Errorf("invalid forwarder name {}", Quote(name)));
  std::vector<std::string> dests;
  for (const std::string& raw : destinations) {
    std::string_view d = TrimSpace(raw);
    if (d.empty()) continue;
    if (!validDest(d)) return Fail(Errorf("invalid destination {}", Quote(d)));
    dests.emplace_back(d);
  }
  if (dests.empty()) return Fail(Errorf("at least one destination is required"));
  const std::string dir = TRY(vdir(domain));

  // An unreadable passwd only skips this check.
  auto passwd = da::readLines(dir + "/passwd");
  if (passwd) {
    for (const std::string& line : *passwd) {
      auto parsed = parseEmailLine(line);
      // A line that does not parse as a mailbox is passed over and cannot block the name.
      if (parsed && parsed->name == name) {
        return Fail(
            Errorf("{}@{} is a mailbox; a forwarder cannot use the same name", name, domain));
      }
    }
  }

  const std::string path = AliasesPath(dir);
  std::vector<std::string> lines = TRY(da::readLines(path));
  // Must be taken before setKV adds the line. It decides both whether the limit applies and
  // whether the counter rises, so replacing a forwarder works even when the account is at its
  // limit.
  const bool exists = HasLineNamed(lines, name);
  if (!exists) {
    // An account without a nemailf entry, or with an unlimited one, is not limited here.
    auto it = account.Limits.find("nemailf");
    if (it != account.Limits.end() && !it->second.Unlimited) {
      int64_t count = 0;
      for (const std::string& line : lines) {
        if (!line.starts_with("*:")) ++count;
      }
      // The new line is included in the comparison: with limit 1 and one counted line, 1 + 1 > 1
      // refuses; with limit 2 the same file passes.
      if (static_cast<double>(count + 1) > it->second.Value) {
        return Fail(Errorf("forwarder limit ({}) reached", it->second.String()));
      }
    }
  }
  // The leading space produces the "name: value" form, as in "sales: info,help". Destinations are
  // joined as given, duplicates included.
  lines = TRY(da::setKV(std::move(lines), name, " " + Join(dests, ",")));
  da::ChangeSet set;
  set.Title = fmt::format("Set forwarder {}@{}", name, domain);
  TRY(WriteAliases(set, path, lines, "aliases"));
  if (!exists) TRY(da::bumpUsage(root, set, account.Username, "nemailf", 1));
  return set;
}

Result<da::ChangeSet> DeleteForwarder(const da::Root& root, const da::Account& account,
                                      std::string_view domain_in, std::string_view name) {
  const std::string domain = ToLower(domain_in);
  TRY(domains::checkDomainOwned(root, account, domain));
  // The name is neither trimmed nor lower-cased here, so "B" is refused rather than matched to
  // "b". Refusing "*" keeps the catch-all out of reach of this call.
  if (!ValidEmailName(name)) return Fail(Errorf("invalid forwarder name"));
  const std::string dir = TRY(vdir(domain));
  const std::string path = AliasesPath(dir);
  std::vector<std::string> lines = TRY(da::readLines(path));
  const size_t before = lines.size();
  lines = da::delKV(std::move(lines), name);
  // delKV returns only the remaining lines, so an unchanged line count is how a missing name is
  // recognised.
  if (lines.size() == before) return Fail(kNotFound);
  da::ChangeSet set;
  set.Title = fmt::format("Delete forwarder {}@{}", name, domain);
  TRY(WriteAliases(set, path, lines, "aliases"));
  TRY(da::bumpUsage(root, set, account.Username, "nemailf", -1));
  return set;
}

Result<da::ChangeSet> SetCatchAll(const da::Root& root, const da::Account& account,
                                  std::string_view domain_in, std::string_view value) {
  const std::string domain = ToLower(domain_in);
  TRY(domains::checkDomainOwned(root, account, domain));
  auto feature = account.Features.find("catchall");
  const bool allowed = feature != account.Features.end() && feature->second;
  // Compares the value before trimming, so " :fail: " is refused without the feature although it
  // would trim to the permitted text. A feature absent from the map counts as off.
  if (!allowed && value != kCatchAllFail) {
    return Fail(Errorf("catch-all is not enabled for this account"));
  }
  std::string_view v = TrimSpace(value);
  if (!validDest(v)) return Fail(Errorf("invalid catch-all value {}", Quote(v)));
  const std::string dir = TRY(vdir(domain));
  const std::string path = AliasesPath(dir);
  std::vector<std::string> lines = TRY(da::readLines(path));
  // Leaves a single "*" line even if the file held several, so the value set here is the one
  // ListForwarders then reports.
  lines = TRY(da::setKV(std::move(lines), "*", " " + std::string(v)));
  da::ChangeSet set;
  set.Title = "Set catch-all for " + domain;
  TRY(WriteAliases(set, path, lines, "catch-all"));
  return set;
}

}  // namespace zorvik::mail
