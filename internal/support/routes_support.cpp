/*
 * Answers the HTTP requests for messages, tickets and welcome texts. A handler takes the account
 * from the request, reads a size-limited JSON body where there is one, checks access and then
 * either writes JSON or hands a planner's change set on for commit. Most writes give planAndCommit
 * a callback that plans; handleMessageSend plans first and calls commit itself, because it still
 * has to check and complete the set. Access to tickets is decided in ticketVisible, access to a
 * single message by the account's own list.
 */
#include "internal/support/routes_support.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/tickets.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/writes.h"
#include "internal/support/messages.h"
#include "internal/support/tickets.h"
#include "internal/support/welcome.h"

namespace zorvik::support {
namespace {

using httpapi::BodyFields;
using httpapi::Request;
using httpapi::ResponseWriter;
using httpapi::Server;
using httpapi::writeError;
using nlohmann::ordered_json;

// Limits in bytes: 64 << 10 is 65536. Sending has the largest, as its body carries a list of users
// besides the text.
constexpr size_t kMarkBodyLimit = 64 << 10;
constexpr size_t kTicketBodyLimit = 128 << 10;
constexpr size_t kSendBodyLimit = 256 << 10;
constexpr size_t kWelcomeBodyLimit = 128 << 10;

// Planner errors of the routes: 400 invalid with the planner's text.
void InvalidReply(ResponseWriter& w, const Error& err) {
  writeError(w, 400, "invalid", err.message());
}

// One answer both for a missing ticket and for one the account may not see, so the reply does not
// tell which ids exist.
constexpr std::string_view kTicketNotFound = "ticket not found";
void TicketNotFound(ResponseWriter& w) { writeError(w, 404, "not_found", kTicketNotFound); }

bool IsAdmin(const da::Account& a) { return a.Level.String() == da::kLevelAdmin; }

}  // namespace

// Goes from the cheap checks to the one that reads a file. The list is what admits a recipient of
// a message to several users, whose header says "multiple" instead of a name. A list that cannot
// be read counts as not visible.
bool ticketVisible(const da::Root& root, const da::Account& account, const Ticket& ticket) {
  if (IsAdmin(account)) return true;
  if (ticket.From == account.Username || ticket.User == account.Username) return true;
  auto list = da::TicketList(root, account.Username);
  return list && list->Get(ticket.ID) != nullptr;
}

void handleMessagesList(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  int64_t limit = 100;
  // The ticket number parser serves for the limit too. A missing, malformed or out-of-range value
  // falls back to 100 and is not clamped: limit=1000 gives 100, not 999.
  if (auto n = parseTicketNumber(r.Query("limit")); n && *n >= 1 && *n <= 999) limit = *n;
  auto messages = Messages(s.root(), account.Username, false, static_cast<size_t>(limit));
  if (!messages) {
    writeError(w, 500, "internal", messages.error().message());
    return;
  }
  auto unread = da::UnreadCount(s.root(), account.Username);
  ordered_json reply = ordered_json::object();
  reply["messages"] = ordered_json::array();
  for (const Ticket& t : *messages) reply["messages"].push_back(t);
  // A failed count is shown as 0 and does not cost the caller the messages already loaded.
  reply["unread"] = unread ? *unread : 0;
  httpapi::writeJSON(w, 200, reply);
}

void handleMessage(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto list = da::TicketList(s.root(), account.Username);
  if (!list) {
    writeError(w, 500, "internal", list.error().message());
    return;
  }
  const std::string id = r.PathValue("id");
  auto number = parseTicketNumber(id);
  if (!number) {
    writeError(w, 400, "bad_request", "invalid id");
    return;
  }
  bool mine = IsAdmin(account);
  for (const std::string& name : list->Names) {
    if (mine) break;
    // Compared as numbers, so the spelling of the id in the path need not match the record name. A
    // name that does not parse gives an empty optional, which never equals the parsed `number`.
    mine = parseTicketNumber(name) == number;
  }
  // A message outside the account's list is not loaded at all; it takes the kNotFound path and
  // gets the same 404 as one that does not exist. Admins skip the list check.
  auto ticket = mine ? LoadTicket(s.root(), id, true) : Result<Ticket>(Fail(kNotFound));
  if (!ticket) {
    writeError(w, 404, "not_found", "message not found");
    return;
  }
  httpapi::writeJSON(w, 200, ordered_json(*ticket));
}

void handleMessagesRead(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> ids;
  bool read = true;
  if (!httpapi::readJSON(w, r, BodyFields().Add("ids", &ids).Add("read", &read), kMarkBodyLimit))
    return;
  // The inbox comes from the signed-in account, never from the body, so a request reaches only its
  // own list. An empty `ids` marks every record in it.
  const std::string name = httpapi::accountFrom(r)->Username;
  httpapi::planAndCommit(
      s, w, r, "messages_read", [&] { return MarkMessagesRead(s.root(), name, ids, read); },
      InvalidReply);
}

void handleMessagesDelete(Server& s, ResponseWriter& w, Request& r) {
  std::vector<std::string> ids;
  if (!httpapi::readJSON(w, r, BodyFields().Add("ids", &ids), kMarkBodyLimit)) return;
  const std::string name = httpapi::accountFrom(r)->Username;
  // An empty `ids` ends in kNotFound here, and so in "no such message".
  httpapi::planAndCommit(
      s, w, r, "messages_delete", [&] { return DeleteMessages(s.root(), name, ids); },
      httpapi::notFoundAs("no such message"));
}

void handleTicketThread(Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  auto thread = LoadTicketThread(s.root(), r.PathValue("id"));
  // Visibility depends on the ticket's own fields, so the thread has to be loaded before access
  // can be decided.
  if (!thread || !ticketVisible(s.root(), account, thread->ticket)) {
    TicketNotFound(w);
    return;
  }
  httpapi::writeJSON(w, 200, ordered_json(*thread));
}

void handleTicketCreate(Server& s, ResponseWriter& w, Request& r) {
  std::string subject, body;
  int64_t priority = 0;
  if (!httpapi::readJSON(
          w, r, BodyFields().Add("subject", &subject).Add("body", &body).Add("priority", &priority),
          kTicketBodyLimit))
    return;
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "ticket_create",
      [&]() -> Result<da::ChangeSet> {
        NewTicket t = TRY(CreateTicket(s.root(), account, subject, body, priority,
                                       std::chrono::system_clock::now()));
        // Before commit: every outcome (preview, refusal, result) names it.
        w.Header().Set("X-Ticket-Id", t.id);
        // `t.set` is a member, not a local variable, so without std::move the return would copy
        // the change set.
        return std::move(t.set);
      },
      InvalidReply);
}

void handleTicketReply(Server& s, ResponseWriter& w, Request& r) {
  std::string body;
  bool close = false;
  if (!httpapi::readJSON(w, r, BodyFields().Add("body", &body).Add("close", &close),
                         kTicketBodyLimit))
    return;
  const da::Account& account = *httpapi::accountFrom(r);
  auto ticket = LoadTicket(s.root(), r.PathValue("id"), false);
  // Access is settled before anything is planned, and the reply then uses the id of the loaded
  // ticket, not the text from the path.
  if (!ticket || !ticketVisible(s.root(), account, *ticket)) {
    TicketNotFound(w);
    return;
  }
  httpapi::planAndCommit(
      s, w, r, "ticket_reply",
      [&] {
        return ReplyTicket(s.root(), account, ticket->ID, body, close,
                           std::chrono::system_clock::now());
      },
      // Removed since it was looked at.
      httpapi::notFoundAs(std::string(kTicketNotFound)));
}

void handleMessageSend(Server& s, ResponseWriter& w, Request& r) {
  std::string subject, message;
  std::vector<std::string> users;
  bool all = false;
  if (!httpapi::readJSON(w, r,
                         BodyFields()
                             .Add("subject", &subject)
                             .Add("message", &message)
                             .Add("users", &users)
                             .Add("all", &all),
                         kSendBodyLimit))
    return;
  const da::Account& account = *httpapi::accountFrom(r);
  // For anyone but an admin, "all" becomes the explicit list of the account's own users, so a task
  // with users "all" comes only from an admin. If that list is empty or unreadable, `users` is
  // empty and SendMessage refuses with "choose at least one user".
  if (all && !IsAdmin(account)) {
    all = false;
    auto own = da::UsersOf(s.root(), account.Username);
    users = own ? *own : std::vector<std::string>{};
  }
  auto refuse = [&](const std::string& name) {
    writeError(w, 403, "forbidden", "not your user: " + name);
  };
  // Runs for admins as well, and also for names sent along with "all". The first name that fails
  // ends the request before a set exists.
  for (const std::string& name : users) {
    if (!httpapi::canLoginAs(s.root(), account, name)) return refuse(name);
  }
  // Text and names are validated before the accounts are looked up, so a blank subject gives 400
  // even when a user is missing.
  auto set = SendMessage(subject, message, users, all);
  if (!set) return InvalidReply(w, set.error());
  // A delivery writes each recipient's list; none is made for an account
  // that does not exist.
  for (const std::string& name : users) {
    if (!internal::AccountExists(s.root(), name)) return refuse(name);
  }
  // SendMessage is not told who is sending, so the account's name is added to the finished task
  // here, before commit.
  for (da::Task& task : set->Tasks) task.Values["requestedby"] = {account.Username};
  httpapi::commit(s, w, r, *set, "message_send");
}

void handleGetWelcome(Server& s, ResponseWriter& w, Request& r) {
  auto m = LoadWelcomeMessage(s.root(), *httpapi::accountFrom(r), r.PathValue("kind"));
  // Every load error is answered with 400 and the error's own text, an unreadable file no less
  // than a wrong kind.
  if (!m) return InvalidReply(w, m.error());
  httpapi::writeJSON(w, 200, ordered_json(*m));
}

void handleSetWelcome(Server& s, ResponseWriter& w, Request& r) {
  WelcomeMessage m;
  if (!httpapi::readJSON(
          w, r, BodyFields().Add("kind", &m.Kind).Add("subject", &m.Subject).Add("body", &m.Body),
          kWelcomeBodyLimit))
    return;
  // The path decides the kind. A "kind" in the body is accepted but overwritten, so the two cannot
  // disagree when the text is saved.
  m.Kind = r.PathValue("kind");
  const da::Account& account = *httpapi::accountFrom(r);
  httpapi::planAndCommit(
      s, w, r, "welcome_message",
      [&] { return SaveWelcomeMessage(s.root(), account, m.Kind, m.Subject, m.Body); },
      InvalidReply);
}

}  // namespace zorvik::support
