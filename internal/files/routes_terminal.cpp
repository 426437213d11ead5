/*
 * Runs login shells on pseudo-terminals and connects them to a browser. Opening checks access,
 * starts the shell and registers a session under a random id; output then flows to the client as
 * server-sent events, while input, resize and close arrive as separate requests naming that id.
 * Those later requests first pass one lookup that ties the id to both the account and the login
 * session that opened it. The registered session is shared, so a request holding it can finish
 * after another has closed it.
 */
#include "internal/files/routes_terminal.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/auth/password.h"
#include "internal/da/accounts.h"
#include "internal/da/chown.h"
#include "internal/files/routes.h"
#include "internal/files/terminal.h"
#include "internal/httpapi/guards.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/middleware.h"
#include "internal/httpapi/prefs.h"
#include "internal/httpapi/server.h"

namespace zorvik::files {
namespace {

using httpapi::Request;
using httpapi::ResponseWriter;

// Limits the JSON body, not the decoded bytes. Base64 spends four characters on three bytes, so
// one request carries less than 49152 bytes of input.
constexpr size_t kInputLimit = 65536;
constexpr size_t kSizeLimit = 1024;

// Opens are serialised from the count to the registration, so concurrent
// opens cannot pass the limit together.
std::mutex open_mu;

// Both ends are included. These checks also make the later casts to uint16_t exact: unchecked,
// 65556 would wrap to 20.
bool ColsInRange(int64_t c) { return c >= 20 && c <= 500; }
bool RowsInRange(int64_t r) { return r >= 5 && r <= 200; }

// The terminal of the path's id when the request's login session opened it
// and still acts as its owner; otherwise answers 404 and returns null. A
// request without a stored session (HTTP Basic) never matches.
std::shared_ptr<TermSession> termFor(ResponseWriter& w, const Request& r) {
  const auth::Session* session = httpapi::sessionFrom(r);
  const da::Account* account = httpapi::accountFrom(r);
  std::shared_ptr<TermSession> t = findTerminal(r.PathValue("id"));
  // Every mismatch gets the same 404, so a caller cannot tell another session's terminal from an
  // id that does not exist.
  if (t == nullptr || session == nullptr || account == nullptr || session->ID.empty() ||
      t->Owner != account->Username || t->Session != session->ID) {
    httpapi::writeError(w, 404, "not_found", "no such terminal");
    return nullptr;
  }
  // Reached only after the match, so a refused request does not touch the terminal.
  t->Touch();
  return t;
}

// Gives the slave to the account's system user and the group tty, mode
// 0620, when that user exists; failures ignored.
void GiveSlave(int fd, const std::string& user) {
  auto uid = da::LookupUID(user);
  if (!uid) return;
  auto gid = da::LookupGID("tty");
  // A group of -1 tells fchown to leave the group unchanged, so the owner is still set when there
  // is no tty group.
  gid_t group = gid ? static_cast<gid_t>(*gid) : static_cast<gid_t>(-1);
  while (fchown(fd, static_cast<uid_t>(*uid), group) != 0 && errno == EINTR) {
  }
  (void)fchmod(fd, 0620);
}

// Flushes each frame so that it leaves at once instead of waiting in a buffer. False tells the
// caller to stop streaming.
bool Send(ResponseWriter& w, std::string_view frame) {
  if (!w.Write(frame)) return false;
  w.Flush();
  return true;
}

bool SendOutput(ResponseWriter& w, std::string_view chunk) {
  // Base64 keeps raw newlines out of the frame, where they would end the data line early: "hi\n"
  // travels as "aGkK".
  return Send(w, "data: " + termEncodeBase64(chunk) + "\n\n");
}

// The empty data line is required, because browsers do not dispatch an event without a data field.
constexpr std::string_view kEndFrame = "event: end\ndata: \n\n";

}  // namespace

void handleTermInfo(httpapi::Server& s, ResponseWriter& w, Request& r) {
  TermAccess a = termAllowed(s, *httpapi::accountFrom(r));
  nlohmann::ordered_json out;
  out["allowed"] = a.allowed;
  out["reason"] = a.reason;
  out["idle_minutes"] = kTermIdleMinutes;
  httpapi::writeJSON(w, 200, out);
}

void handleTermOpen(httpapi::Server& s, ResponseWriter& w, Request& r) {
  const da::Account& account = *httpapi::accountFrom(r);
  const auth::Session& session = *httpapi::sessionFrom(r);
  TermAccess a = termAllowed(s, account);
  if (!a.allowed) {
    httpapi::writeError(w, 403, "feature", a.reason);
    return;
  }
  // A Basic request has no stored session to tie the terminal to.
  if (session.ID.empty()) {
    httpapi::writeError(w, 403, "forbidden", "terminals need a signed-in browser session");
    return;
  }
  int64_t cols = 0, rows = 0;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("cols", &cols).Add("rows", &rows),
                         kSizeLimit)) {
    return;
  }
  auto token = auth::RandomToken();
  if (!token) {
    httpapi::writeError(w, 500, "internal", token.error().message());
    return;
  }
  // The id alone does not give access; termFor also compares the login session.
  const std::string id = token->substr(0, 20);
  startTermReaper();

  std::unique_lock open_lock(open_mu);
  // Early returns from here on release the lock through its destructor.
  if (openTerminals(account.Username) >= kTermPerAccount) {
    httpapi::writeError(w, 409, "limit", "three terminals are already open; close one first");
    return;
  }
  auto pty = platform::OpenPTY();
  if (!pty) {
    httpapi::writeError(w, 500, "pty", pty.error().message());
    return;
  }
  // Done before the shell starts, so the terminal already belongs to the account when the login
  // runs.
  GiveSlave(pty->slave.get(), account.Username);
  // A size out of range gets the default, not the nearest bound: 600 columns become 100, not 500.
  // Each dimension is judged on its own.
  if (!ColsInRange(cols)) cols = 100;
  if (!RowsInRange(rows)) rows = 30;
  (void)platform::SetWinsize(pty->master.get(), static_cast<uint16_t>(cols),
                             static_cast<uint16_t>(rows));

  std::vector<std::string> argv = termLoginCommand(account.Username);
  platform::Cmd cmd;
  cmd.path = argv.empty() ? "" : argv[0];
  // The program is carried by `path`, so the arguments start at the second element. The empty
  // checks keep argv[0] and begin() + 1 valid.
  if (!argv.empty()) cmd.args.assign(argv.begin() + 1, argv.end());
  cmd.env = std::vector<std::string>{"TERM=xterm-256color", "LANG=C.UTF-8"};
  cmd.dir = "/";
  auto proc = platform::StartOnPTY(cmd, *pty);
  if (!proc) {
    httpapi::writeError(w, 500, "shell", proc.error().message());
    return;  // both sides close with `pty`
  }
  // Closes this process's copy of the slave. While it stayed open, reads on the master would not
  // report the hang-up when the shell exits.
  pty->slave = platform::UniqueFd();

  auto t = std::make_shared<TermSession>(id, account.Username, session.ID, std::move(pty->master),
                                         std::move(*proc));
  // Started before it is registered, so other requests cannot look up a terminal that is not
  // running yet.
  t->Start();
  addTerminal(t);
  // Registration must come before the unlock, so the next open counts this terminal. The audit
  // entry and reply do not need the lock.
  open_lock.unlock();

  s.audit().Info("terminal_open", {{"user", account.Username},
                                   {"login", httpapi::prefsLogin(session)},
                                   {"ip", httpapi::clientIP(r, s.trust())}});
  nlohmann::ordered_json out;
  out["ok"] = true;
  out["id"] = id;
  httpapi::writeJSON(w, 200, out);
}

void handleTermSSE(httpapi::Server&, ResponseWriter& w, Request& r) {
  std::shared_ptr<TermSession> t = termFor(w, r);
  if (t == nullptr) return;
  w.Header().Set("Content-Type", "text/event-stream");
  w.Header().Set("Cache-Control", "no-store");
  // Asks nginx not to buffer the response, which would hold back terminal output.
  w.Header().Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);

  auto queue = std::make_shared<ChunkQueue>();
  // The replay is output from before this subscription; it must be sent before anything taken from
  // the queue to keep the order.
  auto [replay, ended] = t->Subscribe(queue);
  if (!replay.empty() && !SendOutput(w, replay)) {
    if (!ended) t->Unsubscribe(queue);
    return;
  }
  if (ended) {
    (void)Send(w, kEndFrame);
    return;
  }
  // Without a replay nothing has been flushed yet; this lets the client see the open stream before
  // the first output.
  w.Flush();
  const TermTiming timing = termTiming();
  auto next_ping = std::chrono::steady_clock::now() + timing.ping;
  for (;;) {
    if (r.ClientGone()) break;
    auto now = std::chrono::steady_clock::now();
    if (now >= next_ping) {
      // A line starting with a colon is an SSE comment that clients ignore. Writing it also
      // reveals a lost connection while the shell is silent.
      if (!Send(w, ": ping\n\n")) break;
      next_ping += timing.ping;
      continue;
    }
    // Sleeps until the next ping or for one poll interval, whichever is shorter, so ClientGone is
    // checked again in time. The cast truncates: with 0.4 ms left the wait would be 0 and the loop
    // would spin, while the added millisecond makes it 1.
    auto wait = std::min(timing.poll, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          next_ping - now + std::chrono::milliseconds(1)));
    std::string chunk;
    ChunkQueue::Next next = queue->Take(&chunk, wait);
    if (next == ChunkQueue::Next::kClosed) {
      (void)Send(w, kEndFrame);
      break;
    }
    // A wait that ends without a chunk falls through and starts the next round.
    if (next == ChunkQueue::Next::kChunk && !SendOutput(w, chunk)) break;
  }
  // Every way out of the loop comes here, so the terminal does not go on feeding a queue that has
  // no reader.
  t->Unsubscribe(queue);
}

void handleTermInput(httpapi::Server&, ResponseWriter& w, Request& r) {
  std::shared_ptr<TermSession> t = termFor(w, r);
  if (t == nullptr) return;
  std::string data;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("data", &data), kInputLimit)) return;
  std::optional<std::string> bytes = termDecodeBase64(data);
  if (!bytes) {
    httpapi::writeError(w, 400, "invalid", "data must be base64");
    return;
  }
  // False means the shell side has ended; 410 separates that from the 404 for an unknown id.
  if (!t->Input(*bytes)) {
    httpapi::writeError(w, 410, "closed", "the terminal has ended");
    return;
  }
  w.WriteHeader(204);
}

void handleTermResize(httpapi::Server&, ResponseWriter& w, Request& r) {
  std::shared_ptr<TermSession> t = termFor(w, r);
  if (t == nullptr) return;
  int64_t cols = 0, rows = 0;
  if (!httpapi::readJSON(w, r, httpapi::BodyFields().Add("cols", &cols).Add("rows", &rows),
                         kSizeLimit)) {
    return;
  }
  // Applied only when both values are in range: 120 by 3 keeps the old size and still answers 204.
  // Unlike opening, no defaults are put in.
  if (ColsInRange(cols) && RowsInRange(rows)) {
    t->Resize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  }
  w.WriteHeader(204);
}

void handleTermClose(httpapi::Server&, ResponseWriter& w, Request& r) {
  std::shared_ptr<TermSession> t = termFor(w, r);
  if (t == nullptr) return;
  // Closed first, so a terminal is not dropped from the registry while still open; `t` keeps the
  // session alive through both calls.
  t->close();
  removeTerminal(t);
  w.WriteHeader(204);
}

}  // namespace zorvik::files
