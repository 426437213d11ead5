/*
 * Turns record edits into change sets, either by queueing a DirectAdmin task or by composing a
 * complete new zone text. The processing functions all load the zone through zoneForEdit, work on
 * Zone::Raw in memory, pass the result through BumpSOASerial and hand it to EditSet. The two that
 * edit records compare them in normal form (fqdnName for owners, normRdata for values), so
 * spelling differences do not hide a match. Since each plan replaces the file with text derived
 * from that one read, the zone must not change between planning and applying.
 */
#include "internal/domains/zone_edit.h"

#include <sys/stat.h>

#include <set>

#include "internal/base/strings.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/da/tasks.h"
#include "internal/domains/zone_internal.h"
#include "internal/domains/zone_write.h"

namespace zorvik::domains {

namespace {

using internal::UpperType;

// The processing side's change set: the whole new zone text, then the reload
// of that zone.
da::ChangeSet EditSet(std::string title, const EditableZone& z, std::string text,
                      std::string why) {
  da::ChangeSet set;
  set.Title = std::move(title);
  set.WriteFileOwned(z.zone.File, std::move(text), z.mode, da::ZoneOwner(), std::move(why));
  set.Run("reload zone " + z.zone.Domain, da::RndcBin(), {"reload", z.zone.Domain});
  return set;
}

// A success with a title and nothing to apply. Callers tell "no change needed" from a failure by
// this, and the title carries the reason.
da::ChangeSet EmptySet(std::string title) {
  da::ChangeSet set;
  set.Title = std::move(title);
  return set;
}

// A zone line that begins with one of these has no owner field and inherits the previous owner;
// ZoneDeleteRecord depends on that.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<da::ChangeSet> AddDNSRecord(std::string_view domain, std::string_view type,
                                   std::string_view name, std::string_view value, int64_t ttl) {
  if (!da::ValidDomain(domain)) return Fail(Error("invalid domain"));
  std::string t = UpperType(type);
  // Validation sees the value as sent; quoting comes after it, and only for TXT.
  TRY(ValidateDNSRecord(t, name, value, ttl, domain));
  std::string queued = t == "TXT" ? quoteTXT(value) : std::string(value);
  da::ChangeSet set;
  set.Title = fmt::format("Add {} record {} to {}", t, name, domain);
  da::Task task = da::NewTask("dns", queued, {"do", "add", "domain", domain, "type", t, "name", name});
  if (ttl > 0) task.Values["ttl"] = {std::to_string(ttl)};
  TRY(set.Enqueue(std::move(task)));
  return set;
}

Result<da::ChangeSet> DeleteDNSRecord(std::string_view domain, std::string_view type,
                                      std::string_view name, std::string_view value) {
  if (!da::ValidDomain(domain)) return Fail(Error("invalid domain"));
  std::string t = UpperType(type);
  if (!EditableRecordTypes().contains(t))
    return Fail(Errorf("record type {} cannot be edited here", t));
  // The empty name is refused by itself because fqdnName reads "" as the apex, so a delete without
  // a name would otherwise aim at the domain itself.
  if (name.empty() || !da::Matches(da::PatternId::kDNSRecordName, name))
    return Fail(Errorf("invalid record name {}", Quote(name)));
  if (value.empty() || HasControlByte(value, "\t"))
    return Fail(Error("value is required (use * for all)"));
  // TXT values are matched as written, quotes and all; for the other types a
  // value that could not stand in a zone line matches nothing and is refused.
  if (t != "TXT" && value != "*" && !internal::QuotesBalanced(value))
    return Fail(Errorf("invalid {} value", t));
  da::ChangeSet set;
  set.Title = fmt::format("Delete {} record {} from {}", t, name, domain);
  TRY(set.Enqueue(
      da::NewTask("dns", value, {"do", "delete", "domain", domain, "type", t, "name", name})));
  return set;
}

Result<EditableZone> zoneForEdit(std::string_view named_dir, std::string_view domain) {
  EditableZone z;
  z.zone = TRY(LoadZone(named_dir, domain));
  if (z.zone.DNSSEC)
    return Fail(Error("zone is DNSSEC-signed; ZorvikPanel cannot re-sign zones yet"));
  struct stat st;
  // The mask drops the file type bits and keeps the permission and special bits.
  if (::stat(z.zone.File.c_str(), &st) == 0) z.mode = st.st_mode & 07777;
  return z;
}

Result<da::ChangeSet> ZoneAddRecord(std::string_view named_dir, std::string_view domain,
                                    std::string_view type, std::string_view name, int64_t ttl,
                                    std::string_view value,
                                    std::chrono::system_clock::time_point now) {
  std::string t = UpperType(type);
  std::string written(value);
  // Values already in quoted form take this shorter path. It is also the only way in for SPF,
  // which is not an editable type and so fails ValidateDNSRecord when unquoted.
  if ((t == "TXT" || t == "SPF") && !value.empty() && value.front() == '"') {
    if (HasControlByte(value, "\t") || !internal::OwnerNameOK(name, domain) ||
        !CheckQuotedTXT(TrimSpace(value)))
      return Fail(Error("invalid TXT record"));
  } else {
    TRY(ValidateDNSRecord(t, name, value, ttl, domain));
    // A TXT value that arrives unquoted is quoted whole, so no character of
    // it can end the record or start a comment.
    if (t == "TXT") written = quoteTXT(value);
  }

  EditableZone z = TRY(zoneForEdit(named_dir, domain));
  std::string owner = fqdnName(name, domain);
  // Computed from the written form, so a TXT value that arrived unquoted is compared in the quoted
  // form the file would hold.
  std::string rdata = normRdata(t, written);
  bool cname_here = false, others_here = false;
  // The duplicate test returns from inside the loop, before the conflict test below: adding an
  // identical CNAME again is "already present", while a second CNAME with another target is a
  // conflict.
  for (const auto& rec : z.zone.Records) {
    if (fqdnName(rec.Name, domain) != owner) continue;
    if (rec.Type == t && normRdata(t, rec.Value) == rdata)
      return EmptySet("record already present");
    (rec.Type == "CNAME" ? cname_here : others_here) = true;
  }
  // The reader keeps the SOA apart from Records, so the loop cannot see it; without this line a
  // CNAME could be accepted at an apex holding only an SOA.
  if (z.zone.SOA && owner == fqdnName("@", domain)) others_here = true;
  if (cname_here || (t == "CNAME" && others_here))
    return Fail(Error("a CNAME record cannot share its name with other records"));

  if (ttl <= 0) ttl = z.zone.DefaultTTL > 0 ? z.zone.DefaultTTL : kDefaultZoneTTL;
  // Ending the text with exactly one line feed puts the new record on a line of its own, even when
  // the file lacked a final line feed, and keeps blank lines from piling up.
  std::string text = z.zone.Raw;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  text += '\n';
  text += RecordLine(name, ttl, t, written);
  text += '\n';
  BumpedSerial bumped = TRY(BumpSOASerial(text, now));
  return EditSet(fmt::format("Add {} {} to {}", t, name, domain), z, std::move(bumped.text),
                 "zone " + std::string(domain));
}

Result<da::ChangeSet> ZoneDeleteRecord(std::string_view named_dir, std::string_view domain,
                                       std::string_view type, std::string_view name,
                                       std::string_view value,
                                       std::chrono::system_clock::time_point now) {
  std::string t = UpperType(type);
  EditableZone z = TRY(zoneForEdit(named_dir, domain));
  std::string owner = fqdnName(name, domain);
  std::string rdata = normRdata(t, value);
  std::set<int64_t> marked;
  for (const auto& rec : z.zone.Records) {
    if (rec.Type != t || fqdnName(rec.Name, domain) != owner) continue;
    if (value != "*" && normRdata(t, rec.Value) != rdata) continue;
    // One protected match refuses the whole request, so "*" on the apex NS records removes none of
    // them.
    if (ProtectedDNSRecord(rec, domain))
      return Fail(Errorf("refusing to delete the apex NS record {}", rec.Value));
    marked.insert(rec.Line);
  }
  if (marked.empty()) return EmptySet("nothing to delete");

  std::vector<std::string> lines = Split(z.zone.Raw, "\n");
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  // Line numbers are 1-based, so lines[i] belongs to the record with Line i + 1.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!marked.contains(static_cast<int64_t>(i) + 1)) {
      kept.push_back(std::move(lines[i]));
      continue;
    }
    const std::string& line = lines[i];
    // The next line inherited this line's owner: it keeps it.
    if (!line.empty() && !IsBlank(line[0]) && i + 1 < lines.size() && !lines[i + 1].empty() &&
        IsBlank(lines[i + 1][0])) {
      size_t end = 0;
      while (end < line.size() && !IsBlank(line[end]) && line[end] != '\r') ++end;
      // With "www 3600 IN A ..." removed, a following " 3600 IN TXT ..." becomes "www 3600 IN TXT
      // ...". The change is made in lines, not kept, so if that next line is marked too it now
      // starts with www and passes the owner on in turn. A removed line that itself began with a
      // blank passes nothing on: its successor still inherits from the same earlier line.
      lines[i + 1] = line.substr(0, end) + lines[i + 1];
    }
  }
  BumpedSerial bumped = TRY(BumpSOASerial(Join(kept, "\n"), now));
  return EditSet(fmt::format("Delete {} {} from {}", t, name, domain), z,
                 std::move(bumped.text), "zone " + std::string(domain));
}

Result<da::ChangeSet> ZoneTouch(std::string_view named_dir, std::string_view domain,
                                std::chrono::system_clock::time_point now) {
  EditableZone z = TRY(zoneForEdit(named_dir, domain));
  BumpedSerial bumped = TRY(BumpSOASerial(z.zone.Raw, now));
  std::string conf = da::NamedConf();
  auto lines = da::readLines(conf);
  // A named.conf that cannot be read skips the registration test instead of blocking the rewrite.
  if (lines) {
    std::string marker = ZoneMarker(domain);
    bool registered = false;
    for (const auto& l : *lines)
      if (l.find(marker) != std::string::npos) registered = true;
    if (!registered) return Fail(Errorf("zone {} is not registered in {}", domain, conf));
  }
  return EditSet("Rewrite zone " + std::string(domain), z, std::move(bumped.text),
                 "zone " + std::string(domain) + " (new serial)");
}

}  // namespace zorvik::domains
