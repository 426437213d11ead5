// Opening and answering support tickets: planners over the store of
// store.h. Each checks its input, reads what it needs and returns a change
// set; nothing is written until the caller applies it, holding the write
// lock from this planning to the end of the apply (the counter and the
// lists are read here and rewritten whole).
//
// Every file planned has mode 0600 and the owner of data/users. No list is
// planned for a name whose user.conf does not load, so no account directory
// is ever created for an account that does not exist.
#ifndef ZORVIK_INTERNAL_SUPPORT_TICKETS_H_
#define ZORVIK_INTERNAL_SUPPORT_TICKETS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::support {

struct NewTicket {
  da::ChangeSet set;
  std::string id;  // the nine-digit id the ticket takes
};

// Plans a ticket from `account` to its creator, or to the first name of
// admin.list when the creator is empty, "root" or an account that does not
// load. The ticket takes DrawTicketNumber; the set writes 000.conf (sorted),
// 000.msg (CRLF as LF), the counter (number + 1), the recipient's list
// (new=yes) and the opener's (new=no), in that order. Errors:
//   "subject is required (one line)": trimmed subject empty, over 200 bytes,
//     or holding CR, LF or NUL;
//   "message is required (max 64 KB)": body blank, over 65536 bytes, or
//     holding NUL;
//   "no administrator to send the ticket to": no creator and admin.list
//     empty, unreadable or naming an account that does not load;
//   "invalid recipient"; a list's read error; the counter's id error.
// A priority other than 10, 20 or 30 is stored as 20.
Result<NewTicket> CreateTicket(const da::Root& root, const da::Account& account,
                               std::string_view subject, std::string_view body, int64_t priority,
                               std::chrono::system_clock::time_point now);

// Plans a reply by `account` to the ticket `id` (who may answer is the
// caller's decision): with text, the next entry (one past the highest) with
// its header "Re: <subject>" and its body trimmed (CRLF as LF); always the
// header of 000 with status "closed" (`close`) or "open"; then the list of
// the other party (new=yes) and of the replier (new=no), both type=ticket.
// A party that is empty, "multiple", not a valid name, not a loadable
// account, or whose list cannot be read, is skipped. Errors: LoadTicketThread's
// (kNotFound for a missing ticket); "reply is required (max 64 KB)" for an
// empty text without `close`, a trimmed text over 65536 bytes or one holding
// NUL; "ticket thread is full (1000 entries)" when an entry would follow 999;
// the read error of 000.conf read again.
Result<da::ChangeSet> ReplyTicket(const da::Root& root, const da::Account& account,
                                  std::string_view id, std::string_view text, bool close,
                                  std::chrono::system_clock::time_point now);

namespace internal {
// The text with every CR LF pair replaced by a single LF.
std::string NormalizeNewlines(std::string_view text);
// Sets the record `id` of the account's list to new=`fresh`, type=`type`
// (replacing it whole; a new name goes last) and adds the list to the set
// with the reason "tickets.list of " + name.
Result<void> PlanListRecord(const da::Root& root, da::ChangeSet& set, std::string_view name,
                            std::string_view id, std::string_view fresh, std::string_view type,
                            const std::string& owner);
// True when the account's user.conf loads.
bool AccountExists(const da::Root& root, std::string_view name);
}  // namespace internal

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_TICKETS_H_
