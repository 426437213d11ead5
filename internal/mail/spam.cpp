/*
 * Loads and saves spam settings that live in two places: filter.conf in the domain's folder has
 * the delivery choice and the high score, user_prefs in the account's home has the rest. A save
 * for one domain therefore changes the preferences of the whole account. SetSpamSettings and
 * DisableSpam write nothing themselves; they return a ChangeSet for the caller to apply. Text
 * between the SAFE AREA markers survives a save, because parseUserPrefs takes it from the old file
 * and renderUserPrefs puts it into the new one. MailUsageFor adds disk use and sending counts per
 * mailbox.
 */
#include "internal/mail/spam.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/strings.h"
#include "internal/da/accounts.h"
#include "internal/da/email.h"
#include "internal/da/homeread.h"
#include "internal/da/kv.h"
#include "internal/da/paths.h"
#include "internal/da/patterns.h"
#include "internal/da/root.h"
#include "internal/domains/confine.h"
#include "internal/domains/settings.h"
#include "internal/mail/mailfiles.h"
#include "internal/platform/beneath.h"

namespace zorvik::mail {
namespace {

constexpr std::string_view kPrefsDir = ".spamassassin";
constexpr std::string_view kPrefsFile = "user_prefs";
// user_prefs belongs to the account: larger files are not read.
constexpr size_t kMaxPrefs = 1 << 20;
constexpr size_t kMaxTag = 100;
constexpr size_t kMaxPattern = 254;
// The same two constants are used for reading and writing. If only one side changed, the next save
// would not find the area and would drop it.
constexpr std::string_view kSafeStart = "#SAFE AREA start";
constexpr std::string_view kSafeEnd = "#SAFE AREA end";

// Gives one text for each refused path, so the answer does not tell which check failed.
Fail InvalidPath() { return Fail(Error(std::string(domains::kInvalidPath))); }


// The fields of a line split at white space.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Rebuilds a value that had spaces in it, with each run reduced to one: fields rewrite_header,
// subject, *SPAM*, mail from index 2 give "*SPAM* mail".
std::string JoinFrom(const std::vector<std::string_view>& f, size_t from) {
  std::string out;
  for (size_t i = from; i < f.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += f[i];
  }
  return out;
}

// What a save finds at the account's preferences: the old file's text when it
// is a regular file that could be read (nullopt otherwise).
struct PrefsOnDisk {
  std::optional<std::string> text;
};

// Examines .spamassassin and user_prefs beneath the home without following a
// link: a link or anything but a folder at .spamassassin, or a link or
// anything but a regular file at user_prefs, is "invalid path".
Result<PrefsOnDisk> InspectPrefs(std::string_view user) {
  // Checked first, because the name becomes part of the path opened next.
  if (!da::ValidUsername(user)) return InvalidPath();
  auto home = platform::OpenDirPath(da::HomeOf(user));
  if (!home) return InvalidPath();
  struct stat st;
  // AT_SYMLINK_NOFOLLOW reports a link as a link, so it fails the folder test below instead of
  // being judged by its target.
  if (::fstatat(home->get(), std::string(kPrefsDir).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing folder is no error: the first save creates it, and there is no old text to keep.
    if (errno == ENOENT) return PrefsOnDisk{};
    return InvalidPath();
  }
  if (!S_ISDIR(st.st_mode)) return InvalidPath();
  // The file is then examined through this handle, so both steps concern the same folder even if
  // the name is replaced meanwhile.
  auto dir = platform::OpenBeneath(home->get(), kPrefsDir, O_PATH | O_DIRECTORY);
  if (!dir) return InvalidPath();
  if (::fstatat(dir->get(), std::string(kPrefsFile).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return PrefsOnDisk{};
    return InvalidPath();
  }
  if (!S_ISREG(st.st_mode)) return InvalidPath();
  PrefsOnDisk out;
  // Opens the path anew under the account's rights, so it can refuse what the examination above
  // accepted; such a refusal gets the same "invalid path".
  auto text = da::ReadInHome(user, SpamAssassinPrefs(user), kMaxPrefs);
  if (text) {
    out.text = std::move(*text);
  } else if (platform::IsBeneathRefusal(text.error())) {
    return InvalidPath();
  } else if (text.error().Errno() != 0 && text.error().Errno() != ENOENT) {
    // Refused for the account: nothing of it may be kept.
    return Fail(text.error());
  }
  // Too large, or gone since: no SAFE AREA to keep.
  return out;
}

// user_prefs read beneath the home as the account (no link anywhere below
// it, a regular file of at most kMaxPrefs bytes); nullopt when it cannot be.
std::optional<std::string> ReadPrefs(std::string_view user) {
  auto text = da::ReadInHome(user, SpamAssassinPrefs(user), kMaxPrefs);
  // Every failure looks the same here, and LoadSpamSettings then reports filtering as not enabled.
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The cleaned sender list: entries trimmed, empty ones dropped, the others
// checked.
Result<std::vector<std::string>> CleanList(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (const std::string& raw : in) {
    std::string_view e = TrimSpace(raw);
    // Blank entries, such as an empty line in a form, are dropped and not refused.
    if (e.empty()) continue;
    // One bad entry fails the whole list, so a save never stores part of it. Length is counted in
    // bytes after trimming: 254 pass, 255 do not.
    if (e.size() > kMaxPattern || !da::Matches(da::PatternId::kSpamListEntry, e)) {
      return Fail(Errorf("invalid address pattern {}", Quote(e)));
    }
    out.emplace_back(e);
  }
  return out;
}

// The task joins the same set as the file changes, so a caller cannot apply the files and forget
// the rewrite.
Result<void> QueueFilterRewrite(da::ChangeSet& set, const da::Account& account) {
  return set.Enqueue(da::NewTask("rewrite", "filter", {"user", account.Username}));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SpamSettings& s) {
  // Both lists start as empty arrays; without entries they are sent as [] and not as null.
  j = nlohmann::ordered_json{{"where", s.Where},
                             {"high_score", s.HighScore},
                             {"high_score_block", s.HighScoreBlock},
                             {"required_hits", s.RequiredHits},
                             {"rewrite_subject", s.RewriteSubject},
                             {"subject_tag", s.SubjectTag},
                             {"report_safe", s.ReportSafe},
                             {"whitelist_from", nlohmann::ordered_json::array()},
                             {"blacklist_from", nlohmann::ordered_json::array()},
                             {"enabled", s.Enabled}};
  for (const std::string& p : s.WhitelistFrom) j["whitelist_from"].push_back(p);
  for (const std::string& p : s.BlacklistFrom) j["blacklist_from"].push_back(p);
}

void to_json(nlohmann::ordered_json& j, const MailUsage& u) {
  j = nlohmann::ordered_json{{"name", u.Name},
                             {"disk_bytes", u.DiskBytes},
                             {"quota_bytes", u.QuotaBytes},
                             {"sent_today", u.SentToday},
                             {"send_limit", u.SendLimit}};
}

std::string SpamAssassinPrefs(std::string_view user) {
  return da::JoinPath({da::HomeRoot(), user, kPrefsDir, kPrefsFile});
}

// Writes over the values already in `s`: for single settings the last line wins, sender patterns
// are appended, and unknown keys are passed over. Callers hand in defaults, which stay where the
// text says nothing. The result is the SAFE AREA without its markers.
std::string parseUserPrefs(std::string_view text, SpamSettings& s) {
  std::string safe;
  bool in_safe = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    // Keeps the newline, so at least one character is removed per turn and the loop ends; a last
    // line without a newline is taken as it is.
    std::string_view raw = nl == std::string_view::npos ? text : text.substr(0, nl + 1);
    text.remove_prefix(raw.size());
    std::string_view line = raw.ends_with('\n') ? raw.substr(0, raw.size() - 1) : raw;
    if (in_safe) {
      if (TrimSpace(line) == kSafeEnd) {
        in_safe = false;
      } else {
        // Copied as found and not interpreted, so settings written in the area do not show up in
        // `s`.
        safe += raw;
        // A last line without a newline gets one, so that the end marker written after it starts
        // its own line.
        if (!raw.ends_with('\n')) safe += '\n';
      }
      continue;
    }
    if (TrimSpace(line) == kSafeStart) {
      in_safe = true;
      continue;
    }
    const std::vector<std::string_view> f = Fields(line);
    // A key without a value changes nothing, and neither does a comment.
    if (f.size() < 2 || f[0].starts_with('#')) continue;
    const std::string_view key = f[0];
    if (key == "required_score" || key == "required_hits") {
      s.RequiredHits = da::parseFloat(f[1]);
    } else if (key == "rewrite_header") {
      // Takes the header name in lower case, as renderUserPrefs writes it, and needs a tag after
      // it; rewrites of other headers are ignored.
      if (f[1] == "subject" && f.size() >= 3) {
        s.RewriteSubject = true;
        s.SubjectTag = JoinFrom(f, 2);
      }
    } else if (key == "rewrite_subject") {
      s.RewriteSubject = f[1] == "1";
    } else if (key == "subject_tag") {
      s.SubjectTag = JoinFrom(f, 1);
    } else if (key == "report_safe") {
      s.ReportSafe = da::parseInt(f[1]);
    } else if (key == "blacklist_from") {
      // One line may list several patterns, though a save writes one per line.
      for (size_t i = 1; i < f.size(); ++i) s.BlacklistFrom.emplace_back(f[i]);
    } else if (key == "whitelist_from") {
      for (size_t i = 1; i < f.size(); ++i) s.WhitelistFrom.emplace_back(f[i]);
    }
  }
  // With the end marker missing, everything up to the end of the text counts as the area and is
  // kept.
  return safe;
}

std::string renderUserPrefs(const SpamSettings& s, std::string_view safe_area) {
  // Rounds to one decimal, so 7.46 is stored as 7.5. The lower bound of 0.1 in SetSpamSettings
  // keeps an accepted score from becoming 0.0.
  std::string out = fmt::format("required_score {:.1f}\n", s.RequiredHits);
  // Without a tag no line is written, as the parser wants at least three fields here.
  if (s.RewriteSubject && !s.SubjectTag.empty()) {
    out += "rewrite_header subject " + s.SubjectTag + "\n";
  }
  out += fmt::format("\nreport_safe     {}\n\n", s.ReportSafe);
  for (const std::string& p : s.BlacklistFrom) out += "blacklist_from " + p + "\n";
  for (const std::string& p : s.WhitelistFrom) out += "whitelist_from " + p + "\n";
  out += "\n";
  out += kSafeStart;
  out += "\n";
  // Must be empty or end with a newline, or the end marker would join the last line and not be
  // recognized. What parseUserPrefs returns meets this.
  out += safe_area;
  out += kSafeEnd;
  out += "\n";
  return out;
}

Result<SpamSettings> LoadSpamSettings(const da::Root&, const da::Account& account,
                                      std::string_view domain) {
  const std::string dir = TRY(vdir(domain));
  SpamSettings s;
  if (auto kv = da::ReadKVOptional(da::JoinPath({dir, "filter.conf"}))) {
    const std::string where = kv->Get("where");
    // A value outside the known set leaves the default, and so does a high score of zero or less
    // below.
    if (da::InSet(da::SetId::kSpamWhere, where)) s.Where = where;
    if (int64_t high = da::parseInt(kv->Get("high_score")); high > 0) s.HighScore = high;
    s.HighScoreBlock = kv->Bool("high_score_block");
  }
  auto text = ReadPrefs(account.Username);
  if (!text) return s;
  // A readable user_prefs is itself the mark for "enabled". Without it the values of filter.conf
  // are still returned.
  s.Enabled = true;
  parseUserPrefs(*text, s);
  return s;
}

Result<da::ChangeSet> SetSpamSettings(const da::Root& root, const da::Account& account,
                                      std::string_view domain_in, std::string_view where,
                                      int64_t high_score, bool high_score_block,
                                      double required_hits, bool rewrite_subject,
                                      std::string_view subject_tag, int64_t report_safe,
                                      const std::vector<std::string>& whitelist_from,
                                      const std::vector<std::string>& blacklist_from, bool) {
  // Lowered once, so the ownership check, the folder and the title use the same spelling.
  const std::string domain = ToLower(domain_in);
  TRY(domains::checkDomainOwned(root, account, domain));
  auto spam = account.Features.find("spam");
  // A feature missing from the account's list counts as switched off.
  if (spam == account.Features.end() || !spam->second) {
    return Fail(Error("spam filtering is not enabled for this account"));
  }
  if (!da::InSet(da::SetId::kSpamWhere, where)) return Fail(Error("invalid delivery choice"));
  // The negated form also refuses NaN, for which both comparisons are false; testing for "below or
  // above" would let it through.
  if (high_score < 1 || high_score > 1000 || !(required_hits >= 0.1 && required_hits <= 1000) ||
      report_safe < 0 || report_safe > 2) {
    return Fail(Error("score out of range"));
  }
  SpamSettings s;
  s.Where = std::string(where);
  s.HighScore = high_score;
  s.HighScoreBlock = high_score_block;
  s.RequiredHits = required_hits;
  s.RewriteSubject = rewrite_subject;
  s.ReportSafe = report_safe;
  s.SubjectTag = TrimSpaceCopy(subject_tag);
  // The length of 3 is needed to include the NUL, where a plain string literal would end. A line
  // break in the tag would begin a further line in user_prefs, a setting of its own.
  if (s.SubjectTag.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
      s.SubjectTag.size() > kMaxTag) {
    return Fail(Error("subject tag must be a single short line"));
  }
  s.WhitelistFrom = TRY(CleanList(whitelist_from));
  s.BlacklistFrom = TRY(CleanList(blacklist_from));

  const std::string dir = TRY(vdir(domain));
  const std::string filter_path = da::JoinPath({dir, "filter.conf"});
  // The existing keys are read first and three are replaced, so other entries in filter.conf stay.
  da::KV filter = TRY(da::ReadKVOptional(filter_path));
  filter.Set("where", s.Where);
  filter.Set("high_score", std::to_string(s.HighScore));
  filter.Set("high_score_block", s.HighScoreBlock ? "yes" : "no");
  std::string filter_text = TRY(filter.BytesSorted());

  // Done before the set is built: a link or an odd file at the path ends the save without any step
  // being queued.
  const PrefsOnDisk old = TRY(InspectPrefs(account.Username));
  const da::OwnerIDs ids = TRY(da::ownerIDs(account.Username));
  std::string safe;
  if (old.text) {
    // The old settings are thrown away, since the new ones replace them all; just the area is
    // wanted.
    SpamSettings ignored;
    safe = parseUserPrefs(*old.text, ignored);
  }

  const std::string prefs = SpamAssassinPrefs(account.Username);
  const std::string prefs_dir = da::JoinPath({da::HomeOf(account.Username), kPrefsDir});
  da::ChangeSet set;
  set.Title = "Spam settings for " + domain;
  set.WriteFileOwned(filter_path, std::move(filter_text), kMailFileMode,
                     std::string(kMailFileOwner), "where/high score");
  // The folder is created, then given to the account, then filled, and the steps depend on this
  // order. With -p an existing folder is no error, and its mode stays.
  set.Run("spamassassin directory", "/bin/mkdir", {"-p", "-m", "771", prefs_dir});
  set.Run("spamassassin directory owner", "/bin/chown", {ids.owner, prefs_dir});
  set.WriteFileOwned(prefs, renderUserPrefs(s, safe), 0644, ids.owner, "SpamAssassin preferences");
  TRY(QueueFilterRewrite(set, account));
  return set;
}

Result<da::ChangeSet> DisableSpam(const da::Root&, const da::Account& account) {
  da::ChangeSet set;
  set.Title = "Disable spam filtering for " + account.Username;
  // Removing the file is what switches filtering off, as LoadSpamSettings goes by its presence.
  // filter.conf stays, so the delivery choice and high score can still be loaded.
  set.DeleteFile(SpamAssassinPrefs(account.Username), "SpamAssassin preferences");
  TRY(QueueFilterRewrite(set, account));
  return set;
}

Result<std::vector<MailUsage>> MailUsageFor(const da::Root& root, const da::Account& account,
                                            std::string_view domain) {
  // The listing measures every mailbox but the system one, once each.
  const std::vector<EmailAccount> boxes = TRY(ListEmailAccounts(root, account, domain));
  const std::string dir = TRY(vdir(domain));
  std::vector<MailUsage> out;
  out.reserve(boxes.size());
  for (const EmailAccount& box : boxes) {
    MailUsage u;
    u.Name = box.Name;
    u.QuotaBytes = box.QuotaBytes;
    u.SendLimit = box.SendLimit;
    // The system mailbox is measured here, in the Maildir of the home; the others come with their
    // size from the listing.
    u.DiskBytes = box.System ? dirSizeInHome(account.Username,
                                             da::JoinPath({da::HomeOf(account.Username), "Maildir"}))
                             : box.UsageBytes;
    // The name becomes part of a path, so one that fails the check gets no lookup and keeps its
    // initial count.
    if (ValidEmailName(box.Name)) {
      // A counter that cannot be read is no error either; the mailbox is listed all the same.
      if (auto sent = da::ReadTrimmed(da::JoinPath({dir, "usage", box.Name}))) {
        u.SentToday = da::parseInt(*sent);
      }
    }
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace zorvik::mail
