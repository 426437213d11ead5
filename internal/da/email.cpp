#include "internal/da/email.h"

#include <cerrno>

#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/kv.h"

namespace zorvik::da {
namespace {

// The name of a name:value line: the text before the first ":", trimmed.
std::optional<std::string_view> LineName(std::string_view line) {
  Cut c = CutString(line, ":");
  if (!c.found) return std::nullopt;
  return TrimSpace(c.before);
}

// Gid used for mail data when the host has no "mail" group.
constexpr int64_t kDefaultMailGID = 12;

}  // namespace

Result<std::vector<std::string>> readLines(std::string_view path) {
  std::vector<std::string> lines;
  auto text = ReadWholeFile(path);
  if (!text) {
    if (text.error().Errno() == ENOENT) return lines;
    return Fail(text.error());
  }
  for (std::string& piece : Split(*text, "\n")) {
    if (!piece.empty()) lines.push_back(std::move(piece));
  }
  return lines;
}

Result<std::vector<std::string>> setKV(std::vector<std::string> lines, std::string_view name,
                                       std::string_view value) {
  TRY(CheckLineSafe(fmt::format("name {}", Quote(name)), name));
  if (name.find(':') != std::string_view::npos) {
    return Fail(Errorf("name {} holds \":\"", Quote(name)));
  }
  TRY(CheckLineSafe(fmt::format("value of {}", Quote(name)), value));
  std::string replacement = std::string(name) + ":" + std::string(value);
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  bool done = false;
  for (std::string& line : lines) {
    if (LineName(line) == name) {
      if (!done) out.push_back(replacement);
      done = true;
      continue;
    }
    out.push_back(std::move(line));
  }
  if (!done) out.push_back(std::move(replacement));
  return out;
}

std::vector<std::string> delKV(std::vector<std::string> lines, std::string_view name) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (std::string& line : lines) {
    if (LineName(line) != name) out.push_back(std::move(line));
  }
  return out;
}

Result<OwnerIDs> ownerIDs(std::string_view user) {
  auto uid = LookupUID(user);
  if (!uid) return Fail(Wrapf(uid.error(), "system user {}", user));
  int64_t gid = TRY(LookupPrimaryGID(user));
  auto mail_gid = LookupGID("mail");
  int64_t mgid = mail_gid ? *mail_gid : kDefaultMailGID;
  return OwnerIDs{OwnerText(*uid, gid), OwnerText(*uid, mgid), *uid};
}

}  // namespace zorvik::da
