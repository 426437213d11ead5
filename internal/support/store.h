// The read side of DirectAdmin's ticket and message store: ticket
// directories (data/tickets/NNNNNN/NNN...), their numbered entries
// (NNN.conf headers, NNN.msg bodies), the per-account lists and the counter.
// The lists' path, reader and unread count are da/tickets.h (the core's
// session state counts unread entries too).
//
// A ticket and a message are the same object: a numbered directory whose
// entry 000 opens it; its header names the type. Nothing here writes and no
// lock is taken; the writers (tickets.h, messages.h) plan change sets over
// the same files and rely on their callers to hold the write lock.
#ifndef ZORVIK_INTERNAL_SUPPORT_STORE_H_
#define ZORVIK_INTERNAL_SUPPORT_STORE_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/accounts.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::support {

// A thread holds the entries 000 to 999 at most.
inline constexpr int kMaxEntries = 1000;

// One ticket or message as the inbox and the single views show it.
struct Ticket {
  std::string ID;  // nine digits or more
  int64_t Number = 0;
  std::string Type;  // "ticket" or "message"
  std::string Subject;
  std::string From;
  std::string Name;
  std::string User;  // the addressee, or "multiple"
  int64_t Priority = 0;
  std::string Status;
  da::Date Time;
  bool New = false;  // unread in the reading account's list (inbox only)
  std::string Body;  // 000.msg when asked for; left out of JSON when empty
};

// One entry of a thread.
struct TicketEntry {
  int Seq = 0;
  std::string From;
  std::string Name;
  std::string Subject;
  da::Date Time;
  std::string Body;
};

// A ticket with its body and every readable entry, by ascending Seq.
struct TicketThread {
  Ticket ticket;
  std::vector<TicketEntry> Entries;
};

// The number of a ticket id: a whole base-10 64-bit integer with an optional
// sign, nothing else; nullopt otherwise.
std::optional<int64_t> parseTicketNumber(std::string_view id);

// The id of a number: decimal, zero-padded to nine digits ("%09d").
std::string FormatTicketID(int64_t number);

// data/tickets/ + the first six digits of the id + "/" + the rest. "invalid
// ticket id %q" for an id that is not a base-10 integer or is negative.
Result<std::string> TicketDir(const da::Root& root, std::string_view id);

// The ticket of the id: 000.conf of its directory (kNotFound when missing,
// other read errors as they are), with the body of 000.msg when `body`
// (empty when unreadable). A header without "type" is a "message"; a
// missing, zero or non-numeric "time" takes the header's modification time.
// New is false.
Result<Ticket> LoadTicket(const da::Root& root, std::string_view id, bool body);

// LoadTicket with the body, then every entry whose header name is three
// digits and ".conf" (an unreadable header skips the entry, an unreadable
// body is empty). A directory that cannot be listed is an error.
Result<TicketThread> LoadTicketThread(const da::Root& root, std::string_view id);

// The account's tickets and messages, newest (highest number) first; the
// administrators' for the empty name. Records whose ticket does not load are
// left out; New is the record's first "new" value being exactly "yes"; a
// non-empty "type" of the record replaces the header's. With a `limit`
// above 0, only that many are loaded: the records are ordered by number
// first and headers read until `limit` have loaded, giving the same first
// `limit` tickets as the whole inbox. The list's read error is returned.
Result<std::vector<Ticket>> Messages(const da::Root& root, std::string_view name, bool bodies,
                                     size_t limit = 0);

// The number stored in data/admin/next_ticket.number; an error when the file
// is missing, unreadable or does not begin with a number.
Result<int64_t> NextTicketNumber(const da::Root& root);

// The number a new ticket or message takes: NextTicketNumber (1 when that
// fails), moved on past every number whose directory already holds a
// 000.conf, so no existing ticket is overwritten. "invalid ticket id %q" when
// the counter is below zero.
Result<int64_t> DrawTicketNumber(const da::Root& root);

// The data files' owner (da::ownerOfDataFiles) and mode of every store file
// the writers plan.
inline constexpr uint32_t kStoreMode = 0600;

// JSON forms (declaration order; times RFC 3339 in the local zone).
void to_json(nlohmann::ordered_json& j, const Ticket& t);
void to_json(nlohmann::ordered_json& j, const TicketEntry& e);
void to_json(nlohmann::ordered_json& j, const TicketThread& t);

}  // namespace zorvik::support

#endif  // ZORVIK_INTERNAL_SUPPORT_STORE_H_
