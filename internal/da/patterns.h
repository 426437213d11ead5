// The validation patterns and small fixed sets of the data tree.
//
// Every pattern is an RE2 expression compiled once, at its first use (or by
// InitPatterns()), and shared read-only by all threads. A pattern that does
// not compile stops the process; the tests compile them all. Matching is
// linear in the input; "$" matches only at the very end of the text, so a
// value followed by a line feed fails a whole-value pattern ("^...$").
//
// To add a pattern: a PatternId value below and its row in the table in
// patterns.cpp (same order; a compile-time check enforces it).
#ifndef ZORVIK_INTERNAL_DA_PATTERNS_H_
#define ZORVIK_INTERNAL_DA_PATTERNS_H_

#include <span>
#include <string_view>

namespace re2 {
class RE2;
}

namespace zorvik::da {

enum class PatternId : int {
  // Accounts and domains (root).
  kUsername,  // ^[a-z][a-z0-9_]{0,31}$
  kDomain,    // two or more labels, (?i); the 253-character limit is ValidDomain's
  // Login keys.
  kLoginKeyName,
  // Domains, DNS and web settings.
  kDNSRecordName,
  kDNSHostName,
  kSecurityTxtLanguages,
  kCSRSubjectField,
  kSubdomainLabel,
  kRedirectLine,  // groups: status, source, target
  kRedirectSource,
  kProtectedUser,
  kPHPSettingValue,
  kExtensionList,
  kMimeType,
  kHandlerName,
  // Mail.
  kEmailName,
  kForwarderDest,
  kReplyInterval,
  kReplyCopyAddress,
  kSpamListEntry,
  kEximMessageID,
  kEximSubject,       // group: subject
  kEximSize,          // group: size
  kEximHost,          // group: host with address
  kEximRecipients,    // group: recipients
  kEximAngleAddress,  // group: address
  kEximSender,        // group: sender
  kEximRejectedRcpt,  // group: recipient
  // Databases.
  kDBNameSuffix,
  kDBUserHost,
  kDBName,
  kDBEngineVersion,
  // Files, backups and shell access.
  kAdminBackupFile,  // groups: creator, user, compression suffix
  kCronField,        // minute, hour, day of month
  kCronWeekday,
  kCronMonth,
  kFTPAccountName,
  kSiteBackupFile,
  // Accounts and packages.
  kAccountEmail,
  kPackageName,
  // Application deployment.
  kGitRepoName,
  kGitBranch,
  kGitDeployFolder,
  kGitSSHRemote,
  kWPSitePath,
  // Server administration.
  kCBLatestVersion,     // groups: name, version
  kCBInstalledVersion,  // groups: name, version
  kCBUpToDate,          // group: name
  kCBUpdateAvailable,   // groups: name, details
  kCBColourSequence,
  kCBBuildTarget,      // group: target
  kCBVersionsTxtLine,  // groups: software, branch, major.minor, rest
  kLogFileName,
  kServiceName,

  kCount  // not a pattern
};

// The compiled pattern, for callers that want capture groups
// (RE2::PartialMatch(text, Pattern(id), &a, &b)).
const re2::RE2& Pattern(PatternId id);

// The pattern's source text, as written in the table.
std::string_view PatternText(PatternId id);

// True when the pattern matches somewhere in `text`; for a "^...$" pattern
// that is a whole-value test.
bool Matches(PatternId id, std::string_view text);

// Compiles every pattern not compiled yet. Exits the process with a message
// on the standard error stream when one does not compile.
void InitPatterns();

enum class SetId : int {
  kProtectedHomeNames,  // ".ssh", ".shadow", ".bash_history", ".mysql_history", ".lesshst"
  kVacationTimes,       // "morning", "afternoon", "evening"
  kSpamWhere,           // "inbox", "spamfolder", "userspamfolder", "delete"
  kACMEKeyTypes,        // "rsa2048", "rsa4096", "ec256", "ec384"
  kACMEProviders,       // "letsencrypt", "letsencrypt-staging", "zerossl", ""

  kCount  // not a set
};

// The members of a set, in the order listed above.
std::span<const std::string_view> SetMembers(SetId id);

// Exact, case-sensitive membership.
bool InSet(SetId id, std::string_view text);

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_PATTERNS_H_
