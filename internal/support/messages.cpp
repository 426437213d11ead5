/*
 * Plans inbox edits and message deliveries as change sets. The inbox functions load one list,
 * alter it in memory and put the whole list into the set. Sending takes two stages: SendMessage
 * packs the recipients into the "users" value of a task, NotifyRecipients turns such a value back
 * into names, and DeliverMessage makes one ticket of them with a list record per recipient. The
 * header's user value "multiple" links delivery and deletion, since it marks a ticket directory
 * that several inboxes share.
 */
#include "internal/support/messages.h"

#include <fmt/format.h>

#include <set>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/data_owner.h"
#include "internal/da/kv.h"
#include "internal/da/tickets.h"
#include "internal/support/store.h"
#include "internal/support/tickets.h"

namespace zorvik::support {
namespace {

bool HoldsLineBreakOrNul(std::string_view s) {
  // The length 3 is needed: built from the bare literal, the view would end before the NUL and
  // never search for it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result<void> CheckListName(std::string_view name) {
  if (!name.empty() && !da::ValidUsername(name)) return Fail(Error("invalid username"));
  return Ok();
}

// Brings an id to the form used for record names, so that later lookups can compare plain text.
Result<std::string> NineDigits(std::string_view id) {
  auto n = parseTicketNumber(id);
  if (!n) return Fail(Errorf("invalid id {}", Quote(id)));
  return FormatTicketID(*n);
}

}  // namespace

std::string strconvPad(int64_t n) {
  std::string s = std::to_string(n);
  // 42 becomes "000000042": two digits, seven zeros in front. Nine digits or more stay as they
  // are.
  if (s.size() < 9) s.insert(0, 9 - s.size(), '0');
  return s;
}

Result<da::ChangeSet> MarkMessagesRead(const da::Root& root, std::string_view name,
                                       const std::vector<std::string>& ids, bool read) {
  TRY(CheckListName(name));
  da::RecordList list = TRY(da::TicketList(root, name));
  std::set<std::string, std::less<>> chosen;
  // The ids are all converted before a record is touched, so one bad id fails the whole call.
  // Repeated ids fall together in the set.
  for (const std::string& id : ids) chosen.insert(TRY(NineDigits(id)));
  const std::string wanted = read ? "no" : "yes";
  int changed = 0;
  for (const std::string& rec_name : list.Names) {
    if (!chosen.empty() && !chosen.contains(rec_name)) continue;
    da::Record& rec = list.Records[rec_name];
    auto it = rec.find("new");
    // Only the first value counts. A record that already has the wanted state is passed over,
    // which keeps `changed` exact and avoids rewriting an unchanged list; one without a "new"
    // value counts as changed.
    if (it != rec.end() && !it->second.empty() && it->second.front() == wanted) continue;
    rec["new"] = {wanted};
    ++changed;
  }
  da::ChangeSet set;
  set.Title = fmt::format("Mark {} message(s) as {}", changed, read ? "read" : "unread");
  if (changed > 0) {
    set.WriteFileOwned(da::ticketListPath(root, name), TRY(list.Bytes()), kStoreMode,
                       da::ownerOfDataFiles(root), "tickets.list");
  }
  return set;
}

Result<da::ChangeSet> DeleteMessages(const da::Root& root, std::string_view name,
                                     const std::vector<std::string>& ids) {
  TRY(CheckListName(name));
  da::RecordList list = TRY(da::TicketList(root, name));
  da::ChangeSet set;
  set.Title = fmt::format("Delete {} message(s)", ids.size());
  int found = 0;
  for (const std::string& id : ids) {
    const std::string nine = TRY(NineDigits(id));
    if (list.Get(nine) == nullptr) continue;  // none, or a repeated id
    list.Delete(nine);
    ++found;
    // A ticket that does not load is no error: its record still goes, its directory stays. The
    // directory of a "multiple" ticket also stays, because the other recipients' lists still point
    // to it.
    auto ticket = LoadTicket(root, nine, false);
    if (!ticket || ticket->User == "multiple") continue;
    if (ticket->User == name || ticket->Type == "message") {
      // --one-file-system keeps rm from descending into another file system mounted below the
      // ticket directory.
      set.Run("remove ticket directory", "/bin/rm",
              {"-rf", "--one-file-system", TRY(TicketDir(root, nine))});
    }
  }
  // Also reached with an empty `ids`: unlike in MarkMessagesRead, that does not stand for the
  // whole list.
  if (found == 0) return Fail(kNotFound);
  // Files are written before commands run: the list goes first.
  set.WriteFileOwned(da::ticketListPath(root, name), TRY(list.Bytes()), kStoreMode,
                     da::ownerOfDataFiles(root), "tickets.list");
  return set;
}

Result<da::ChangeSet> SendMessage(std::string_view subject, std::string_view message,
                                  const std::vector<std::string>& users, bool all) {
  const std::string subj = TrimSpaceCopy(subject);
  if (subj.empty() || HoldsLineBreakOrNul(subj)) return Fail(Error("subject is required"));
  if (TrimSpace(message).empty() || message.find('\0') != std::string_view::npos) {
    return Fail(Error("message is required"));
  }
  std::string recipients = "all";
  // With `all` the names in `users` are neither checked nor used. Otherwise {"ann", "bob"} becomes
  // select0=ann&select1=bob, and a single invalid name refuses the message.
  if (!all) {
    if (users.empty()) return Fail(Error("choose at least one user"));
    da::Record select;
    for (size_t i = 0; i < users.size(); ++i) {
      if (!da::ValidUsername(users[i])) return Fail(Errorf("invalid username {}", Quote(users[i])));
      select["select" + std::to_string(i)] = {users[i]};
    }
    recipients = da::EncodeRecord(select);  // keys in text order: select0, select1, select10
  }
  da::Task task;
  task.Values = {{"action", {"notify"}},
                 {"message", {std::string(message)}},
                 {"subject", {subj}},
                 {"users", {recipients}},
                 {"value", {"users"}}};
  da::ChangeSet set;
  set.Title = "Send message: " + subj;
  TRY(set.Enqueue(std::move(task)));
  return set;
}

// `creator` narrows only the "all" case. Names from a query are checked for their form, not for
// existence; DeliverMessage drops those without an account.
Result<std::vector<std::string>> NotifyRecipients(const da::Root& root, std::string_view users,
                                                  std::string_view creator) {
  std::vector<std::string> out;
  if (users == "all") {
    for (const da::Account& a : da::AllAccounts(root).Accounts) {
      if (a.Level.String() != da::kLevelUser) continue;
      if (!creator.empty() && a.Creator != creator) continue;
      out.push_back(a.Username);
    }
    return out;
  }
  const da::Record query = TRY(da::ParseRecord(users));
  std::set<std::string, std::less<>> taken;
  for (const auto& [key, values] : query) {
    if (!key.starts_with("select")) continue;
    for (const std::string& v : values) {
      // insert reports true only for a name not seen before, so a name under two keys is taken
      // once.
      if (da::ValidUsername(v) && taken.insert(v).second) out.push_back(v);
    }
  }
  return out;
}

Result<da::ChangeSet> DeliverMessage(const da::Root& root, std::string_view from,
                                     std::string_view name, std::string_view subject,
                                     std::string_view body,
                                     const std::vector<std::string>& recipients,
                                     std::chrono::system_clock::time_point time) {
  const std::string subj = TrimSpaceCopy(subject);
  if (subj.empty() || HoldsLineBreakOrNul(subj)) return Fail(Error("subject is required"));
  // Only a NUL is refused here; a blank body passes, unlike in SendMessage.
  if (body.find('\0') != std::string_view::npos) return Fail(Error("message is required"));
  if (recipients.empty()) return Fail(Error("no recipients"));
  std::vector<std::string> present;
  // A malformed name fails the whole delivery, while a well-formed one without an account is just
  // left out.
  for (const std::string& r : recipients) {
    if (!da::ValidUsername(r)) return Fail(Errorf("invalid recipient {}", r));
    // No list, and so no account directory, for an account that is gone.
    if (internal::AccountExists(root, r)) present.push_back(r);
  }
  if (present.empty()) return Fail(Error("no recipients"));

  // The counter moves only when the set is applied. Until then a second planning could draw the
  // same number, hence the lock held across both steps.
  const int64_t number = TRY(DrawTicketNumber(root));
  const std::string id = strconvPad(number);
  const std::string dir = TRY(TicketDir(root, id));
  const std::string owner = da::ownerOfDataFiles(root);
  da::KV header;
  header.Set("from", from);
  header.Set("name", name);
  header.Set("priority", "20");
  header.Set("status", "open");
  header.Set("subject", subj);
  header.Set(
      "time",
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count()));
  header.Set("type", "message");
  // Decided by `present`, not `recipients`: with two names given and one account gone, the header
  // names the remaining user.
  header.Set("user", present.size() == 1 ? present.front() : "multiple");

  da::ChangeSet set;
  set.Title = "Deliver message: " + subj;
  // Ticket files first, then the counter, then the lists, so the records that refer to the ticket
  // come after its files in the set. Number 41 gives directory id "000000041" and the counter text
  // "42".
  set.WriteFileOwned(dir + "/000.conf", TRY(header.BytesSorted()), kStoreMode, owner,
                     "message header");
  set.WriteFileOwned(dir + "/000.msg", internal::NormalizeNewlines(body), kStoreMode, owner,
                     "message body");
  set.WriteFileOwned(root.Admin("next_ticket.number"), std::to_string(number + 1) + "\n",
                     kStoreMode, owner, "next ticket number");
  for (const std::string& r : present) {
    // The records join the same set, so an unreadable list of one recipient fails the delivery for
    // all of them.
    TRY(internal::PlanListRecord(root, set, r, id, "yes", "message", owner));
  }
  return set;
}

}  // namespace zorvik::support
