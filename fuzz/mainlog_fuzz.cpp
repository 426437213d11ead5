// exim main-log text: the parser never crashes and keeps its record
// invariants, and each hand scanner of a line pattern finds exactly what the
// pattern's regular expression finds. The expressions run in RE2's Latin-1
// mode: byte semantics, since a log line need not be UTF-8.
//
// Input: log text; the scanners are also run on each of its lines and on the
// whole input.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/mail/mainlog.h"

namespace {

namespace ml = zorvik::mail;
namespace mi = zorvik::mail::internal;
using Scanner = std::optional<std::string_view> (*)(std::string_view);

// Folds ASCII letters only and compares the rest byte by byte, independent of locale: "Bob" equals
// "bOB" because 'B' (66) + 32 is 'b' (98), while '[' and '{', also 32 apart, stay different.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// The RE2 object is deliberately never freed, so the reference stays valid for the whole process.
// Call it only to initialise statics, as CheckScanners does; a call per input would leak and
// recompile each time.
const RE2& Compile(const char* pattern) {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingLatin1);
  opt.set_log_errors(false);
  return *new RE2(pattern, opt);
}

// Ties a hand scanner to its expression. The pattern needs at least one capture group, since
// PartialMatch is asked for one and returns false when there is none.
struct Pair {
  const char* name;
  Scanner scan;
  const RE2* re;
};

void CheckScanners(std::string_view text) {
  static const Pair pairs[] = {
      {"subject", mi::SubjectField, &Compile(mi::kSubjectPattern)},
      {"size", mi::SizeField, &Compile(mi::kSizePattern)},
      {"host", mi::HostField, &Compile(mi::kHostPattern)},
      {"for", mi::ForList, &Compile(mi::kForPattern)},
      {"bracketed", mi::BracketedAddr, &Compile(mi::kBracketedPattern)},
      {"reject sender", mi::RejectSender, &Compile(mi::kRejectSenderPattern)},
      {"reject rcpt", mi::RejectRcpt, &Compile(mi::kRejectRcptPattern)},
  };
  static const RE2& id = Compile(mi::kMessageIDPattern);
  re2::StringPiece in(text.data(), text.size());
  for (const Pair& p : pairs) {
    re2::StringPiece group;
    bool want = RE2::PartialMatch(in, *p.re, &group);
    std::optional<std::string_view> got = p.scan(text);
    // Must come before the group comparison: once it passes, a regex match implies that got holds
    // a value to dereference.
    FUZZ_CHECK(want == got.has_value(), "%s: regex %d, scanner %d", p.name, int(want),
               int(got.has_value()));
    if (want) {
      // Compares positions, not just text, so the same word found elsewhere in the line still
      // fails. The scanner must therefore return a view into its argument, not into a copy.
      FUZZ_CHECK(group.data() == got->data() && group.size() == got->size(),
                 "%s: regex group at %td+%zu, scanner at %td+%zu", p.name,
                 group.data() - text.data(), group.size(), got->data() - text.data(), got->size());
    }
  }
  FUZZ_CHECK(RE2::FullMatch(in, id) == mi::IsMessageID(text), "message id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckScanners(text);
  // The bound is <= so that the empty line after a final line feed is scanned too: "a\n" gives "a"
  // at 0, then "" at 2, where no line feed is found and the loop ends.
  for (size_t p = 0; p <= text.size();) {
    size_t nl = text.find('\n', p);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    CheckScanners(text.substr(p, end - p));
    if (nl == std::string_view::npos) break;
    p = nl + 1;
  }

  auto log = ml::ParseMailLog(text);
  const auto& all = log->messages();
  for (size_t i = 0; i < all.size(); ++i) {
    const ml::MailMessage m = log->Message(*all[i]);
    FUZZ_CHECK(!m.events.empty(), "a record without events");
    // Equal times are allowed; only a record later than the one before it fails.
    FUZZ_CHECK(i == 0 || all[i - 1]->time >= m.time, "not newest first");
    for (size_t a = 0; a < m.to.size(); ++a) {
      FUZZ_CHECK(!m.to[a].empty(), "an empty recipient");
      for (size_t b = a + 1; b < m.to.size(); ++b) {
        FUZZ_CHECK(!EqualFold(m.to[a], m.to[b]), "recipients equal ignoring case");
      }
    }
    FUZZ_CHECK(m.status == ml::StatusOfEvents(m.events), "status and events disagree");
    FUZZ_CHECK(m.Matches(m.id), "a record does not match its own id");
  }
  return 0;
}
