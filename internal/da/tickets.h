// The per-account lists of DirectAdmin's support ticket and message store
// and their unread count. They sit in the data tree's library because the
// core reads them (the session state shows the count); the rest of the store
// (ticket directories, entries, the counter) and every writer belong to the
// support folder (internal/support/store.h, tickets.h, messages.h).
//
// A ticket list (tickets.list) is a record list: one record per ticket or
// message the account holds, named by the nine-digit ticket id, with the keys
// "new" ("yes" while unread) and "type". Nothing here writes.
#ifndef ZORVIK_INTERNAL_DA_TICKETS_H_
#define ZORVIK_INTERNAL_DA_TICKETS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {

// data/users/NAME/tickets.list; data/admin/tickets.list for the empty name
// (the administrators' list). Does not validate the name.
std::string ticketListPath(const Root& root, std::string_view name);

// The ticket list of the account, or of the administrators for the empty
// name. "invalid username %q" for any other name failing ValidUsername,
// before a path is built. A missing list is empty; a record that does not
// decode fails the read with the record-list reader's error.
Result<RecordList> TicketList(const Root& root, std::string_view name);

// The number of records of TicketList(name) whose first "new" value is
// exactly "yes". Ticket directories are not consulted. A missing list counts
// 0; any error of TicketList is returned, and callers that show a count then
// show 0.
Result<int64_t> UnreadCount(const Root& root, std::string_view name);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_TICKETS_H_
