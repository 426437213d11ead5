// The administrator's read-only report on the host's DirectAdmin
// installation beside the panel's own version: DirectAdmin's executable, the
// version and status lines it prints, its licence file's age and its update
// channel. It gates nothing and changes nothing.
#ifndef ZORVIK_INTERNAL_ADMIN_DASTATUS_H_
#define ZORVIK_INTERNAL_ADMIN_DASTATUS_H_

#include <string>
#include <string_view>

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// Whether a status key, lower-cased, holds "key" or "secret": such a value
// never leaves the server.
bool SecretStatusKey(std::string_view key);

// The failed status run's output without a line that holds "=" where the
// text before the first "=" passes SecretStatusKey, so a secret printed on
// failure is not shown either.
std::string RedactStatusOutput(std::string_view output);

// GET /api/license: always 200 {"zorvik_version", "zorvik_build_time",
// "directadmin_bin" (the tree's "directadmin"), "update_channel", then
// "directadmin_missing": true when the executable cannot be examined
// (nothing runs), else "directadmin_bin_mtime", "directadmin_version" (the
// trimmed output of `directadmin v` when it succeeds) and either
// "license_error" (the redacted output of a failed `directadmin l`) or
// "license" (its key=value lines without secret keys) with
// "license_raw_lines"; and "license_key_mtime" when conf/license.key can be
// examined (never read)}. Both runs share one limit of 15 seconds.
void handleLicense(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_DASTATUS_H_
