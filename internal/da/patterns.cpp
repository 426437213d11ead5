/*
 * Keeps two constant tables, one of regular expressions and one of small string sets, and answers
 * lookups by using the enum value as the array index. A pattern lookup turns its id into a row
 * number, and row number i also selects slot i, where the compiled expression is created on first
 * use and then kept. Matches() goes through Pattern() and so through that same slot. The sets need
 * no preparation, since they are compile-time arrays reached through spans. Because position is
 * everything here, static assertions stop the build when a table and its enum differ in length, or
 * when pattern rows are out of order.
 */
#include "internal/da/patterns.h"

#include <re2/re2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zorvik::da {
namespace {

struct PatternDef {
  // Read only by the order check; lookups go by row position.
  PatternId id;
  // Views a string literal, so what PatternText() returns stays valid for the life of the process.
  std::string_view text;
};

// The source of every pattern, in PatternId order.
constexpr PatternDef kPatternDefs[] = {
    // Accounts and domains.
    {PatternId::kUsername, R"re(^[a-z][a-z0-9_]{0,31}$)re"},
    {PatternId::kDomain,
     R"re(^(?i)[a-z0-9]([a-z0-9-]{0,62}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,62}[a-z0-9])?)+\.?$)re"},
    // Login keys.
    {PatternId::kLoginKeyName, R"re(^[A-Za-z0-9][A-Za-z0-9_-]{0,31}$)re"},
    // Domains, DNS and web settings.
    {PatternId::kDNSRecordName,
     R"re(^(@|\*|[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9_])?)(\.(\*|[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9_])?))*\.?$)re"},
    {PatternId::kDNSHostName,
     R"re(^[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9_])?(\.[A-Za-z0-9_](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9_])?)*\.?$)re"},
    {PatternId::kSecurityTxtLanguages,
     R"re(^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*(, ?[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*)*$)re"},
    {PatternId::kCSRSubjectField, R"re(^[^\x00-\x1f/=,]{0,128}$)re"},
    {PatternId::kSubdomainLabel, R"re(^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$)re"},
    {PatternId::kRedirectLine,
     R"re(^\s*Redirect(?:\s+(301|302|permanent|temp|seeother|gone))?\s+(\S+)\s+(\S+)\s*$)re"},
    {PatternId::kRedirectSource, R"re(^/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*$)re"},
    {PatternId::kProtectedUser, R"re(^[A-Za-z0-9._@-]{1,64}$)re"},
    {PatternId::kPHPSettingValue, R"re(^[A-Za-z0-9 ._:/%@,;=+"'\-]{0,255}$)re"},
    {PatternId::kExtensionList, R"re(^(\.[A-Za-z0-9_-]{1,16})( \.[A-Za-z0-9_-]{1,16})*$)re"},
    {PatternId::kMimeType, R"re(^[a-z0-9!#$&^_.+-]+/[a-z0-9!#$&^_.+-]+$)re"},
    {PatternId::kHandlerName, R"re(^[A-Za-z0-9_.+-]{1,64}$)re"},
    // Mail.
    {PatternId::kEmailName, R"re(^[a-z0-9][a-z0-9._-]{0,63}$)re"},
    {PatternId::kForwarderDest,
     R"re(^(:fail:|:blackhole:|[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}|[a-z0-9][a-z0-9._-]*)$)re"},
    {PatternId::kReplyInterval, R"re(^[0-9]{1,4}[smhdw]$)re"},
    {PatternId::kReplyCopyAddress, R"re(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)re"},
    {PatternId::kSpamListEntry,
     R"re(^[A-Za-z0-9._%+*?-]+@[A-Za-z0-9.*?-]+$|^\*@[A-Za-z0-9.*?-]+$)re"},
    {PatternId::kEximMessageID, R"re(^[0-9A-Za-z]{6}-[0-9A-Za-z]{6,11}-[0-9A-Za-z]{2,4}$)re"},
    {PatternId::kEximSubject, R"re( T="((?:[^"\\]|\\.)*)")re"},
    {PatternId::kEximSize, R"re( S=(\d+))re"},
    {PatternId::kEximHost, R"re( H=(\S+(?: \([^)]*\))? \[[0-9a-fA-F.:]+\]))re"},
    {PatternId::kEximRecipients, R"re( for (.+)$)re"},
    {PatternId::kEximAngleAddress, R"re(<([^<>\s]*)>)re"},
    {PatternId::kEximSender, R"re( F=<([^>]*)>)re"},
    {PatternId::kEximRejectedRcpt, R"re(rejected RCPT <([^>]*)>)re"},
    // Databases.
    {PatternId::kDBNameSuffix, R"re(^[a-z0-9_]{1,16}$)re"},
    {PatternId::kDBUserHost, R"re(^[A-Za-z0-9._%:-]{1,60}$)re"},
    {PatternId::kDBName, R"re(^[A-Za-z0-9_$]{1,64}$)re"},
    {PatternId::kDBEngineVersion, R"re(^[0-9]{1,2}\.[0-9]{1,2}$)re"},
    // Files, backups and shell access.
    {PatternId::kAdminBackupFile,
     R"re(^user\.([a-z0-9_]+)\.([a-z0-9_]+)\.tar(\.gz|\.zst|\.bz2)?$)re"},
    {PatternId::kCronField,
     R"re(^(\*|[0-9]{1,2}|[0-9]{1,2}-[0-9]{1,2})(/[0-9]{1,2})?(,(\*|[0-9]{1,2}|[0-9]{1,2}-[0-9]{1,2})(/[0-9]{1,2})?)*$)re"},
    {PatternId::kCronWeekday,
     R"re((?i)^(\*|[0-7]|[a-z]{3}|[0-7]-[0-7]|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?(,(\*|[0-7]|[a-z]{3}|[0-7]-[0-7]|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)*$)re"},
    {PatternId::kCronMonth,
     R"re((?i)^(\*|[0-9]{1,2}|[a-z]{3}|[0-9]{1,2}-[0-9]{1,2}|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?(,(\*|[0-9]{1,2}|[a-z]{3}|[0-9]{1,2}-[0-9]{1,2}|[a-z]{3}-[a-z]{3})(/[0-9]{1,2})?)*$)re"},
    {PatternId::kFTPAccountName, R"re(^[a-z0-9][a-z0-9._-]{0,31}$)re"},
    {PatternId::kSiteBackupFile,
     R"re(^[A-Za-z0-9][A-Za-z0-9._-]{0,200}\.tar(\.gz|\.zst|\.xz)?$)re"},
    // Accounts and packages.
    {PatternId::kAccountEmail, R"re(^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$)re"},
    {PatternId::kPackageName, R"re(^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$)re"},
    // Application deployment.
    {PatternId::kGitRepoName, R"re(^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$)re"},
    {PatternId::kGitBranch, R"re(^[A-Za-z0-9][A-Za-z0-9._/-]{0,99}$)re"},
    {PatternId::kGitDeployFolder, R"re(^[A-Za-z0-9._@+-][A-Za-z0-9._@+/ -]{0,299}$)re"},
    {PatternId::kGitSSHRemote, R"re(^[A-Za-z0-9._-]+@[A-Za-z0-9.-]+:[A-Za-z0-9._/~-]+$)re"},
    {PatternId::kWPSitePath, R"re(^[A-Za-z0-9._-]{1,64}(/[A-Za-z0-9._-]{1,64}){0,3}$)re"},
    // Server administration.
    {PatternId::kCBLatestVersion, R"re((?i)^Latest version of (.+?):\s*(\S+))re"},
    {PatternId::kCBInstalledVersion, R"re((?i)^Installed version of (.+?):\s*(\S+))re"},
    {PatternId::kCBUpToDate, R"re((?i)^(.+?) is up to date)re"},
    {PatternId::kCBUpdateAvailable, R"re((?i)^Update is available for (.+?)\s*(\(.*\))?$)re"},
    {PatternId::kCBColourSequence, R"re(\x1b\[[0-9;]*[A-Za-z])re"},
    {PatternId::kCBBuildTarget, R"re(^\s*"?([a-z][a-z0-9_]+)"?\s*\)\s*$)re"},
    {PatternId::kCBVersionsTxtLine,
     R"re(^(mysql|mariadb|php)([0-9]+\.[0-9]+)?:([0-9]+\.[0-9]+)(\.[0-9A-Za-z.-]*)?:)re"},
    {PatternId::kLogFileName, R"re(^[a-z0-9][a-z0-9._-]{0,120}$)re"},
    {PatternId::kServiceName, R"re(^[a-zA-Z0-9][a-zA-Z0-9_.@-]{0,63}$)re"},
};
// Catches an enum value added without a row. The order check below cannot see a missing last row,
// since it walks only the rows that exist.
static_assert(std::size(kPatternDefs) == static_cast<size_t>(PatternId::kCount),
              "one row per PatternId");

// True when row i carries the id with value i. Swapping rows 3 and 4, for example, puts id 4 at
// index 3 and ends the walk there with false.
constexpr bool InOrder() {
  for (size_t i = 0; i < std::size(kPatternDefs); ++i) {
    if (static_cast<size_t>(kPatternDefs[i].id) != i) return false;
  }
  return true;
}
// Without this, two swapped rows would still build, and each of the two ids would test text
// against the other's expression.
static_assert(InOrder(), "pattern table rows in PatternId order");

// Each pattern is compiled at its first use, once: together they take some
// 0.5 MiB (bounded repeats such as {0,299} unroll), most of which a process
// never needs. Never freed: threads still running at exit may match.
struct Slot {
  // Neither copyable nor movable, which is why the slots sit in a fixed array and not in a
  // container that relocates its elements.
  std::once_flag once;
  // Written once, inside call_once. The return of call_once orders that write before the reader's
  // access, so reading it needs no further lock.
  const re2::RE2* re = nullptr;
};
// Parallel to kPatternDefs: slot i holds the compiled form of row i. Its initial values are
// constants, so it is ready before any dynamic initialiser runs.
Slot slots[std::size(kPatternDefs)];

// Ends the process and does not throw, so Compiled() never goes on to store a pattern that failed
// to compile.
[[noreturn]] void Die(std::string_view text, const std::string& why) {
  // A string_view promises no terminating null, so its length is passed along with the pointer.
  std::fprintf(stderr, "zorvik: bad pattern %.*s: %s\n", static_cast<int>(text.size()), text.data(),
               why.c_str());
  std::abort();
}

// Requires i below the table size and does not test it: Pattern() checks the range first, and
// InitPatterns() stays within it by its loop.
const re2::RE2& Compiled(size_t i) {
  Slot& slot = slots[i];
  // Threads that arrive during the first compilation wait here until it ends; later calls pass
  // straight through to the stored pointer.
  std::call_once(slot.once, [&] {
    re2::RE2::Options opts;
    // RE2 would otherwise log the parse error itself, next to the message that Die() prints.
    opts.set_log_errors(false);
    const std::string_view text = kPatternDefs[i].text;
    auto* re = new re2::RE2(re2::StringPiece(text.data(), text.size()), opts);
    if (!re->ok()) Die(text, re->error());
    slot.re = re;
  });
  return *slot.re;
}

constexpr std::string_view kProtectedHomeNames[] = {".ssh", ".shadow", ".bash_history",
                                                    ".mysql_history", ".lesshst"};
constexpr std::string_view kVacationTimes[] = {"morning", "afternoon", "evening"};
constexpr std::string_view kSpamWhere[] = {"inbox", "spamfolder", "userspamfolder", "delete"};
constexpr std::string_view kACMEKeyTypes[] = {"rsa2048", "rsa4096", "ec256", "ec384"};
constexpr std::string_view kACMEProviders[] = {"letsencrypt", "letsencrypt-staging", "zerossl", ""};

// Spans let arrays of different lengths share one table. The entries must follow the order of
// SetId by hand, because the check below compares only the count.
constexpr std::span<const std::string_view> kSets[] = {
    kProtectedHomeNames, kVacationTimes, kSpamWhere, kACMEKeyTypes, kACMEProviders,
};
static_assert(std::size(kSets) == static_cast<size_t>(SetId::kCount), "one entry per SetId");

}  // namespace

const re2::RE2& Pattern(PatternId id) {
  // The conversion turns a negative id into a very large number, so the single comparison below
  // refuses values on both sides of the range. kCount is refused too, being equal to the table
  // size.
  const auto i = static_cast<size_t>(id);
  if (i >= std::size(kPatternDefs)) throw std::out_of_range("pattern id");
  return Compiled(i);
}

// Reads the table without compiling anything. The id must be below kCount, as it is used directly
// as an index.
std::string_view PatternText(PatternId id) { return kPatternDefs[static_cast<size_t>(id)].text; }

// Uses a partial match because the anchors belong to the patterns. kEximSize has none and finds "
// S=1234" in the middle of a line, while kUsername has both "^" and "$" and so must cover the
// whole text.
bool Matches(PatternId id, std::string_view text) {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), Pattern(id));
}

// Moves the cost of compiling, and the abort on a bad pattern, to the moment of this call.
// Patterns already in use are skipped by their once flag, so it may run late or more than once.
void InitPatterns() {
  for (size_t i = 0; i < std::size(kPatternDefs); ++i) (void)Compiled(i);
}

std::span<const std::string_view> SetMembers(SetId id) { return kSets[static_cast<size_t>(id)]; }

// A linear scan, as the largest set has five members. Length and bytes must both agree, so no
// trimming or case folding takes place.
bool InSet(SetId id, std::string_view text) {
  for (std::string_view m : SetMembers(id)) {
    if (m == text) return true;
  }
  return false;
}

}  // namespace zorvik::da
