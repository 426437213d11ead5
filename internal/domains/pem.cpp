#include "internal/domains/pem.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "internal/base/base64.h"
#include "internal/base/strings.h"

namespace zorvik::domains {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Standard base64 with padding; white space anywhere is ignored.
bool DecodeBase64Lines(std::string_view in, std::string* out) {
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (!IsSpace(c)) clean += c;
  std::optional<std::string> bytes = DecodeBase64(clean);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

// The line starting at `pos` without its line feed and trailing white space.
std::string_view LineAt(std::string_view text, size_t pos, size_t* next) {
  size_t end = text.find('\n', pos);
  if (end == std::string_view::npos) end = text.size();
  *next = end < text.size() ? end + 1 : end;
  std::string_view line = text.substr(pos, end - pos);
  while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
  return line;
}

// Decodes the block whose BEGIN line starts at `pos`; on success `*after` is
// the offset after its END line.
bool DecodeBlockAt(std::string_view text, size_t pos, PEMBlock* block, size_t* after) {
  size_t body_start = 0;
  std::string_view line = LineAt(text, pos, &body_start);
  if (line.size() < kBegin.size() + kDashes.size() || !line.ends_with(kDashes)) return false;
  std::string_view type =
      line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  std::string end_line = "-----END " + std::string(type) + "-----";

  // Headers: "Name: value" lines at the start of the body, ended by a blank
  // line or the first line without a colon.
  std::vector<std::pair<std::string, std::string>> headers;
  size_t cur = body_start;
  while (cur < text.size()) {
    size_t next = 0;
    std::string_view l = LineAt(text, cur, &next);
    if (l.starts_with("-----END ")) break;
    size_t colon = l.find(':');
    if (colon == std::string_view::npos) {
      if (l.empty() && !headers.empty()) cur = next;  // the blank line after headers
      break;
    }
    headers.emplace_back(TrimSpaceCopy(l.substr(0, colon)), TrimSpaceCopy(l.substr(colon + 1)));
    cur = next;
  }

  // The END line must be a line of its own with the same label.
  size_t b64_start = cur;
  while (cur <= text.size()) {
    if (cur == text.size()) return false;
    size_t next = 0;
    std::string_view l = LineAt(text, cur, &next);
    std::string_view lead = l;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t')) lead.remove_prefix(1);
    if (lead.starts_with("-----END ")) {
      if (lead != end_line) return false;
      std::string bytes;
      if (!DecodeBase64Lines(text.substr(b64_start, cur - b64_start), &bytes)) return false;
      block->Type = std::string(type);
      block->Headers = std::move(headers);
      block->Bytes = std::move(bytes);
      *after = next;
      return true;
    }
    if (next == cur) return false;
    cur = next;
  }
  return false;
}

}  // namespace

std::string PEMBlock::Header(std::string_view name) const {
  for (const auto& [k, v] : Headers)
    if (k == name) return v;
  return "";
}

std::vector<PEMBlock> scanPEM(std::string_view text) {
  std::vector<PEMBlock> blocks;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t at = text.find(kBegin, pos);
    if (at == std::string_view::npos) break;
    // A BEGIN line starts the text or follows a line feed.
    if (at != 0 && text[at - 1] != '\n') {
      pos = at + 1;
      continue;
    }
    PEMBlock block;
    size_t after = 0;
    if (DecodeBlockAt(text, at, &block, &after)) {
      blocks.push_back(std::move(block));
      pos = after;
    } else {
      pos = at + kBegin.size();
    }
  }
  return blocks;
}

std::string encodePEM(std::string_view type, std::string_view der) {
  std::string b64 = EncodeBase64(der);
  std::string out = "-----BEGIN " + std::string(type) + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 64) {
    out += b64.substr(i, 64);
    out += '\n';
  }
  out += "-----END " + std::string(type) + "-----\n";
  return out;
}

std::string normalisePEM(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  std::string out = TrimSpaceCopy(s);
  if (!out.empty()) out += '\n';
  return out;
}

bool hasControlBytes(std::string_view text) {
  return HasControlByte(text, "\t\r\n");
}

}  // namespace zorvik::domains
