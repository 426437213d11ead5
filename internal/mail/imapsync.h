// IMAP migrations: imapsync run as the account in a background job, copying
// every folder and message between one of the account's mailboxes here and a
// mailbox on another IMAP server (nothing is deleted on either side), and a
// per-account history of started migrations in the panel's state directory.
//
// Both passwords reach imapsync through two files the account itself creates
// with mode 0600 in its home (<home_root>/<user>/.zorvik-imapsync-<10>.local
// and .remote), never through a command line, which the job log shows. They
// are removed by the job's shell when imapsync ends, by the panel when the
// job ends in any other way (a cancel, a kill, a failed start), and at
// start-up for whatever a crash left behind.
#ifndef ZORVIK_INTERNAL_MAIL_IMAPSYNC_H_
#define ZORVIK_INTERNAL_MAIL_IMAPSYNC_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::mail {

// One started migration as stored and listed. JSON keys in this order: id,
// job_id, direction, mailbox, remote, started, status (left out when empty).
struct imapMigration {
  std::string ID;         // characters 11 to 20 of the start's random token
  std::string JobID;      // the background job
  std::string Direction;  // "import" or "export"
  std::string Mailbox;    // the local mailbox address exactly as sent
  std::string Remote;     // remote user "@" host ":" port
  std::string Started;    // UTC, RFC 3339 with fractional seconds, "Z"
  std::string Status;     // stored as "running"
};
void to_json(nlohmann::ordered_json& j, const imapMigration& m);

// The history holds at most this many of the newest starts.
inline constexpr size_t kMaxIMAPHistory = 50;

// The imapsync executable: the `imapsync_bin` setting when not empty, else
// the first of /usr/bin/imapsync and /usr/local/bin/imapsync that exists;
// "" when none does (not installed). Looked up on every call.
std::string imapsyncBin(const httpapi::Server& s);

// <state>/imapsync/<user>.json. Does not validate the name.
std::string imapPath(const httpapi::Server& s, std::string_view user);

// The account's history, oldest first; nullopt when the file is missing,
// unreadable or not a JSON array. Entries that are not objects are skipped
// and members of the wrong type read as empty. Callers hold the history lock.
std::optional<std::vector<imapMigration>> imapList(const httpapi::Server& s, std::string_view user);

// Appends `m` to the account's history under the history lock, keeping the
// newest kMaxIMAPHistory (the directory made 0700, the file 0600, replaced
// atomically, two-space indentation). A damaged file starts a new history.
Result<void> recordIMAPMigration(const httpapi::Server& s, std::string_view user,
                                 const imapMigration& m);

// One side of a transfer.
struct IMAPSide {
  std::string host;
  std::string port;
  std::string user;
  std::string passfile;
  std::string transport;  // "ssl" or "tls"
  bool local = false;     // this server: certificate check off (loopback)
};

// The imapsync command line: `bin`, "--nolog", "--noreleasecheck",
// "--useuid", then for side n = 1, 2: --hostN, --portN, --userN, --passfileN
// with their values, "--<transport>N", and the certificate options: the
// local side "--sslargsN SSL_verify_mode=0"; the remote side
// "--sslargsN SSL_verify_mode=1 --sslargsN SSL_verifycn_scheme=imap", or
// "--sslargsN SSL_verify_mode=0" when `insecure_tls`.
std::vector<std::string> ImapsyncArgs(std::string_view bin, const IMAPSide& side1,
                                      const IMAPSide& side2, bool insecure_tls);

// Whether `name` is a password file a start writes:
// ".zorvik-imapsync-" + 10 token characters + ".local" or ".remote".
bool IsIMAPPasswordFile(std::string_view name);

// Removes the password files left in the homes of the accounts that have a
// history file: regular files only, never following a link. Errors are
// skipped; returns how many files were removed.
int RemoveLeftoverIMAPPasswordFiles(const httpapi::Server& s);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_IMAPSYNC_H_
