// The virtual mail files of a hosted domain: the layout of its mail
// directory (<mail_root>/<domain>), the mailbox lines of `passwd`, the
// mailbox name rule, the mailbox listing with its disk measurement and the
// look-up of a stored password hash. Everything here only reads.
//
// The mail server (exim, Dovecot) and DirectAdmin read the same files, so
// their formats are kept exactly:
//   passwd         name:hash:uid:gid::home:shell:extra (extra may hold ":")
//   quota          name:bytes, one line per mailbox (0 is no quota)
//   limit/<name>   the daily send limit in decimal and a line feed (-1 is the
//                  account's default)
//   usage/<name>   a counter the mail system writes (messages sent today)
#ifndef ZORVIK_INTERNAL_MAIL_MAILFILES_H_
#define ZORVIK_INTERNAL_MAIL_MAILFILES_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::da {
class Root;
struct Account;
}  // namespace zorvik::da

namespace zorvik::mail {

// Mode of the mail files the panel writes (send-limit files: kLimitFileMode).
inline constexpr uint32_t kMailFileMode = 0600;
inline constexpr uint32_t kLimitFileMode = 0644;
// Owner of the files in a mail directory.
inline constexpr std::string_view kMailFileOwner = "mail:mail";
// The shell of every line the panel creates.
inline constexpr std::string_view kNoShell = "/bin/false";

// One mailbox line of `passwd`.
struct emailLine {
  std::string name;   // field 0, as stored
  std::string hash;   // field 1, as stored
  int64_t uid = 0;    // field 2; 0 when not a decimal integer
  int64_t gid = 0;    // field 3; 0 when not a decimal integer
  std::string home;   // field 5
  std::string shell;  // field 6 of a line of 8 or more fields; "" for 7
  // Fields 7 and on joined with ":" (field 6 of a 7-field line): Dovecot's
  // user-database settings, such as quotaExtra's text.
  std::string extra;

  // name:hash:uid:gid::home:shell:extra with the numbers in decimal. Used for
  // new lines; an existing line is edited field by field (mailbox_write.h),
  // since this form drops field 4, shows an unreadable uid as 0 and gives a
  // 7-field line an empty shell.
  std::string String() const;
};

// Reads one passwd line; nullopt for a line of fewer than 7 ":"-separated
// fields (not a mailbox line: empty lines, comments).
std::optional<emailLine> parseEmailLine(std::string_view line);

// "userdb_quota_rule=*:bytes=<mb>M userdb_quota_storage_size=<mb>M".
std::string quotaExtra(int64_t quota_mb);

// 1 to 64 characters of a-z, 0-9, ".", "_", "-", the first a letter or
// digit, and no "..".
bool ValidEmailName(std::string_view name);

// The mail directory of `domain`: the mail root joined with the lower-cased
// domain, cleaned. "invalid domain %q" when ValidDomain refuses it.
Result<std::string> vdir(std::string_view domain);

// True for the account's own mailbox: name equal to the user name and a home
// without "/imap/".
bool isSystemMailbox(const emailLine& line, std::string_view user);

// The number of mailbox lines among `lines` that are not the system mailbox
// of `user` (other accounts' lines count too).
int64_t countVirtualAccounts(std::string_view user, const std::vector<std::string>& lines);

// One row of the mailbox listing. JSON keys: name, domain, address, system,
// home, quota_bytes, usage_bytes, send_limit (`line` is not sent).
struct EmailAccount {
  std::string Name;
  std::string Domain;   // as the caller gave it
  std::string Address;  // Name "@" Domain
  bool System = false;
  std::string Home;
  int64_t QuotaBytes = 0;  // from `quota`; 0 without a line
  int64_t UsageBytes = 0;  // dirSize of <home>/Maildir beneath the home; 0 for the system mailbox
  int64_t SendLimit = -1;  // from limit/<name>; -1 when missing or not a number
  std::string line;        // the passwd line as read
};
void to_json(nlohmann::ordered_json& j, const EmailAccount& a);

// The mailboxes of `domain` in `account`'s view, system mailboxes first, then
// by name in byte order; never null (an empty list). The caller has checked
// that the domain is the account's. A missing passwd is an empty listing;
// "invalid domain %q" and other read errors of passwd are returned; quota and
// limit files that are missing or unreadable give the defaults. The Maildir
// of a mailbox is measured only beneath the account's home (a home elsewhere,
// or reached through a link leaving the home, measures 0); with `measure`
// false nothing is measured (UsageBytes 0), for callers that need names only.
Result<std::vector<EmailAccount>> ListEmailAccounts(const da::Root& root,
                                                    const da::Account& account,
                                                    std::string_view domain, bool measure = true);

// The total size of the regular files below `path` (itself included), walked
// without following symbolic links, at most 200,000 entries examined
// (directories count); unreadable entries add nothing; a missing path is 0.
int64_t dirSize(std::string_view path);

namespace internal {
// dirSize with at most `max_visits` entries examined instead of 200,000.
int64_t dirSizeBounded(std::string_view path, int64_t max_visits);
}  // namespace internal

// dirSize of `path` when it lies inside the home of `user`, walked from a
// descriptor of the home so no link below the home is followed, with the
// account's rights (what it may not enter adds nothing); 0 otherwise.
int64_t dirSizeInHome(std::string_view user, std::string_view path);

// The stored hash of mailbox `name` of `domain` (used as given, callers pass
// it lower-cased): the second field of the first line whose first field is
// `name`. nullopt for an invalid domain, an unreadable passwd or no such line.
std::optional<std::string> MailboxHash(std::string_view domain, std::string_view name);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_MAILFILES_H_
