// Per-domain MIME types and handlers: <domain>.mime.types and
// <domain>.handlers of the account's domains folder, one "name=.ext .ext"
// line per mapping, kept in their stored order; and the server's own MIME
// table for reference.
#ifndef ZORVIK_INTERNAL_DOMAINS_MIME_H_
#define ZORVIK_INTERNAL_DOMAINS_MIME_H_

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

inline constexpr std::string_view kMimeTypesSuffix = ".mime.types";
inline constexpr std::string_view kHandlersSuffix = ".handlers";

// The most mappings ReadServerMimeTypes returns, and the length (without its
// line feed) from which a line ends its reading.
inline constexpr size_t kMaxServerMimeTypes = 2000;
inline constexpr size_t kMaxServerMimeLine = 65536;

// One mapping: a MIME type or handler name and its extensions, each with its
// leading full stop, separated by single spaces.
struct ExtMapping {
  std::string Value;
  std::string Ext;

  bool operator==(const ExtMapping&) const = default;
};

// JSON: value, ext.
void to_json(nlohmann::ordered_json& j, const ExtMapping& m);

// The mappings of the domain's file with `suffix`, in file order; a missing
// file is empty. kNotFound when the account does not hold the domain; a read
// error of the file is returned.
Result<std::vector<ExtMapping>> listExt(const da::Root& root, const da::Account& account,
                                        std::string_view domain, std::string_view suffix);
Result<std::vector<ExtMapping>> ListMimeTypes(const da::Root& root, const da::Account& account,
                                              std::string_view domain);
Result<std::vector<ExtMapping>> ListHandlers(const da::Root& root, const da::Account& account,
                                             std::string_view domain);

// Plans a set (remove false) or a removal of `name` in the domain's file with
// `suffix`; writes nothing. kNotFound when the account does not hold the
// domain; a read error of an existing file is returned (never an empty
// start, which would drop the other mappings); a removal of a name the file
// lacks is kNotFound; a set needs `extensions` to be ".ext" items separated
// by single blanks ("extensions must look like .ext (space separated)").
// A known name keeps its line's place, a new one is appended. The set, titled
// `title`, rewrites the file in stored order (0600, ownerOfDataFiles, reason
// its base name; an empty file is written, not deleted) and queues
// rewrite/httpd for the account, even when nothing changed.
Result<da::ChangeSet> setExt(const da::Root& root, const da::Account& account,
                             std::string_view domain, std::string_view suffix,
                             std::string_view name, bool remove, std::string_view extensions,
                             std::string_view title);

// The name is checked first, before the domain: "invalid MIME type (e.g.
// application/x-foo)" / "invalid handler name". Titled "Set MIME type <type>"
// / "Set handler <name>".
Result<da::ChangeSet> SetMimeType(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view type,
                                  std::string_view extensions);
Result<da::ChangeSet> SetHandler(const da::Root& root, const da::Account& account,
                                 std::string_view domain, std::string_view name,
                                 std::string_view extensions);
// Removals take the name as given (no check; an unknown name is kNotFound).
// Titled "Delete MIME type <type>" / "Delete handler <name>".
Result<da::ChangeSet> DeleteMimeType(const da::Root& root, const da::Account& account,
                                     std::string_view domain, std::string_view type);
Result<da::ChangeSet> DeleteHandler(const da::Root& root, const da::Account& account,
                                    std::string_view domain, std::string_view name);

// The mappings of a system MIME table (/etc/mime.types format: a type, then
// its extensions without full stops, white-space separated; "#" comments).
// Lines with a type only are skipped; at most kMaxServerMimeTypes mappings;
// a line of kMaxServerMimeLine bytes or more ends the reading and what was
// read before it is returned. Only opening the file can fail.
Result<std::vector<ExtMapping>> ReadServerMimeTypes(std::string_view path);

// Tests: the table the system route reads instead of /etc/mime.types. Set
// before the server answers requests.
void SetServerMimeTypesPathForTesting(std::string path);

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_MIME_H_
