/*
 * Reads DNS zone files, checks single records, and produces the text and serials for edits,
 * without writing any file itself. LoadZone finds and reads the file, and parseZone fills the Zone
 * from ScanZone's result. ValidateDNSRecord picks a check by record type; those checks share the
 * small field, quote, address and name tests at the top. BumpSOASerial scans the text again and
 * replaces just the serial in it. The internal namespace at the end gives access to some of the
 * private tests.
 */
#include "internal/domains/zone.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <time.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/da/kv.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/domains/zone_internal.h"
#include "internal/domains/zone_scan.h"

namespace zorvik::domains {

namespace {

using Clock = std::chrono::system_clock;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number of digits only within [0, max].
bool Uint(std::string_view s, int64_t max) {
  // Ten digits at most keep the sum far inside int64_t, so the loop cannot overflow. Longer
  // zero-padded numbers are refused as well, whatever their value.
  if (!AllDigits(s) || s.size() > 10) return false;
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v <= max;
}

// Splits at runs of white space and ignores quotes; QuotedFields is the variant that respects
// them. The views point into `s`, so its text must outlive the result.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsZoneSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsZoneSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// One quoted string at the start of `s` (s[0] == '"'): its byte length in `s`
// and the length of its content once unescaped, or none when it is not
// well-formed (no closing quote, an escape cut short, a \DDD above 255).
struct Quoted {
  size_t len = 0;
  size_t content = 0;
};
std::optional<Quoted> ReadQuoted(std::string_view s) {
  Quoted q;
  // Starts behind the opening quote, which the caller has already seen.
  size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      q.len = i + 1;
      return q;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      char e = s[i + 1];
      if (e >= '0' && e <= '9') {
        // A decimal escape needs exactly three digits and a value up to 255. In "a\034b" with its
        // quotes, the escape takes four bytes but counts as one, so len is 8 and content 3.
        if (i + 3 >= s.size() || !Uint(s.substr(i + 1, 3), 255)) return std::nullopt;
        i += 4;
      } else {
        i += 2;
      }
    } else {
      ++i;
    }
    // Each pass of the loop consumes one content byte, however many bytes it was written with.
    ++q.content;
  }
  return std::nullopt;
}

// A field that is one quoted string (content at most 255 bytes) or one plain
// token holding none of the characters that are special in a zone line.
bool QuotedOrPlain(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '"') {
    auto q = ReadQuoted(s);
    // The length test refuses text behind the closing quote: "a"b has a quoted part of 3 bytes in
    // a field of 4.
    return q && q->len == s.size() && q->content <= 255;
  }
  for (char c : s)
    if (IsZoneSpace(c) || c == '"' || c == '(' || c == ')' || c == ';' || c == '\\')
      return false;
  return true;
}

// The fields of `s` split at blanks outside quoted strings; none when a
// quoted string does not close.
std::optional<std::vector<std::string_view>> QuotedFields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsZoneSpace(s[i])) ++i;
    if (i >= s.size()) break;
    size_t start = i;
    // Quotes may start in the middle of a field, so key="a b" stays one field despite its blank.
    while (i < s.size() && !IsZoneSpace(s[i])) {
      if (s[i] == '"') {
        auto q = ReadQuoted(s.substr(i));
        // A quoted string that does not close would swallow the following fields, so the whole
        // split fails.
        if (!q) return std::nullopt;
        i += q->len;
      } else {
        ++i;
      }
    }
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool IsIPv4Text(std::string_view s) {
  // inet_pton needs a terminated C string, which a view does not promise, hence the copy.
  std::string t(s);
  in_addr a;
  return inet_pton(AF_INET, t.c_str(), &a) == 1;
}

bool IsIPv6Text(std::string_view s) {
  std::string t(s);
  in6_addr a;
  return inet_pton(AF_INET6, t.c_str(), &a) == 1;
}

// True for an IPv4 address in IPv6 form, such as ::ffff:192.0.2.1. It parses as IPv6, so callers
// that want real IPv6 must exclude it separately.
bool IsIPv4MappedText(std::string_view s) {
  std::string t(s);
  in6_addr a;
  return inet_pton(AF_INET6, t.c_str(), &a) == 1 && IN6_IS_ADDR_V4MAPPED(&a);
}

bool HostPattern(std::string_view s) { return da::Matches(da::PatternId::kDNSHostName, s); }

// The name's length once absolute, without its final dot.
size_t AbsoluteLength(std::string_view name, std::string_view domain) {
  // The domain may come with or without its final dot; dropping it makes both count the same.
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (name == "@") return domain.size();
  if (!name.empty() && name.back() == '.') return name.size() - 1;
  if (domain.empty()) return name.size();
  return name.size() + 1 + domain.size();
}

bool NameFits(std::string_view name, std::string_view domain) {
  // 253 characters is the longest a DNS name can be in text form without the final dot.
  return AbsoluteLength(name, domain) <= 253;
}

// BIND's check-names host name: labels of letters, digits and inner hyphens;
// the first label of an owner may be "*" (wildcards), and "@" is the apex.
bool CheckNamesHost(std::string_view name, bool owner) {
  if (owner && name == "@") return true;
  if (name.empty()) return false;
  if (name.back() == '.') name.remove_suffix(1);
  bool first = true;
  for (std::string_view label : Split(name, ".")) {
    if (owner && first && label == "*") {
      first = false;
      continue;
    }
    first = false;
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    // An underscore fails here, so "_dmarc" is no host name in this sense.
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

// A target of MX, SRV, NS, PTR, CNAME: the host-name pattern and the length.
bool TargetOK(std::string_view t, std::string_view domain, bool check_names) {
  if (!HostPattern(t) || !NameFits(t, domain)) return false;
  // The strict label test is optional because some targets, CNAME and PTR among them, are held to
  // the host pattern and length alone.
  return !check_names || CheckNamesHost(t, false);
}

bool IsHex(std::string_view s) {
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Three numbers of 0 to 255, then the hex data, which may be split over several fields.
bool CheckTLSA(std::string_view v) {
  auto f = Fields(v);
  if (f.size() < 4) return false;
  for (int i = 0; i < 3; ++i)
    if (!Uint(f[i], 255)) return false;
  size_t digits = 0;
  for (size_t i = 3; i < f.size(); ++i) {
    if (!IsHex(f[i])) return false;
    digits += f[i].size();
  }
  // Two hex digits make a byte, so the total over all fields must be even: "ab cd" has 4 and
  // passes, "abc" has 3 and fails.
  return digits > 0 && digits % 2 == 0;
}

bool CheckCAA(std::string_view v) {
  // Quote-aware splitting keeps a quoted value with blanks in one field, so the count of three
  // holds.
  auto f = QuotedFields(v);
  if (!f || f->size() != 3) return false;
  if (!Uint((*f)[0], 255)) return false;
  std::string_view tag = (*f)[1];
  if (tag.empty()) return false;
  for (char c : tag)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return QuotedOrPlain((*f)[2]);
}

// The text of a parameter value without its quotes (for the lists).
std::string_view Unquoted(std::string_view s) {
  // Relies on QuotedOrPlain having accepted the value: only then does an opening quote guarantee a
  // closing one to cut off.
  if (s.size() >= 2 && s.front() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// Checks a priority, a target and then optional key or key=value parameters. Unknown keys are
// refused unless written in the generic form keyN.
bool CheckSVCB(std::string_view v, std::string_view domain) {
  auto f = QuotedFields(v);
  if (!f || f->size() < 2) return false;
  if (!Uint((*f)[0], 65535)) return false;
  std::string_view target = (*f)[1];
  // A lone "." is accepted as target without passing the host pattern.
  if (target != "." && !(HostPattern(target) && NameFits(target, domain))) return false;
  std::set<std::string, std::less<>> seen;
  for (size_t i = 2; i < f->size(); ++i) {
    std::string_view p = (*f)[i];
    Cut kv = CutString(p, "=");
    std::string_view key = kv.before;
    // A key may appear once only; a repeat fails even with the same value.
    if (!seen.insert(std::string(key)).second) return false;
    if (kv.found && !QuotedOrPlain(kv.after)) return false;
    std::string_view val = Unquoted(kv.after);
    if (key == "no-default-alpn") {
      // This key is a bare flag, so even an empty value after "=" is refused.
      if (kv.found) return false;
    } else if (key == "port") {
      if (!Uint(val, 65535)) return false;
    } else if (key == "ipv4hint" || key == "ipv6hint") {
      if (val.empty()) return false;
      // Every address in the comma list must be of the key's own family, and an IPv4-mapped one
      // does not count as IPv6.
      for (std::string_view a : Split(val, ","))
        if (key == "ipv4hint" ? !IsIPv4Text(a) : !(IsIPv6Text(a) && !IsIPv4MappedText(a)))
          return false;
    } else if (key == "mandatory" || key == "alpn" || key == "ech") {
      if (val.empty()) return false;
    } else if (key.size() > 3 && key.substr(0, 3) == "key" && Uint(key.substr(3), 65535)) {
      // keyN: any value or none.
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// --- Sets ---------------------------------------------------------------------

const std::set<std::string, std::less<>>& ZoneRecordTypes() {
  static const std::set<std::string, std::less<>> kTypes = {
      "A",   "AAAA",  "MX",  "CNAME",  "TXT",  "NS",    "SRV",   "CAA",        "TLSA", "PTR",
      "HTTPS", "SVCB", "DS", "DNSKEY", "RRSIG", "NSEC", "NSEC3", "NSEC3PARAM", "SPF"};
  return kTypes;
}

// A subset of ZoneRecordTypes: the DNSSEC types (DS, DNSKEY, RRSIG, NSEC, NSEC3, NSEC3PARAM) and
// SPF are known in a zone but cannot pass ValidateDNSRecord.
const std::set<std::string, std::less<>>& EditableRecordTypes() {
  static const std::set<std::string, std::less<>> kTypes = {
      "A", "AAAA", "MX", "CNAME", "TXT", "NS", "SRV", "CAA", "TLSA", "PTR", "HTTPS", "SVCB"};
  return kTypes;
}

// --- JSON -----------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const SOARecord& soa) {
  j = nlohmann::ordered_json{{"primary", soa.Primary}, {"email", soa.Email},
                             {"serial", soa.Serial},   {"refresh", soa.Refresh},
                             {"retry", soa.Retry},     {"expire", soa.Expire},
                             {"minimum", soa.Minimum}};
}

void to_json(nlohmann::ordered_json& j, const DNSRecord& rec) {
  j = nlohmann::ordered_json{{"name", rec.Name},
                             {"ttl", rec.TTL},
                             {"type", rec.Type},
                             {"value", rec.Value},
                             {"line", rec.Line}};
}

void to_json(nlohmann::ordered_json& j, const Zone& zone) {
  j = nlohmann::ordered_json::object();
  j["domain"] = zone.Domain;
  j["file"] = zone.File;
  j["default_ttl"] = zone.DefaultTTL;
  // Without an SOA the "soa" key is absent, not null.
  if (zone.SOA) j["soa"] = *zone.SOA;
  // Created as an array up front, so a zone without records gives [] instead of null.
  nlohmann::ordered_json recs = nlohmann::ordered_json::array();
  for (const auto& r : zone.Records) recs.push_back(r);
  j["records"] = std::move(recs);
  j["dnssec"] = zone.DNSSEC;
}

// --- Reading --------------------------------------------------------------------

Result<std::string> ZoneFile(std::string_view named_dir, std::string_view domain) {
  // The name must pass before it becomes part of a file path.
  if (!da::ValidDomain(domain)) return Fail(Errorf("invalid domain {}", Quote(domain)));
  std::string base = std::string(domain) + ".db";
  return da::JoinPath({named_dir, base});
}

// A zone that was read but did not parse still reaches the caller through `partial`, together with
// the error. When the path or the read fails, `partial` is left untouched.
Result<Zone> LoadZone(std::string_view named_dir, std::string_view domain, Zone* partial) {
  std::string path = TRY(ZoneFile(named_dir, domain));
  auto text = da::ReadWholeFile(path);
  if (!text) {
    if (IsNotExist(text.error())) return Fail(kNotFound);
    return Fail(text.error());
  }
  Zone zone;
  zone.Domain = std::string(domain);
  zone.File = path;
  zone.Raw = std::move(*text);
  struct stat st;
  // Only the existence of the ".signed" file beside the zone counts; its content is not examined.
  zone.DNSSEC = ::stat((path + ".signed").c_str(), &st) == 0;
  // The parser gets a view of zone.Raw while filling the other members of the same object, so
  // parseZone must not touch Raw.
  auto parsed = parseZone(zone, zone.Raw);
  if (!parsed) {
    if (partial) *partial = zone;
    return Fail(parsed.error());
  }
  if (partial) *partial = zone;
  return zone;
}

Result<void> parseZone(Zone& zone, std::string_view text) {
  ZoneScan scan = ScanZone(text);
  // The results are stored before the error is looked at; LoadZone's `partial` depends on that
  // order.
  zone.DefaultTTL = scan.default_ttl;
  zone.SOA = scan.soa;
  zone.Records = std::move(scan.records);
  if (scan.err) return Fail(*scan.err);
  return Ok();
}

std::optional<SOARecord> parseSOA(std::string_view text) {
  std::string t(text);
  // Parentheses only group an SOA over several lines. Turning them into blanks also frees a number
  // stuck to one, as in "(2024030501".
  for (char& c : t)
    if (c == '(' || c == ')') c = ' ';
  auto f = Fields(t);
  // Two names and five numbers are required; fields after the seventh are ignored.
  if (f.size() < 7) return std::nullopt;
  auto num = [](std::string_view s) -> int64_t {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be a number, otherwise it counts as 0 and the SOA is still returned.
    if (ec != std::errc() || p != s.data() + s.size()) return 0;
    return v;
  };
  SOARecord soa;
  soa.Primary = std::string(f[0]);
  soa.Email = std::string(f[1]);
  soa.Serial = num(f[2]);
  soa.Refresh = num(f[3]);
  soa.Retry = num(f[4]);
  soa.Expire = num(f[5]);
  soa.Minimum = num(f[6]);
  return soa;
}

// --- Record checks -----------------------------------------------------------------

Result<void> ValidateDNSRecord(std::string_view type, std::string_view name,
                               std::string_view value, int64_t ttl, std::string_view domain) {
  // Upper-cased first, because the type set and all comparisons below use upper case.
  std::string t = internal::UpperType(type);
  if (!EditableRecordTypes().contains(t))
    return Fail(Errorf("record type {} cannot be edited here", t));

  // Owners of address and mail records must be real host names or wildcards. Other types may use
  // names such as "_dmarc", as far as the record-name pattern allows.
  bool owner_names = t == "A" || t == "AAAA" || t == "MX";
  if (name.empty() || !da::Matches(da::PatternId::kDNSRecordName, name) ||
      !NameFits(name, domain) || (owner_names && !CheckNamesHost(name, true)))
    return Fail(Errorf("invalid record name {}", Quote(name)));

  // The upper bound is 2^31 - 1, the largest TTL that DNS allows.
  if (ttl < 0 || ttl > 2147483647) return Fail(Error("invalid ttl"));

  std::string_view v = TrimSpace(value);
  // The control-byte test looks at the untrimmed value, so a line break at either end is not
  // hidden by the trim.
  if (v.empty() || HasControlByte(value, "\t")) return Fail(Error("value is required"));

  if (t == "A") {
    if (!IsIPv4Text(v)) return Fail(Error("A record needs an IPv4 address"));
  } else if (t == "AAAA") {
    // IPv4-mapped addresses parse as IPv6 and need their own refusal.
    if (IsIPv4Text(v) || !IsIPv6Text(v) || IsIPv4MappedText(v))
      return Fail(Error("AAAA record needs an IPv6 address"));
  } else if (t == "MX") {
    auto f = Fields(v);
    if (f.size() != 2) return Fail(Error("MX value must be \"<priority> <mail host>\""));
    if (!Uint(f[0], 65535)) return Fail(Error("MX priority must be 0-65535"));
    if (!TargetOK(f[1], domain, true))
      return Fail(Error("MX mail host is not a valid hostname"));
  } else if (t == "SRV") {
    auto f = Fields(v);
    if (f.size() != 4)
      return Fail(Error("SRV value must be \"<priority> <weight> <port> <target>\""));
    for (int i = 0; i < 3; ++i)
      if (!Uint(f[i], 65535)) return Fail(Error("SRV priority/weight/port must be 0-65535"));
    if (!TargetOK(f[3], domain, true)) return Fail(Error("SRV target is not a valid hostname"));
  } else if (t == "CAA") {
    if (Fields(v).size() < 3 || !CheckCAA(v))
      return Fail(Error("CAA value must be \"<flags> <tag> \\\"<value>\\\"\""));
  } else if (t == "TXT") {
    if (v.size() > kMaxTXTValue) return Fail(Error("TXT value too long"));
    // A leading quote marks text already in zone form. quoteTXT passes such text through
    // unchanged, so its quoting has to be right at this point.
    if (v.front() == '"') TRY(CheckQuotedTXT(v));
  } else if (t == "NS" || t == "PTR" || t == "CNAME") {
    // "@" stands for the domain itself and skips the host test. Only NS targets get the strict
    // label test.
    if (v != "@" && !TargetOK(v, domain, t == "NS"))
      return Fail(Errorf("{} record needs a hostname", t));
  } else if (t == "TLSA") {
    if (!CheckTLSA(v)) return Fail(Errorf("invalid {} value", t));
  } else if (t == "HTTPS" || t == "SVCB") {
    if (!CheckSVCB(v, domain)) return Fail(Errorf("invalid {} value", t));
  }
  return Ok();
}

// Accepts one or more quoted strings with blanks between them, each holding at most 255 bytes once
// unescaped.
Result<void> CheckQuotedTXT(std::string_view value) {
  Error bad("invalid TXT record");
  size_t i = 0;
  bool any = false;
  while (i < value.size()) {
    if (value[i] != '"') return Fail(bad);
    auto q = ReadQuoted(value.substr(i));
    if (!q || q->content > 255) return Fail(bad);
    any = true;
    i += q->len;
    // Remembers where the string ended: if no blank was skipped and text remains, as in "a""b",
    // the value is refused.
    size_t blanks = i;
    while (i < value.size() && IsBlank(value[i])) ++i;
    if (i < value.size() && i == blanks) return Fail(bad);  // strings run together
  }
  if (!any || HasControlByte(value, "\t")) return Fail(bad);
  return Ok();
}

// Turns plain text into quoted strings of at most 255 bytes: 300 plain letters become one string
// of 255 and one of 45. Text that already starts with a quote is returned as it is.
std::string quoteTXT(std::string_view value) {
  if (!value.empty() && value.front() == '"') return std::string(value);
  // Escape pairs stay whole: each unit is one byte or a backslash pair.
  std::vector<std::string> units;
  units.reserve(value.size());
  size_t total = 0;
  for (char c : value) {
    if (c == '"' || c == '\\')
      units.push_back(std::string{'\\', c});
    else
      units.push_back(std::string(1, c));
    total += units.back().size();
  }
  std::string out;
  out.reserve(total + 2 + total / 128);
  std::string chunk;
  auto flush = [&] {
    if (!out.empty()) out += ' ';
    out += '"';
    out += chunk;
    out += '"';
    chunk.clear();
  };
  for (const auto& u : units) {
    // The limit counts escaped bytes. After 254 bytes, an escaped quote of two would make 256, so
    // it moves whole to the next string instead of being cut in half.
    if (chunk.size() + u.size() > 255) flush();
    chunk += u;
  }
  // Runs even when nothing was collected, so an empty value gives an empty quoted string rather
  // than no text.
  flush();
  return out;
}

// Joins the parts without checking or quoting them; a TXT value must already have its quotes.
std::string RecordLine(std::string_view name, int64_t ttl, std::string_view type,
                       std::string_view value) {
  return fmt::format("{}\t{}\tIN\t{}\t{}", name, ttl, type, value);
}

// Takes the TTL as text and puts it in the line unchanged.
std::string RecordLine(std::string_view name, std::string_view ttl, std::string_view type,
                       std::string_view value) {
  return fmt::format("{}\t{}\tIN\t{}\t{}", name, ttl, type, value);
}

// --- Normal forms ----------------------------------------------------------------------

std::string fqdnName(std::string_view name, std::string_view domain) {
  std::string n = ToLower(TrimSpace(name));
  if (n.empty() || n == "@") return ToLower(domain) + ".";
  if (n.back() == '.') return n;
  return n + "." + ToLower(domain) + ".";
}

// Joins the fields with single spaces, so "10   Mail.bob.test." becomes "10 mail.bob.test.".
std::string normRdata(std::string_view type, std::string_view value) {
  std::string out;
  for (std::string_view f : Fields(value)) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  // Letter case is part of the content in text records, so they keep it. The comparison expects
  // the type in upper case.
  if (type != "TXT" && type != "SPF") out = ToLower(out);
  return out;
}

// The apex can be written as "@", as an empty name, or as the domain in any case, with or without
// a final dot.
bool IsApexName(std::string_view name, std::string_view domain) {
  if (name == "@") return true;
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name.empty() || EqualFold(name, domain);
}

// Only the zone's own NS records count; an NS record of a name below the domain, a delegation,
// does not.
bool ProtectedDNSRecord(const DNSRecord& rec, std::string_view domain) {
  return rec.Type == "NS" && IsApexName(rec.Name, domain);
}

// --- Serials ---------------------------------------------------------------------------

int64_t zoneSerial(Clock::time_point t) {
  time_t secs = Clock::to_time_t(t);
  struct tm tm {};
  localtime_r(&secs, &tm);
  // Builds YYYYMMDD01 from the local date: 5 March 2024 gives 2024 * 1000000 + 3 * 10000 + 5 * 100
  // + 1 = 2024030501. The month is counted from 0 in struct tm, hence the + 1.
  return (int64_t{tm.tm_year} + 1900) * 1000000 + (tm.tm_mon + 1) * 10000 + tm.tm_mday * 100 + 1;
}

// The result is always above `old`, provided `old` is below the int64_t maximum. On 5 March 2024
// an older serial jumps to 2024030501, and that one goes on to 2024030502. After 2024030599 comes
// 2024030600, still below the next day's first serial.
int64_t NextSerial(int64_t old, Clock::time_point now) {
  int64_t today = zoneSerial(now);
  return old < today ? today : old + 1;
}

Result<BumpedSerial> BumpSOASerial(std::string_view text, Clock::time_point now) {
  ZoneScan scan = ScanZone(text);
  // A zone that does not scan cleanly is not edited at all.
  if (scan.err) return Fail(*scan.err);
  if (!scan.serial_span) {
    if (scan.soa_seen) return Fail(Error("SOA record is incomplete"));
    return Fail(Error("no SOA record found"));
  }
  // The span is a byte position and length in `text` itself, so the same string must be used for
  // the scan and for the cuts below.
  auto [pos, len] = *scan.serial_span;
  std::string_view token = text.substr(pos, len);
  int64_t old = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), old);
  // Unlike parseSOA, which reads a bad number as 0, this refuses it, so a misread serial is not
  // overwritten.
  if (ec != std::errc() || p != token.data() + token.size())
    return Fail(Errorf("SOA serial {} is not a number", Quote(token)));
  // NextSerial adds 1 to a serial that is not behind today's, which would overflow at this value.
  if (old == std::numeric_limits<int64_t>::max())
    return Fail(Errorf("SOA serial {} cannot be raised", Quote(token)));
  BumpedSerial out;
  out.old_serial = old;
  out.new_serial = NextSerial(old, now);
  out.text.reserve(text.size() + 4);
  // Only the serial's bytes change; comments, spacing and all other records are copied as they
  // stand.
  out.text.append(text.substr(0, pos));
  out.text.append(std::to_string(out.new_serial));
  out.text.append(text.substr(pos + len));
  return out;
}

// --- Shared helpers ----------------------------------------------------------------------

namespace internal {

std::string UpperType(std::string_view type) {
  std::string t(type);
  // Converts ASCII letters only, so the result does not depend on the locale.
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return t;
}
// The domains:: prefix is needed: without it the name would find this function itself and recurse
// forever.
bool IsIPv4Text(std::string_view s) { return domains::IsIPv4Text(s); }
bool IsIPv6OnlyText(std::string_view s) {
  return !domains::IsIPv4Text(s) && IsIPv6Text(s) && !IsIPv4MappedText(s);
}
// Pattern and length only; the stricter host-name rule for A, AAAA and MX owners is left to
// ValidateDNSRecord.
bool OwnerNameOK(std::string_view name, std::string_view domain) {
  return !name.empty() && da::Matches(da::PatternId::kDNSRecordName, name) &&
         NameFits(name, domain);
}
bool CheckNamesTarget(std::string_view name, std::string_view domain) {
  return TargetOK(name, domain, true);
}
// Despite its name it also refuses parentheses, semicolons and backslashes outside quotes, since
// these would group lines, start a comment or escape in a zone file: a;b fails, while "a;b" in
// quotes passes.
bool QuotesBalanced(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      auto q = ReadQuoted(s.substr(i));
      if (!q) return false;
      i += q->len;
      continue;
    }
    if (c == '(' || c == ')' || c == ';' || c == '\\') return false;
    ++i;
  }
  return true;
}

}  // namespace internal

}  // namespace zorvik::domains
