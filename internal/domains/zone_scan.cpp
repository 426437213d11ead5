/*
 * Reads zone text in one pass, line by line, into a default TTL, the SOA and a list of records
 * with their line numbers. The owner name carries over from one accepted record to the next, so
 * the order of lines matters. Fields keep their offset in the whole text, which lets the serial of
 * the SOA be located for an in-place change. An SOA that opens a parenthesis is collected over
 * several lines and parsed once a line with ")" arrives.
 */
#include "internal/domains/zone_scan.h"

#include <string>

#include "internal/base/strings.h"
#include "internal/da/kv.h"

namespace zorvik::domains {

namespace {

struct Field {
  size_t off;  // in the text
  std::string_view text;
};

// Fields of `s` (which starts at offset `base` of the text); `parens` makes
// "(" and ")" separators too.
std::vector<Field> SplitFields(std::string_view s, size_t base, bool parens) {
  auto sep = [parens](char c) { return IsZoneSpace(c) || (parens && (c == '(' || c == ')')); };
  std::vector<Field> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !sep(s[i])) ++i;
    if (i > start) out.push_back({base + start, s.substr(start, i - start)});
  }
  return out;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// Sets the SOA of the scan from the collected parts (each with its offset).
void FinishSOA(ZoneScan& scan, const std::vector<Field>& parts) {
  std::vector<Field> fields;
  for (const auto& p : parts)
    for (auto& f : SplitFields(p.text, p.off, true)) fields.push_back(f);
  std::string joined;
  for (const auto& f : fields) {
    if (!joined.empty()) joined += ' ';
    joined += f.text;
  }
  // A later SOA replaces an earlier one, and a failed parse clears both the SOA and its span. The
  // serial is the third field, so fields[2] is read only after the parse has succeeded.
  scan.soa = parseSOA(joined);
  if (scan.soa)
    scan.serial_span = std::make_pair(fields[2].off, fields[2].text.size());
  else
    scan.serial_span.reset();
}

}  // namespace

std::string_view StripComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else if (line[i] == ';' && !quoted) return line.substr(0, i);
  }
  return line;
}

ZoneScan ScanZone(std::string_view text) {
  ZoneScan scan;
  const auto& types = ZoneRecordTypes();
  int64_t line_no = 0;
  std::string owner = "@";
  bool collecting = false;
  std::vector<Field> parts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    ++line_no;
    // The length counts the newline. Stopping here keeps the records already read, so a caller
    // gets a partial scan together with the error.
    if (next - pos > kMaxZoneLine) {
      scan.err = Errorf("zone line {}: line too long", line_no);
      break;
    }
    size_t line_pos = pos;
    std::string_view line = text.substr(pos, end - pos);
    pos = next;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view work = StripComment(line);
    if (TrimSpace(work).empty()) continue;

    if (collecting) {
      parts.push_back({line_pos, work});
      // The comment is already stripped, so a ")" after ";" does not end the SOA.
      if (work.find(')') != std::string_view::npos) {
        FinishSOA(scan, parts);
        collecting = false;
      }
      continue;
    }
    if (work.starts_with("$TTL")) {
      std::string_view rest = TrimSpace(work.substr(4));
      // A TTL with a unit, such as "1h", is not all digits and gives 0.
      scan.default_ttl = AllDigits(rest) ? da::parseInt(rest) : 0;
      continue;
    }
    if (work.front() == '$') continue;

    std::vector<Field> f = SplitFields(work, line_pos, false);
    if (f.size() < 3) continue;
    size_t i = 0;
    std::string rec_owner = owner;
    std::string first = Upper(f[0].text);
    if (!AllDigits(f[0].text) && first != "IN" && !types.contains(first) &&
        work.front() != ' ' && work.front() != '\t') {
      rec_owner = std::string(f[0].text);
      i = 1;
    }
    int64_t ttl = 0;
    if (i < f.size() && AllDigits(f[i].text)) {
      ttl = da::parseInt(f[i].text);
      ++i;
    }
    if (i < f.size() && Upper(f[i].text) == "IN") ++i;
    if (i >= f.size()) continue;
    std::string type = Upper(f[i].text);
    ++i;

    if (type == "SOA") {
      scan.soa_seen = true;
      owner = rec_owner;
      // With nothing after the type, the offset is the end of the line and the value is empty.
      size_t value_off = i < f.size() ? f[i].off : line_pos + work.size();
      Field first_part{value_off, work.substr(value_off - line_pos)};
      bool open = work.find('(') != std::string_view::npos;
      bool close = work.find(')') != std::string_view::npos;
      if (!open || close) {
        FinishSOA(scan, {first_part});
      } else {
        parts.assign({first_part});
        collecting = true;
      }
      continue;
    }
    // An unknown type leaves before the owner is updated, so the next indented line still inherits
    // the earlier owner.
    if (!types.contains(type)) continue;
    std::string value;
    for (size_t k = i; k < f.size(); ++k) {
      if (!value.empty()) value += ' ';
      value += f[k].text;
    }
    scan.records.push_back({rec_owner, ttl, type, std::move(value), line_no});
    owner = rec_owner;
  }
  return scan;
}

}  // namespace zorvik::domains
