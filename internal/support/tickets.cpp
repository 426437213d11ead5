/*
 * Plans the opening of support tickets and the replies to them as change sets, without writing a
 * file itself. Both planners validate the text first, then read the store, queue the entry files
 * and finish with the ticket lists of the two parties. Opening is strict, so a list that cannot be
 * read fails the whole plan, while a reply passes over such a party and keeps the rest. The
 * counter, the lists and the opening header are read during planning and rewritten whole, so a
 * plan holds only for the state it was made from.
 */
#include "internal/support/tickets.h"

#include <fmt/format.h>

#include <algorithm>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/tickets.h"
#include "internal/support/store.h"

namespace zorvik::support {
namespace {

// Both limits count bytes, not characters, so text with multi-byte UTF-8 reaches them sooner.
constexpr size_t kMaxSubject = 200;
constexpr size_t kMaxBody = 65536;

bool HoldsLineBreakOrNul(std::string_view s) {
  // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
  // would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The recipient of a new ticket of `account`.
Result<std::string> TicketRecipient(const da::Root& root, const da::Account& account) {
  const std::string& creator = account.Creator;
  // An invalid creator name is returned as it is, so that CreateTicket fails on it instead of
  // quietly sending the ticket to an administrator. A valid name whose account does not load falls
  // through to the administrators.
  if (!creator.empty() && creator != "root" &&
      (!da::ValidUsername(creator) || internal::AccountExists(root, creator))) {
    return creator;  // an invalid name is refused below
  }
  auto admins = da::Admins(root);
  // Just the first administrator is considered; if that account does not load, later names are not
  // tried. An invalid name passes here too and is refused by the caller's name check.
  if (!admins || admins->empty() ||
      (da::ValidUsername(admins->front()) && !internal::AccountExists(root, admins->front()))) {
    return Fail(Error("no administrator to send the ticket to"));
  }
  return admins->front();
}

}  // namespace

namespace internal {

std::string NormalizeNewlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows directly, so "a\r\nb\rc" becomes "a\nb\rc" and a
    // lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

bool AccountExists(const da::Root& root, std::string_view name) {
  // Any load failure counts as absence, so an account with an unreadable configuration is treated
  // like one that was never created.
  return da::LoadAccount(root, name).has_value();
}

// Nothing is added to the set unless the list both reads and serializes. On success exactly one
// file is added, which ReplyTicket relies on when it takes the front file.
Result<void> PlanListRecord(const da::Root& root, da::ChangeSet& set, std::string_view name,
                            std::string_view id, std::string_view fresh, std::string_view type,
                            const std::string& owner) {
  da::RecordList list = TRY(da::TicketList(root, name));
  list.Set(id, da::Record{{"new", {std::string(fresh)}}, {"type", {std::string(type)}}});
  set.WriteFileOwned(da::ticketListPath(root, name), TRY(list.Bytes()), kStoreMode, owner,
                     "tickets.list of " + std::string(name));
  return Ok();
}

}  // namespace internal

Result<NewTicket> CreateTicket(const da::Root& root, const da::Account& account,
                               std::string_view subject, std::string_view body, int64_t priority,
                               std::chrono::system_clock::time_point now) {
  const std::string subj = TrimSpaceCopy(subject);
  if (subj.empty() || subj.size() > kMaxSubject || HoldsLineBreakOrNul(subj)) {
    return Fail(Error("subject is required (one line)"));
  }
  // Trimming serves just the blank test here: the size limit applies to the body as received, and
  // the stored message keeps its surrounding whitespace.
  if (TrimSpace(body).empty() || body.size() > kMaxBody ||
      body.find('\0') != std::string_view::npos) {
    return Fail(Error("message is required (max 64 KB)"));
  }
  if (priority != 10 && priority != 20 && priority != 30) priority = 20;
  const std::string recipient = TRY(TicketRecipient(root, account));
  if (!da::ValidUsername(recipient)) return Fail(Error("invalid recipient"));

  // Drawn after the checks on the input and the recipient. The counter moves on only through the
  // write planned below: a ticket that takes 41 leaves "42" in the file, and two plans made before
  // either is applied could take the same number.
  const int64_t number = TRY(DrawTicketNumber(root));
  NewTicket out;
  out.id = FormatTicketID(number);
  const std::string dir = TRY(TicketDir(root, out.id));
  const std::string owner = da::ownerOfDataFiles(root);

  da::KV header;
  header.Set("from", account.Username);
  header.Set("name", account.Name);
  header.Set("priority", std::to_string(priority));
  header.Set("status", "open");
  header.Set("subject", subj);
  header.Set("time", std::to_string(UnixSeconds(now)));
  header.Set("type", "ticket");
  header.Set("user", recipient);

  da::ChangeSet& set = out.set;
  set.Title = "Open ticket: " + subj;
  set.WriteFileOwned(dir + "/000.conf", TRY(header.BytesSorted()), kStoreMode, owner,
                     "ticket header");
  set.WriteFileOwned(dir + "/000.msg", internal::NormalizeNewlines(body), kStoreMode, owner,
                     "ticket message");
  set.WriteFileOwned(root.Admin("next_ticket.number"), std::to_string(number + 1) + "\n",
                     kStoreMode, owner, "next ticket number");
  // A failure on either list fails the whole plan, so a ticket is not opened with one party's list
  // left out.
  TRY(internal::PlanListRecord(root, set, recipient, out.id, "yes", "ticket", owner));
  TRY(internal::PlanListRecord(root, set, account.Username, out.id, "no", "ticket", owner));
  return out;
}

Result<da::ChangeSet> ReplyTicket(const da::Root& root, const da::Account& account,
                                  std::string_view id, std::string_view text, bool close,
                                  std::chrono::system_clock::time_point now) {
  const TicketThread thread = TRY(LoadTicketThread(root, id));
  const Ticket& ticket = thread.ticket;
  const std::string reply = TrimSpaceCopy(text);
  // Empty text is accepted together with `close`: the ticket is then closed without a new entry.
  if ((reply.empty() && !close) || reply.size() > kMaxBody ||
      reply.find('\0') != std::string::npos) {
    return Fail(Error("reply is required (max 64 KB)"));
  }
  int seq = 0;
  // Counts from the highest number, not from how many entries there are: with 0, 1 and 3 present
  // the next is 4, so a gap is not refilled and no existing entry is overwritten.
  for (const TicketEntry& e : thread.Entries) seq = std::max(seq, e.Seq + 1);
  const std::string dir = TRY(TicketDir(root, ticket.ID));
  const std::string owner = da::ownerOfDataFiles(root);

  da::ChangeSet set;
  set.Title = "Reply to ticket #" + ticket.ID;
  if (!reply.empty()) {
    // Three-digit names only: a 1000th reply would fall outside the thread.
    if (seq >= kMaxEntries) return Fail(Error("ticket thread is full (1000 entries)"));
    da::KV header;
    header.Set("from", account.Username);
    header.Set("name", account.Name);
    header.Set("subject", "Re: " + ticket.Subject);
    header.Set("time", std::to_string(UnixSeconds(now)));
    set.WriteFileOwned(dir + fmt::format("/{:03d}.conf", seq), TRY(header.BytesSorted()),
                       kStoreMode, owner, "reply header");
    set.WriteFileOwned(dir + fmt::format("/{:03d}.msg", seq), internal::NormalizeNewlines(reply),
                       kStoreMode, owner, "reply message");
  }
  // Read again rather than trusting the thread's copy, so the status is
  // never written into an empty header.
  da::KV opening = TRY(da::ReadKV(dir + "/000.conf"));
  // A reply without `close` sets "open" whatever the status was, so answering a closed ticket
  // reopens it.
  opening.Set("status", close ? "closed" : "open");
  set.WriteFileOwned(dir + "/000.conf", TRY(opening.BytesSorted()), kStoreMode, owner,
                     "ticket status");

  // The replier is compared with the ticket's recipient alone. When the recipient answers, the
  // opener is notified; when the opener or anyone else answers, the recipient is.
  const std::string other = ticket.User == account.Username ? ticket.From : ticket.User;
  const std::pair<std::string, const char*> parties[] = {{other, "yes"}, {account.Username, "no"}};
  for (const auto& [name, fresh] : parties) {
    if (name.empty() || name == "multiple" || !da::ValidUsername(name) ||
        !internal::AccountExists(root, name)) {
      continue;
    }
    // Planned in a set of its own, so a list that fails leaves the reply's set as it was; only the
    // finished file is moved over.
    da::ChangeSet party;
    if (!internal::PlanListRecord(root, party, name, ticket.ID, fresh, "ticket", owner)) continue;
    set.Files.push_back(std::move(party.Files.front()));
  }
  return set;
}

}  // namespace zorvik::support
