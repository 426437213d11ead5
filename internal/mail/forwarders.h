// A domain's forwarders and catch-all: the `aliases` file of its mail
// directory, one "name: value" line per entry, the catch-all under the name
// "*". The writers plan change sets and touch nothing themselves; every
// other line of the file keeps its bytes and its place.
#ifndef ZORVIK_INTERNAL_MAIL_FORWARDERS_H_
#define ZORVIK_INTERNAL_MAIL_FORWARDERS_H_

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::mail {

// The catch-all of a file without a "*" line: mail for unknown addresses is
// rejected.
inline constexpr std::string_view kCatchAllFail = ":fail:";

// One forwarder as listed.
struct Forwarder {
  std::string Name;                       // the text before ":", trimmed
  std::vector<std::string> Destinations;  // in file order; none: JSON null
};

// JSON: {"name", "destinations"}.
void to_json(nlohmann::ordered_json& j, const Forwarder& f);

// Forwarders and catch-all of the domain's aliases file (the domain used as
// the mail directory takes it, lower-cased): every line with a ":" except
// "*" is a forwarder whose value is split at ",", pieces trimmed and empty
// ones dropped; the last "*" line gives the catch-all (kCatchAllFail when
// none). A missing file lists nothing; "invalid domain %q" and other read
// errors are returned. The list is empty, never null. No ownership check.
struct ForwarderList {
  std::vector<Forwarder> forwarders;
  std::string catch_all;
};
Result<ForwarderList> ListForwarders(std::string_view domain);

// A destination: at most 254 characters, and ":fail:", ":blackhole:", an
// address (local@domain.tld) or a lower-case local name.
bool validDest(std::string_view text);

// Plans the line `name: dest1,dest2` (name trimmed and lower-cased, each
// destination trimmed, empty ones skipped). Refusals, in order:
// checkDomainOwned's error; "invalid forwarder name %q"; "invalid
// destination %q"; "at least one destination is required"; "%s@%s is a
// mailbox; a forwarder cannot use the same name"; the aliases read error;
// "forwarder limit (%s) reached" for a new forwarder past the account's
// nemailf limit (the lines not beginning "*:" count). A new forwarder raises
// the nemailf counter by one.
Result<da::ChangeSet> SetForwarder(const da::Root& root, const da::Account& account,
                                   std::string_view domain, std::string_view name,
                                   const std::vector<std::string>& destinations);

// Plans the removal of every line of `name` (used as given) and lowers
// nemailf by one. "invalid forwarder name" (the catch-all "*" included);
// kNotFound when no line has the name.
Result<da::ChangeSet> DeleteForwarder(const da::Root& root, const da::Account& account,
                                      std::string_view domain, std::string_view name);

// Plans the catch-all line "*: value". Without the account's feature
// catchall only ":fail:" exactly as received passes ("catch-all is not
// enabled for this account"); the trimmed value must be a destination
// ("invalid catch-all value %q").
Result<da::ChangeSet> SetCatchAll(const da::Root& root, const da::Account& account,
                                  std::string_view domain, std::string_view value);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_FORWARDERS_H_
