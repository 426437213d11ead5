// Message tracking and the daily summary over exim's main log. Every route
// only reads and always answers 200; an unreadable log answers its reason in
// "error". The parsed window is kept in a process-wide one-entry cache keyed
// by the log's path, size and modification time, so requests parse the log
// again only after it changed; requests that find it changed wait for the
// one that parses it.
#ifndef ZORVIK_INTERNAL_MAIL_ROUTES_TRACK_H_
#define ZORVIK_INTERNAL_MAIL_ROUTES_TRACK_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/mail/mainlog.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::mail {

// The log path: `exim_mainlog` when the key is present (even empty), else
// "/var/log/exim/mainlog".
std::string mailLogPath(const httpapi::Server& s);

// The parsed window of the configured log (`exim_log_scan_mb` MiB, default
// 64) through the cache. The error of reading the log's information or of
// ReadMailLog is returned and the cache keeps its entry.
Result<std::shared_ptr<const MailLog>> mailLog(const httpapi::Server& s);

// The records a tracking route shows, with the texts the cut ones own; the
// views point into the MailLog they were selected from, which must outlive
// this.
struct MailSelection {
  std::vector<MailMessage> messages;
  TextStore texts;
};

// Walks the records of `log` in order and selects up to `limit`, with their
// events. With `domains` (an account's view) each record is first reduced to
// what the account may see (ShareOf, OwnPart); without, every record is
// whole. A record is selected when `status` is empty or equals its status
// exactly and it Matches `query`.
MailSelection filterMail(const MailLog& log, const DomainSet* domains, std::string_view query,
                         std::string_view status, size_t limit);

// GET /api/user/email/tracking?q=&status= (any signed-in account): the
// records of the account's domains, at most 300, {"messages", "scanned"}.
// A domain list that cannot be read shows nothing.
void handleMailTrackUser(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/email/tracking?q=&status= (admin): every record, at most 500.
void handleMailTrackAdmin(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/email/summary (admin): {"summary", "messages", "log"}.
void handleMailSummary(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_ROUTES_TRACK_H_
