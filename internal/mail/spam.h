// Spam filter settings and mailbox usage.
//
// The settings have a domain half, `filter.conf` of the mail directory
// (where, high_score, high_score_block; other keys kept; written sorted,
// 0600 mail:mail), and an account half, SpamAssassin's
// <home_root>/<user>/.spamassassin/user_prefs (written 0644 with the
// account's uid:gid; its presence turns filtering on). Lines a person keeps
// between "#SAFE AREA start" and "#SAFE AREA end" of user_prefs survive a
// save byte for byte and are not read as settings. Root reads and writes
// user_prefs only beneath the home without following a link, and reads it
// with the account's rights (da/homeread.h).
#ifndef ZORVIK_INTERNAL_MAIL_SPAM_H_
#define ZORVIK_INTERNAL_MAIL_SPAM_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"

namespace zorvik::da {
class Root;
struct Account;
}  // namespace zorvik::da

namespace zorvik::mail {

// The settings as the routes exchange them (defaults as below). JSON keys:
// where, high_score, high_score_block, required_hits, rewrite_subject,
// subject_tag, report_safe, whitelist_from, blacklist_from (arrays, never
// null), enabled.
struct SpamSettings {
  std::string Where = "inbox";
  int64_t HighScore = 15;
  bool HighScoreBlock = false;
  double RequiredHits = 5.0;
  bool RewriteSubject = false;
  std::string SubjectTag = "*****SPAM*****";
  int64_t ReportSafe = 1;
  std::vector<std::string> WhitelistFrom;
  std::vector<std::string> BlacklistFrom;
  bool Enabled = false;  // user_prefs exists; ignored when saving
};
void to_json(nlohmann::ordered_json& j, const SpamSettings& s);

// One row of the usage report. JSON keys: name, disk_bytes, quota_bytes,
// sent_today, send_limit.
struct MailUsage {
  std::string Name;
  int64_t DiskBytes = 0;
  int64_t QuotaBytes = 0;
  int64_t SentToday = 0;
  int64_t SendLimit = -1;
};
void to_json(nlohmann::ordered_json& j, const MailUsage& u);

// The delivery choices with their labels, in the order the routes list them.
struct WhereOption {
  std::string_view value, label;
};
inline constexpr WhereOption kWhereOptions[] = {
    {"inbox", "Deliver to inbox (tagged)"},
    {"spamfolder", "Account's spam folder"},
    {"userspamfolder", "Each mailbox's own spam folder"},
    {"delete", "Delete spam"},
};

// <home_root>/<user>/.spamassassin/user_prefs.
std::string SpamAssassinPrefs(std::string_view user);

// The settings of `domain` for `account`: the defaults, then filter.conf's
// usable values (an unreadable file is skipped), then user_prefs' when it
// can be read beneath the home as the account (a regular file of at most
// 1 MiB that the account may read; otherwise Enabled stays false). No
// ownership check; "invalid domain %q".
Result<SpamSettings> LoadSpamSettings(const da::Root& root, const da::Account& account,
                                      std::string_view domain);

// Plans filter.conf of `domain` and the account's user_prefs (the folder made
// 0771 and given to the account first) and the "rewrite filter" task, title
// "Spam settings for <domain>". Refusals in order: checkDomainOwned's error,
// "spam filtering is not enabled for this account", "invalid delivery
// choice", "score out of range", "subject tag must be a single short line",
// "invalid address pattern %q", filter.conf's read error, "invalid path" (a
// link or a non-folder at .spamassassin, a link or non-file at user_prefs),
// "open <path>: permission denied" for a user_prefs the account may not
// read (nothing of it is kept), ownerIDs' errors.
Result<da::ChangeSet> SetSpamSettings(const da::Root& root, const da::Account& account,
                                      std::string_view domain, std::string_view where,
                                      int64_t high_score, bool high_score_block,
                                      double required_hits, bool rewrite_subject,
                                      std::string_view subject_tag, int64_t report_safe,
                                      const std::vector<std::string>& whitelist_from,
                                      const std::vector<std::string>& blacklist_from, bool enabled);

// Plans the deletion of the account's user_prefs and the "rewrite filter"
// task; filter.conf files stay. Never fails.
Result<da::ChangeSet> DisableSpam(const da::Root& root, const da::Account& account);

// The bytes of user_prefs for the settings, with `safe_area` (whole lines)
// between the two SAFE AREA marker lines.
std::string renderUserPrefs(const SpamSettings& s, std::string_view safe_area = {});

// Applies the recognised lines of user_prefs text to `s` (lines inside the
// SAFE AREA are skipped) and returns the SAFE AREA's lines as they stand
// (each ending in a line feed; an area without its end marker runs to the
// end of the text).
std::string parseUserPrefs(std::string_view text, SpamSettings& s);

// One row per mailbox of the listing, in its order: disk_bytes of the
// Maildir (the account's home Maildir for the system mailbox), measured once
// and only beneath the account's home; sent_today from usage/<name> (0 when
// missing or not a number). Empty, never null; the listing's errors.
Result<std::vector<MailUsage>> MailUsageFor(const da::Root& root, const da::Account& account,
                                            std::string_view domain);

}  // namespace zorvik::mail

#endif  // ZORVIK_INTERNAL_MAIL_SPAM_H_
