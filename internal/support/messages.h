// Marking and deleting the entries of an inbox, sending a message (one
// DirectAdmin "notify" task) and delivering one into the store. Planners
// only: each returns a change set (or names) and writes nothing; callers
// apply it holding the write lock from the planning on.
#ifndef ZORVIK_INTERNAL_SUPPORT_MESSAGES_H_
#define ZORVIK_INTERNAL_SUPPORT_MESSAGES_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/root.h"

namespace zorvik::support {

// Sets "new" to "no" (`read`) or "yes" on the records of the ids in the
// list of `name` (ticketListPath; every record when `ids` is empty); ids
// without a record are ignored. The set, titled "Mark %d message(s) as
// read|unread", rewrites the list when a record changed and is empty
// otherwise. Errors: "invalid username" for a non-empty invalid name,
// "invalid id %q", the list's read error.
Result<da::ChangeSet> MarkMessagesRead(const da::Root& root, std::string_view name,
                                       const std::vector<std::string>& ids, bool read);

// Removes the records of the ids from the list of `name` and, for each
// ticket that loads whose user is not "multiple" and is `name` or whose type
// is "message", runs /bin/rm -rf --one-file-system on its directory (after
// the list is written). Titled "Delete %d message(s)" with the number of
// ids given. kNotFound when no id has a record; "invalid username",
// "invalid id %q", the list's read error.
Result<da::ChangeSet> DeleteMessages(const da::Root& root, std::string_view name,
                                     const std::vector<std::string>& ids);

// A set titled "Send message: <subject>" holding one task: action=notify,
// value=users, the trimmed subject, the message untrimmed, and users "all"
// or the query select0=NAME&select1=... of the names in the order given.
// Errors: "subject is required" (blank, or holding CR, LF or NUL), "message
// is required" (blank or holding NUL), "choose at least one user" (no names
// and not `all`), "invalid username %q".
Result<da::ChangeSet> SendMessage(std::string_view subject, std::string_view message,
                                  const std::vector<std::string>& users, bool all);

// The accounts a notify task's "users" value names: for "all" every
// account that loads of level "user" (with a non-empty `creator`, only those
// it created), in name order; otherwise the valid names of the query's
// "select*" keys, each once. The query's parse error is returned.
Result<std::vector<std::string>> NotifyRecipients(const da::Root& root, std::string_view users,
                                                  std::string_view creator);

// Plans the delivery of a message from `from` (display name `name`) to the
// recipients at `time`: a ticket of type "message" with the next free
// number (DrawTicketNumber), 000.conf, 000.msg (CRLF as LF), the counter,
// then each recipient's list with new=yes, type=message, in the order
// given. The header's user is the only recipient or "multiple". Recipients
// whose user.conf does not load are skipped. Errors: "subject is required"
// (blank or holding CR, LF or NUL), "message is required" (a body holding
// NUL), "invalid recipient NAME" for a name failing the pattern, "no
// recipients" (none given, or none that exists), a list's read error, the
// counter's id error. The notify task handler calls this holding the write
// lock, and applies the set before releasing it.
Result<da::ChangeSet> DeliverMessage(const da::Root& root, std::string_view from,
                                     std::string_view name, std::string_view subject,
                                     std::string_view body,
                                     const std::vector<std::string>& recipients,
                                     std::chrono::system_clock::time_point time);

// The decimal text of n, "0"-padded on the left to at least nine characters.
std::string strconvPad(int64_t n);

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_MESSAGES_H_
