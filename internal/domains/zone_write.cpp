/*
 * Renders the text of a new zone and plans how a zone is registered in or removed from named.conf.
 * Nothing is written directly: file writes, deletions and the reload of named are queued in the
 * caller's change set. AddZone renders through RenderZone and appends a one-line registration,
 * which RemoveZone later finds by the same marker. That link holds only while a registration stays
 * on a single line.
 */
#include "internal/domains/zone_write.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/email.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/template.h"
#include "internal/domains/zone.h"
#include "internal/domains/zone_internal.h"

namespace zorvik::domains {

namespace {

// Lets callers give a name with or without its final dot; only one dot is removed.
std::string WithoutFinalDot(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(s);
}

// Every line gets a newline, the last one included, and no lines give an empty text.
std::string JoinLinesLF(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// A name server or SOA mailbox that goes into the zone: a host name BIND
// loads (the mailbox may hold "_" in its first label, check-names does not
// look at it).
bool ZoneHost(std::string_view name, bool check_names) {
  if (!da::Matches(da::PatternId::kDNSHostName, name)) return false;
  if (check_names) return internal::CheckNamesTarget(name, "");
  return WithoutFinalDot(name).size() <= 253;
}

}  // namespace

// The quotes are part of the marker, so the one for "bob.test" does not match a line for
// "a.bob.test" or "bob.test.org".
std::string ZoneMarker(std::string_view domain) {
  return "zone \"" + std::string(domain) + "\"";
}

Result<std::string> RenderZone(const da::Root& root, std::string_view domain,
                               std::string_view ipv4, std::string_view ipv6,
                               std::string_view ns1_in, std::string_view ns2_in,
                               std::string_view email_in, int64_t ttl,
                               std::string_view spf_extra, int64_t serial) {
  if (!da::ValidDomain(domain)) return Fail(Error("invalid domain"));
  if (!internal::IsIPv4Text(ipv4))
    return Fail(Error("a valid IPv4 address is required for the zone"));
  // A serial of 0 means the caller chose none, and today's is used.
  if (serial == 0) serial = zoneSerial(std::chrono::system_clock::now());
  std::string d(domain);
  std::string email = email_in.empty() ? "hostmaster." + d + "." : std::string(email_in);
  std::string ns1 = WithoutFinalDot(ns1_in);
  std::string ns2 = WithoutFinalDot(ns2_in);
  // The final dot is already gone, so a bare "." counts as missing here, and as "no second server"
  // for ns2.
  if (ns1.empty()) return Fail(Error("ns1 is required"));
  for (const std::string& ns : {ns1, ns2})
    if (!ns.empty() && !ZoneHost(ns, true))
      return Fail(Errorf("invalid name server {}", Quote(ns)));
  if (!ZoneHost(email, false)) return Fail(Errorf("invalid zone email {}", Quote(email)));

  std::string ttl_text = std::to_string(ttl > 0 ? ttl : kDefaultZoneTTL);
  std::string apex = d + ".";
  std::string ns1_dot = ns1 + ".";
  std::string ns2_dot = ns2.empty() ? "." : ns2 + ".";
  auto line = [&](std::string_view owner, std::string_view type, std::string_view value) {
    return RecordLine(owner, ttl_text, type, value);
  };

  std::vector<std::string> ns_lines{line(apex, "NS", ns1_dot)};
  if (!ns2.empty()) ns_lines.push_back(line(apex, "NS", ns2_dot));
  std::vector<std::string> a_lines{line("ftp", "A", ipv4), line("mail", "A", ipv4)};
  // A name server inside the zone needs its own address record. The leading dot keeps the match on
  // whole labels: for bob.test, "ns1.bob.test" matches and "ns1.notbob.test" does not.
  for (const std::string& ns : {ns1, ns2})
    if (!ns.empty() && ns.ends_with("." + d)) a_lines.push_back(line(ns + ".", "A", ipv4));
  for (std::string_view owner : {std::string_view("pop"), std::string_view(apex),
                                 std::string_view("smtp"), std::string_view("www")})
    a_lines.push_back(line(owner, "A", ipv4));

  std::vector<std::string> aaaa_lines;
  // IPv6 is optional; without it the AAAA part of the template is empty.
  if (!ipv6.empty()) {
    if (!internal::IsIPv6OnlyText(ipv6)) return Fail(Error("invalid IPv6 address"));
    for (std::string_view owner : {std::string_view("ftp"), std::string_view("mail"),
                                   std::string_view("pop"), std::string_view(apex),
                                   std::string_view("smtp"), std::string_view("www")})
      aaaa_lines.push_back(line(owner, "AAAA", ipv6));
  }

  std::string_view extra = TrimSpace(spf_extra);
  // Control bytes are looked for in the untrimmed text, so a newline at either end is refused
  // instead of trimmed away.
  if (HasControlByte(spf_extra) ||
      extra.find('"') != std::string_view::npos || extra.find('\\') != std::string_view::npos)
    return Fail(Error("invalid SPF text"));
  std::string spf = "v=spf1 a mx ip4:" + std::string(ipv4);
  if (!ipv6.empty()) spf += " ip6:" + std::string(ipv6);
  if (!spf_extra.empty()) spf += " " + std::string(extra);
  spf += " ~all";

  da::TemplateVars vars{
      {"DOMAIN", d},
      {"DEFAULT_TTL", ttl_text},
      {"NS1", ns1_dot},
      {"NS2", ns2_dot},
      {"EMAIL", email},
      {"SERIAL", std::to_string(serial)},
      {"NS", Join(ns_lines, "\n")},
      {"A", Join(a_lines, "\n")},
      {"MX", line(apex, "MX", "10 mail." + d + ".")},
      // quoteTXT keeps a text of up to 255 bytes one quoted string and cuts a
      // longer one into strings BIND accepts.
      {"TXT", line(apex, "TXT", quoteTXT(spf))},
      {"AAAA", Join(aaaa_lines, "\n")},
  };
  da::Template tmpl = TRY(da::LoadTemplate(root, "named.db"));
  return tmpl.Render(vars);
}

Result<void> AddZone(const da::Root& root, da::ChangeSet& set, std::string_view named_dir,
                     std::string_view domain, std::string_view ipv4, std::string_view ipv6,
                     std::string_view ns1, std::string_view ns2, std::string_view email,
                     int64_t ttl, std::string_view spf_extra, int64_t serial) {
  // Rendering checks the input first, so a bad domain, address or name server fails before
  // anything is queued.
  std::string text =
      TRY(RenderZone(root, domain, ipv4, ipv6, ns1, ns2, email, ttl, spf_extra, serial));
  std::string path = TRY(ZoneFile(named_dir, domain));
  // Queued before named.conf is checked, so after a later error the set may already hold this
  // write.
  set.WriteFileOwned(path, std::move(text), 0644, da::ZoneOwner(),
                     "DNS zone for " + std::string(domain));

  std::string conf = da::NamedConf();
  std::vector<std::string> lines = TRY(da::readLines(conf));
  std::string marker = ZoneMarker(domain);
  // A second registration of the same zone is refused, not merged.
  for (const auto& l : lines)
    if (l.find(marker) != std::string::npos)
      return Fail(Errorf("zone {} already present in {}", domain, conf));

  da::Template tmpl = TRY(da::LoadTemplate(root, "zone.conf"));
  std::string reg = TRY(tmpl.Render({{"SIGNED", ""}, {"DOMAIN", std::string(domain)},
                                     {"PATH", std::string(named_dir)}}));
  while (!reg.empty() && reg.back() == '\n') reg.pop_back();
  // A registration is one line: RemoveZone finds and removes it whole.
  if (reg.find('\n') != std::string::npos) return Fail(Error("zone.conf must render one line"));
  TRY(da::CheckLineSafe("zone.conf registration", reg));
  lines.push_back(std::move(reg));
  set.WriteFileOwned(conf, JoinLinesLF(lines), 0640, da::ZoneOwner(),
                     "register zone in named.conf");
  // Queued after both writes, as named reads the configuration and the zone file on reload.
  set.Run("reload named", da::RndcBin(), {"reload"});
  return Ok();
}

Result<void> RemoveZone(const da::Root&, da::ChangeSet& set, std::string_view named_dir,
                        std::string_view domain) {
  std::string path = TRY(ZoneFile(named_dir, domain));
  std::string conf = da::NamedConf();
  std::vector<std::string> lines = TRY(da::readLines(conf));
  std::string marker = ZoneMarker(domain);
  std::vector<std::string> kept;
  bool removed = false;
  for (auto& l : lines) {
    if (l.find(marker) == std::string::npos) {
      kept.push_back(std::move(l));
      continue;
    }
    // Only a line that holds the whole block can go: removing the first line
    // of a block written over several lines would break named.conf.
    auto open = std::count(l.begin(), l.end(), '{');
    auto close = std::count(l.begin(), l.end(), '}');
    // A line such as "zone "bob.test" {" counts 1 and 0 and is refused, and so is one whose brace
    // opens on the next line. The function returns here before anything is queued.
    if (open == 0 || open != close)
      return Fail(Errorf("zone {} is registered over several lines in {}", domain, conf));
    removed = true;
  }
  // If no line matched, named.conf is left alone, but the zone files are still deleted and named
  // is still reloaded.
  if (removed)
    set.WriteFileOwned(conf, JoinLinesLF(kept), 0640, da::ZoneOwner(), "unregister zone");
  set.DeleteFile(path, "remove zone file");
  set.DeleteFile(path + ".signed", "remove signed zone if any");
  set.Run("reload named", da::RndcBin(), {"reload"});
  return Ok();
}

}  // namespace zorvik::domains
