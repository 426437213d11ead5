// Per-domain PHP overrides: the editable settings come from DirectAdmin's
// template php_settings.json (the administrator's custom copy first), the
// overrides live in <domain>.php.ini of the account's domains folder.
#ifndef ZORVIK_INTERNAL_DOMAINS_PHP_H_
#define ZORVIK_INTERNAL_DOMAINS_PHP_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::domains {

// One editable setting as the API shows it.
struct PHPSetting {
  std::string Key;
  // "int", "bool" and "list" have rules of their own; any other word (or
  // none) is free text.
  std::string Type;
  std::string Default;                        // the template's default as text
  std::map<std::string, std::string> Values;  // allowed value -> display label
  std::vector<int64_t> Range;                 // enforced only with two entries
  std::string Current;                        // the override, else the default
  bool Set = false;                           // the override file holds the key

  bool operator==(const PHPSetting&) const = default;
};

// JSON: key, type, default, values and range (omitted when empty), current
// (omitted when empty), set.
void to_json(nlohmann::ordered_json& j, const PHPSetting& s);

// The template's settings (Key, Type, Default, Values, Range), sorted by key
// in byte order; a template without "ini" gives an empty list. Errors: the
// read error of the template ("open <path>: ..."), or "decode <path>: ..."
// when it is not JSON of the expected shape.
Result<std::vector<PHPSetting>> LoadPHPSettingsTemplate(const da::Root& root);

// The template's settings with Current and Set from the domain's override
// file. kNotFound when the account does not hold the domain (checked first);
// then the template's errors. An override file that cannot be read shows as
// empty here.
Result<std::vector<PHPSetting>> LoadPHPSettings(const da::Root& root, const da::Account& account,
                                                std::string_view domain);

// A setting name to its new value; nullopt or "" removes the override.
using PHPValues = std::map<std::string, std::optional<std::string>>;

// Plans the change of the domain's override file; writes nothing. In order:
// the account's "php" feature ("PHP is not enabled for this account"),
// LoadPHPSettings, the override file read again (a read error other than
// absence is returned, never taken as an empty file), then each value
// checked by its setting's type (the first failure is returned):
//   unknown name         "<name> is not an editable setting"
//   int                  "<name> must be a number", "<name> must be between
//                        <low> and <high>"
//   bool ("On"/"Off")    "<name> must be On or Off"
//   list                 "<name> has no option <quoted value>"
//   free text            "<name> contains characters that are not allowed"
// Values are trimmed before the check and stored as given; a value holding
// a control byte (below 0x20, or 0x7f) fails its type's check, and free
// text holding a double quote or an apostrophe fails too, since the value
// ends up in the web server's configuration.
//
// The set is titled "PHP settings for <domain>". When something changed it
// rewrites the override file (sorted, 0600, ownerOfDataFiles, reason
// "<n> setting(s)"; names the template does not list are kept; an empty
// file is written, not deleted) and queues rewrite/httpd for the account;
// otherwise it holds only its title.
Result<da::ChangeSet> SetPHPSettings(const da::Root& root, const da::Account& account,
                                     std::string_view domain, const PHPValues& values);

namespace internal {
// A JSON number as plain decimal text, shortest form, never an exponent
// (128, 1.5, 0.0000001).
std::string PlainNumber(const nlohmann::json& number);
}  // namespace internal

}  // namespace zorvik::domains

#endif  // ZORVIK_INTERNAL_DOMAINS_PHP_H_
