// ClamAV scans of account homes: finding the scanner, its command line, the
// folder a scan may cover, reading the scanner's report, and the script that
// quarantines or deletes what a report found. Plain functions; the routes
// and the per-account scan history are in routes_clamav.h.
//
// Every scan target is passed to the scanner as `<home>/./<rest>`. A name
// can hold no "/", so in the scanner's output a line that begins with
// `<home>/./` can only be the start of a report line: names holding ": ",
// " -> " or line feeds cannot invent, hide or redirect a finding.
#ifndef ZORVIK_INTERNAL_ADMIN_CLAMAV_H_
#define ZORVIK_INTERNAL_ADMIN_CLAMAV_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace zorvik::admin {

// One infected file of a report.
struct ClamInfection {
  std::string Path;  // absolute, as below the home
  std::string Signature;
  bool operator==(const ClamInfection&) const = default;
};

// The scanner executables; either may be empty.
struct ClamBins {
  std::string clamdscan;
  std::string clamscan;
};

// Each one from its setting when that is not empty (used unchecked), else
// the first of `dirs` holding something of its name.
ClamBins ClamBinariesIn(std::string_view clamdscan_setting, std::string_view clamscan_setting,
                        const std::vector<std::string>& dirs);
// From the clamdscan_bin and clamscan_bin settings, else /usr/bin,
// /usr/local/bin and /usr/local/sbin.
ClamBins ClamBinaries();

// The scanner's full command (its path first) and the engine's name.
struct ClamCommand {
  std::vector<std::string> args;
  std::string engine;  // "clamdscan" or "clamscan"
};
inline constexpr std::string_view kClamNotInstalled =
    "ClamAV is not installed (clamdscan / clamscan not found)";
// clamdscan preferred; fails with kClamNotInstalled when neither exists.
Result<ClamCommand> ClamScanArgsWith(const ClamBins& bins, const std::vector<std::string>& targets);
Result<ClamCommand> ClamScanArgs(const std::vector<std::string>& targets);

// "folder outside your home directory".
inline constexpr std::string_view kClamOutsideHome = "folder outside your home directory";
// The absolute folder a request asks for, confined to `home`: blank, "/" and
// "~" are the home itself; an absolute path, a ".." element or a control
// character is refused with the message asking for a folder inside the home
// (its example names `example_domain`); a result outside the home, or one
// reached through a symbolic link below the home, with kClamOutsideHome.
Result<std::string> ScanPath(std::string_view home, std::string_view requested,
                             std::string_view example_domain);

// What the scanner is given for `folder` (from ScanPath): the home's own
// entries in name order, without the quarantine folder and symbolic links
// (the home itself when it cannot be listed), or the folder alone; each as
// `<home>/./<rest>`.
std::vector<std::string> ScanTargets(std::string_view home, std::string_view folder);

// The infected files of a scan's output, in output order, each path once
// (its first signature), nothing inside the quarantine folder. A finding
// starts at a line beginning `<home>/./`, owns the lines up to the next such
// line and ends at its last line ending " FOUND"; the path is the text before
// the last ": ", the signature the text after it. Reading stops at a line
// over 4 MiB. Fed in pieces of any size; memory stays bounded by the longest
// line and the findings.
class ClamOutputParser {
 public:
  explicit ClamOutputParser(std::string_view home);
  // Pieces of any size; a size hint (the whole text's) lets the findings be
  // reserved at once.
  void Feed(std::string_view chunk);
  void Reserve(size_t total_bytes);
  std::vector<ClamInfection> Finish();

 private:
  // `in_chunk`: the line lies in the piece being fed (its bytes stay valid
  // until the end of Feed), else in line_.
  void Line(std::string_view line, bool in_chunk);
  void Own();
  void Close();
  std::string_view Block() const { return owned_ ? std::string_view(block_) : view_; }

  std::string prefix_;
  std::string line_;  // the unfinished line
  // The open finding's lines, up to kMaxBlock bytes: a view into the piece
  // being fed while they lie in it, else a copy.
  std::string_view view_;
  std::string block_;
  bool owned_ = false;
  bool open_ = false;
  bool full_ = false;
  size_t found_len_ = std::string::npos;  // the block up to its last FOUND line
  bool stopped_ = false;
  std::vector<ClamInfection> out_;
  std::vector<uint64_t> hashes_;  // of out_'s paths, for the final de-duplication
};
std::vector<ClamInfection> ParseClamOutput(std::string_view text, std::string_view home);

// A scan job's log file read through once.
struct ClamLog {
  bool exists = false;
  std::vector<ClamInfection> found;  // a read failure reads as empty text
  bool footer = false;  // ends with the runner's "# finished <time> exit=N" line
  int exit_code = 0;    // N of the footer
};
ClamLog ReadClamLog(const std::string& path, std::string_view home);

// The footer the job runner ends a log with, "# finished <time> exit=N", as
// the text's last line: true and N in *exit_code when present.
bool ClamLogFooter(std::string_view tail, int* exit_code);

// The quarantine folder of an account, never scanned.
std::string QuarantineRoot(std::string_view home);
// The folder of one action at `unix_seconds` (UTC stamp YYYYMMDDTHHMMSS).
std::string QuarantineFolder(std::string_view home, int64_t unix_seconds);

// The shell script run as the account for an action; its parameters are the
// action ("quarantine" or "delete"), the action's quarantine folder and the
// file paths. It prints "gone: P", "deleted: P" or "quarantined: P -> D" per
// file that it handled.
extern const std::string_view kQuarantineScript;

// The marks an action's output gives the requested paths: a path is marked
// only by a whole line of exactly its own text ("quarantined: P -> D" with
// D its destination in `folder`, "deleted: P", "gone: P"); the last such
// line of a path counts.
std::map<std::string, std::string> ActionMarks(std::string_view output, std::string_view home,
                                               std::string_view folder,
                                               const std::vector<std::string>& paths);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_CLAMAV_H_
