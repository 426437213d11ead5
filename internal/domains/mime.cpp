/*
 * Lists and plans edits of an account's extension mappings per domain, and parses a system MIME
 * table. MIME types and handlers share two workers, listExt and setExt, and differ there only by
 * file suffix; the functions around them supply the suffix, the title and, for a set, the name
 * check. Both workers confirm that the account holds the domain before they derive the file's path
 * and read it as keys and values. An edit comes back as a change set with the file's complete new
 * text and an httpd rewrite task. The system table is read in chunks from a given path and
 * involves no account.
 */
#include "internal/domains/mime.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/patterns.h"
#include "internal/da/tasks.h"
#include "internal/domains/settings.h"

namespace zorvik::domains {
namespace {

// The line feed is absent because lines are already split on it; the carriage return is included
// so that CRLF tables leave none on the last extension.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Adds the mapping of one table line, when it has one.
void AddTableLine(std::string_view line, std::vector<ExtMapping>& out) {
  // Trimming comes first, so an indented "#" line is still seen as a comment.
  line = TrimSpace(line);
  if (line.empty() || line[0] == '#') return;
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() < 2) return;
  ExtMapping m;
  m.Value = std::string(fields[0]);
  // The first field is the type and the rest become extensions: "text/plain txt text" gives the
  // value "text/plain" and the extensions ".txt .text".
  for (size_t f = 1; f < fields.size(); ++f) {
    if (f > 1) m.Ext.push_back(' ');
    m.Ext.push_back('.');
    m.Ext.append(fields[f]);
  }
  out.push_back(std::move(m));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ExtMapping& m) {
  j = nlohmann::ordered_json::object();
  j["value"] = m.Value;
  j["ext"] = m.Ext;
}

Result<std::vector<ExtMapping>> listExt(const da::Root& root, const da::Account& account,
                                        std::string_view domain, std::string_view suffix) {
  TRY(checkDomainOwned(root, account, domain));
  std::string path = TRY(da::domainFile(root, account.Username, domain, suffix));
  da::KV kv = TRY(da::ReadKVOptional(path));
  std::vector<ExtMapping> out;
  for (const std::string& key : kv.Keys()) out.push_back({key, kv.Get(key)});
  return out;
}

Result<std::vector<ExtMapping>> ListMimeTypes(const da::Root& root, const da::Account& account,
                                              std::string_view domain) {
  return listExt(root, account, domain, kMimeTypesSuffix);
}

Result<std::vector<ExtMapping>> ListHandlers(const da::Root& root, const da::Account& account,
                                             std::string_view domain) {
  return listExt(root, account, domain, kHandlersSuffix);
}

Result<da::ChangeSet> setExt(const da::Root& root, const da::Account& account,
                             std::string_view domain, std::string_view suffix,
                             std::string_view name, bool remove, std::string_view extensions,
                             std::string_view title) {
  // Ownership is settled before the extensions are looked at, so a domain the account lacks
  // answers not found even when the extensions are malformed too.
  TRY(checkDomainOwned(root, account, domain));
  std::string path = TRY(da::domainFile(root, account.Username, domain, suffix));
  // An unreadable file is an error: starting empty would drop its mappings.
  da::KV copy = TRY(da::ReadKVOptional(path));
  if (remove) {
    // Without this test, removing an unknown name would plan a rewrite of unchanged content
    // instead of reporting the mistake.
    if (!copy.Has(name)) return Fail(kNotFound);
    copy.Delete(name);
  } else {
    // Checked for a set only: removals pass empty extensions, which this pattern refuses.
    if (!da::Matches(da::PatternId::kExtensionList, extensions)) {
      return Fail(Error("extensions must look like .ext (space separated)"));
    }
    copy.Set(name, extensions);
  }
  // The file is rebuilt from the edited copy, so the other mappings are carried along; after the
  // last removal the text is empty.
  std::string data = TRY(copy.Bytes());
  da::ChangeSet set;
  set.Title = std::string(title);
  set.WriteFileOwned(path, std::move(data), 0600, da::ownerOfDataFiles(root),
                     fmt::format("{}{}", domain, suffix));
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  return set;
}

Result<da::ChangeSet> SetMimeType(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view type,
                                  std::string_view extensions) {
  // setExt does not check the name, so a caller that sets through it directly has to do so first.
  if (!da::Matches(da::PatternId::kMimeType, type)) {
    return Fail(Error("invalid MIME type (e.g. application/x-foo)"));
  }
  return setExt(root, account, domain, kMimeTypesSuffix, type, false, extensions,
                fmt::format("Set MIME type {}", type));
}

Result<da::ChangeSet> SetHandler(const da::Root& root, const da::Account& account,
                                 std::string_view domain, std::string_view name,
                                 std::string_view extensions) {
  if (!da::Matches(da::PatternId::kHandlerName, name)) {
    return Fail(Error("invalid handler name"));
  }
  return setExt(root, account, domain, kHandlersSuffix, name, false, extensions,
                fmt::format("Set handler {}", name));
}

Result<da::ChangeSet> DeleteMimeType(const da::Root& root, const da::Account& account,
                                     std::string_view domain, std::string_view type) {
  // The empty extensions are never read, since a removal takes the other branch of setExt.
  return setExt(root, account, domain, kMimeTypesSuffix, type, true, "",
                fmt::format("Delete MIME type {}", type));
}

Result<da::ChangeSet> DeleteHandler(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view name) {
  return setExt(root, account, domain, kHandlersSuffix, name, true, "",
                fmt::format("Delete handler {}", name));
}

Result<std::vector<ExtMapping>> ReadServerMimeTypes(std::string_view path) {
  std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", p, errno));
  std::vector<ExtMapping> out;
  // Kept outside the read loop because a chunk may end in the middle of a line, which the next
  // read then continues.
  std::string line;
  char buf[16384];
  bool stop = false;
  while (!stop && out.size() < kMaxServerMimeTypes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file, or a read error: keep what was read
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        // Tested after the byte is added: a line of 65535 bytes is still parsed, while the 65536th
        // byte ends the reading and the gathered part is dropped.
        if (line.size() >= kMaxServerMimeLine) {
          stop = true;
          break;
        }
        continue;
      }
      AddTableLine(line, out);
      line.clear();
      // Leaves the inner loop only; the outer condition then sees the same count and ends the
      // reading.
      if (out.size() >= kMaxServerMimeTypes) break;
    }
  }
  // Handles a last line without a line feed. After a stop, the line holds the start of an overlong
  // one and must not be parsed.
  if (!stop && out.size() < kMaxServerMimeTypes && !line.empty()) AddTableLine(line, out);
  ::close(fd);
  return out;
}

}  // namespace zorvik::domains
