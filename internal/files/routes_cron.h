// The cron routes of the core table: the account's jobs listed with the
// installed crontab, and the writes, each through the commit step.
#ifndef ZORVIK_INTERNAL_FILES_ROUTES_CRON_H_
#define ZORVIK_INTERNAL_FILES_ROUTES_CRON_H_

#include <string>

#include "internal/httpapi/http.h"

namespace zorvik::httpapi {
class Server;
}

namespace zorvik::files {

// The crontab executable: the `crontab_bin` setting when non-empty, else
// "crontab" (found on the panel's PATH).
std::string crontabBin(const httpapi::Server& s);

void handleCronList(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCronAdd(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCronDelete(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCronUpdate(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleCronMailto(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_ROUTES_CRON_H_
