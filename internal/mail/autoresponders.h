// Autoresponders and vacation messages of a hosted domain. In its mail
// directory (vdir):
//   autoresponder.conf   "name: cc" per autoresponder (a blank and no CC
//                        address when there is none)
//   vacation.conf        "name:" and the schedule record (EncodeRecord of
//                        the eight keys below) per vacation message
//   reply/<name>.msg, .subject, .headers, .once_time
//                        the reply, shared by an autoresponder and a
//                        vacation message of the same name; .once (the mail
//                        system's reply-once memory) and .log are never
//                        written, only removed
// Files are written 0600 mail:mail. The writers plan change sets and touch
// nothing; every line of a list file they do not change keeps its bytes and
// its place (lines without ":" and undecodable records included).
#ifndef ZORVIK_INTERNAL_MAIL_AUTORESPONDERS_H_
#define ZORVIK_INTERNAL_MAIL_AUTORESPONDERS_H_

#include <ctime>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"

namespace zorvik::da {
class Root;
struct Account;
}  // namespace zorvik::da

namespace zorvik::mail {

// One autoresponder, and the carrier of the reply settings of a vacation
// message (with an empty CC). JSON keys: name, cc, subject, message,
// content_type, charset, once_time.
struct Autoresponder {
  std::string Name;
  std::string CC;  // "" for none
  std::string Subject;
  std::string Message;
  std::string ContentType;  // "text/plain" or "text/html"
  std::string Charset;      // "iso-8859-1" or "UTF-8"
  std::string OnceTime;     // "" for the mail system's default (2d)
};
void to_json(nlohmann::ordered_json& j, const Autoresponder& a);

// One vacation message. Dates are "YYYY-MM-DD", times "morning",
// "afternoon" or "evening". Active is computed when listing. JSON keys:
// name, message, subject, content_type, charset, once_time, start_date,
// start_time, end_date, end_time, active.
struct Vacation {
  std::string Name;
  std::string Message;
  std::string Subject;
  std::string ContentType;
  std::string Charset;
  std::string OnceTime;
  std::string StartDate;
  std::string StartTime;
  std::string EndDate;
  std::string EndTime;
  bool Active = false;

  // The schedule as record values: startyear, startmonth, startday (four,
  // two and two digits; empty for a date that does not parse), starttime
  // and the same four end keys.
  da::Record record() const;
};
void to_json(nlohmann::ordered_json& j, const Vacation& v);

// Checks and normalises `reply` in place; the first failure is returned:
// "invalid name %q", "invalid CC address %q", "a message of up to 64 KB is
// required", "message must not contain NUL bytes", "subject must be a single
// line" (line breaks, NUL, over 200 bytes), "content type must be text/plain
// or text/html", "charset must be iso-8859-1 or UTF-8", "reply-once interval
// must look like 2d, 12h or 30m". The message ends with a line feed after.
Result<void> validateReply(Autoresponder& reply);

// Fills the reply settings of `reply` from the reply files of its name in
// <mail_dir>/reply; a file that cannot be read leaves its field empty
// (content type and charset: "text/plain", "iso-8859-1").
void loadReply(std::string_view mail_dir, Autoresponder& reply);

// The headers file: MIME-Version, Content-Type with the charset, and
// Content-Transfer-Encoding 8bit for "UTF-8".
std::string replyHeaders(std::string_view content_type, std::string_view charset);

// Adds the reply files of a validated `reply` (.msg, .subject or its
// deletion, .headers, .once_time or its deletion, deletion of .once).
void writeReplyFiles(da::ChangeSet& set, std::string_view reply_dir, const Autoresponder& reply);
// Adds the deletions of the six reply files of `name`.
void deleteReplyFiles(da::ChangeSet& set, std::string_view reply_dir, std::string_view name);

// The autoresponders of `domain` by name (empty, never null). No ownership
// check. "invalid domain %q"; read errors other than a missing file.
Result<std::vector<Autoresponder>> ListAutoresponders(const da::Root& root,
                                                      std::string_view domain);

// Plans the autoresponder `name` (created or replaced), title "Set
// autoresponder <name>@<domain>". Refusals: checkDomainOwned's error, those
// of validateReply, read errors, "autoresponder limit (%s) reached" for a new
// name past the account's nemailr limit (every non-empty line counts). A new
// name raises nemailr by one.
Result<da::ChangeSet> SetAutoresponder(const da::Root& root, const da::Account& account,
                                       std::string_view domain, std::string_view name,
                                       std::string_view cc, std::string_view subject,
                                       std::string_view message, std::string_view content_type,
                                       std::string_view charset, std::string_view once_time);

// Plans the removal of the autoresponder `name` (trimmed, lower-cased) and
// lowers nemailr by one; the reply files go too unless vacation.conf has an
// entry of the name. "invalid name", kNotFound for no entry; a vacation.conf
// that exists but cannot be read stops the plan with its read error.
Result<da::ChangeSet> DeleteAutoresponder(const da::Root& root, const da::Account& account,
                                          std::string_view domain, std::string_view name);

// The vacation messages of `domain` by name; a line whose record does not
// decode is left out. No ownership check.
Result<std::vector<Vacation>> ListVacations(const da::Root& root, std::string_view domain);

// Plans the vacation message (created or replaced) and the "vacation" task of
// the domain, title "Set vacation message for <name>@<domain>". Refusals
// after validateReply's: "start and end time must be morning, afternoon or
// evening", "dates must be YYYY-MM-DD", "end date is before start date",
// "%s@%s is not a mailbox or forwarder".
Result<da::ChangeSet> SetVacation(const da::Root& root, const da::Account& account,
                                  std::string_view domain, Vacation vacation);

// Plans the removal of the vacation message and the "vacation" task; the
// reply files go too unless autoresponder.conf has an entry of the name
// (an autoresponder.conf that exists but cannot be read stops the plan).
Result<da::ChangeSet> DeleteVacation(const da::Root& root, const da::Account& account,
                                     std::string_view domain, std::string_view name);

// True when vacation.conf of `domain` has an entry `name`; false for an
// invalid domain or an unreadable file.
bool hasVacation(std::string_view domain, std::string_view name);

// A listed vacation message from its schedule record (first values, "" when
// absent); Active at the current time.
Vacation vacationFromRecord(std::string_view name, const da::Record& values);

// The year, month and day texts of "YYYY-MM-DD" (a date that exists), or
// three empty texts.
struct DateParts {
  std::string year, month, day;
};
DateParts splitDate(std::string_view date);

// The text with a "0" in front when it is exactly one character long.
std::string pad2(std::string_view text);

namespace internal {
// True when `now` is at or after the local midnight starting `start_date`
// and before the local midnight ending `end_date` (the zone of TZ; a DST day
// is as long as it is); false when either date does not read as YYYY-MM-DD.
bool vacationActiveAt(std::string_view start_date, std::string_view end_date, std::time_t now);
}  // namespace internal

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_AUTORESPONDERS_H_
