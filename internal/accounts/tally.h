// The HTTP tally check: DirectAdmin's nightly bandwidth tally runs
// (bandwidth.tally of each account) set against the web server's own
// per-domain byte logs, one row per account and rotation. It only reads.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_TALLY_H_
#define ZORVIK_INTERNAL_ACCOUNTS_TALLY_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::accounts {

// Where the web server writes its per-domain byte logs,
// <dir>/<domain>.bytes.<k>.
inline constexpr std::string_view kHTTPByteLogDir = "/var/log/httpd/domains";

// Longest byte-log line (without its line feed) the reader accepts; a line of
// this many bytes or more ends the read with an error.
inline constexpr size_t kMaxByteLogLine = 1024 * 1024;

// One tally run of an account, as DirectAdmin recorded it. Figures in bytes.
struct TallyRun {
  std::chrono::system_clock::time_point Time;  // `time` (Unix seconds)
  int64_t Total = 0;                           // the text before the first "="
  int64_t HTTP = 0;                            // http_bw_total
  int64_t HTTPUL = 0;                          // http_ul_total
  int64_t FTP = 0;                             // ftp_bw_total
  int64_t DA = 0;                              // da_bw_total

  bool operator==(const TallyRun&) const = default;
};

// One comparison of one account and one rotation.
struct TallyHTTPRow {
  std::string User;
  // k: the byte logs .bytes.<k>, compared with the k-th run from the end.
  int64_t Rotation = 0;
  std::chrono::system_clock::time_point RunTime;
  // The byte logs read, as full paths, in the order of the account's domains.
  std::vector<std::string> Files;
  int64_t HTTP = 0;      // both columns of every good line
  int64_t HTTPUL = 0;    // the second column
  int64_t DAHTTP = 0;    // the run's http_bw_total
  int64_t DAHTTPUL = 0;  // the run's http_ul_total
  int64_t Bad = 0;       // bad lines over the byte logs read
  // The account has at least one domain and no byte log of this rotation was
  // found: nothing to compare.
  bool NoLogs = false;
  // True when NoLogs; otherwise exactly when HTTP == DAHTTP and
  // HTTPUL == DAHTTPUL (no tolerance).
  bool Match = false;
};

// The sums over one byte log.
struct ByteLogSums {
  int64_t HTTP = 0;  // the first column of every good line
  int64_t UL = 0;    // the second column
  int64_t Bad = 0;   // lines that are not two non-negative integers

  bool operator==(const ByteLogSums&) const = default;
};

// For each account, in the order given, every rotation k from 1 (the latest
// run) up to max(runs, 1) and no further than the account's runs: the run's
// figures against the sum of <byte_log_dir>/<domain>.bytes.<k> over the
// account's domains (domains.list order; a missing byte log is skipped). The
// rows come sorted by account (byte order), then rotation, the order among
// equal accounts kept.
//
// A missing bandwidth.tally means no runs and a missing domains.list no
// domains. Errors, which end the check with no rows: "invalid username %q"
// for a name that fails ValidUsername; any read error of bandwidth.tally,
// domains.list or a byte log other than the file's absence.
//
// `byte_log_dir` is the web server's fixed directory; tests pass their own.
Result<std::vector<TallyHTTPRow>> TallyHTTPCheck(const da::Root& root,
                                                 const std::vector<std::string>& users,
                                                 int64_t runs,
                                                 std::string_view byte_log_dir = kHTTPByteLogDir);

// The tally runs of a bandwidth.tally file in file order (the last is the
// latest). The file is read whole and split at line feeds; a line counts when
// the text after its first "=" begins with "type=tally&" and decodes as a
// record; every other line is skipped. The only error is that of reading the
// file (a missing file included: IsNotExist tells it).
Result<std::vector<TallyRun>> TallyRuns(const std::string& path);

// Streams a byte log line by line (a carriage return before the line feed
// dropped): a line of exactly two white-space separated fields, each a
// non-negative base-10 64-bit integer, adds them to the sums; any other line,
// an empty one included, counts as bad. The open error is returned unchanged
// (IsNotExist tells a missing file). A read error, a line of kMaxByteLogLine
// bytes or more included, is returned with the sums of the lines before it in
// `so_far`.
Result<ByteLogSums> HTTPBytes(const std::string& path, ByteLogSums* so_far = nullptr);

// A figure of a tally record in whole bytes: the trimmed text as a 64-bit
// float plus 0.5, truncated toward zero (1234.5 gives 1235, 1234.4 gives
// 1234); 0 when the text is not a number or the value is out of range.
int64_t parseFloatBytes(std::string_view s);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_TALLY_H_
