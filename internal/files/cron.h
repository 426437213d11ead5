// An account's cron jobs: DirectAdmin's crontab.conf (numbered job lines and
// environment lines) and the system crontab installed from it with
// `crontab -u USER -`. Builders validate, read what they need and return a
// change set that installs the crontab first and then rewrites
// crontab.conf (files last), so a crontab the tool refuses leaves the data
// file as it was.
#ifndef ZORVIK_INTERNAL_FILES_CRON_H_
#define ZORVIK_INTERNAL_FILES_CRON_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"
#include "internal/da/root.h"

namespace zorvik::da {
struct Account;
}

namespace zorvik::files {

// One scheduled job. JSON keys: id, minute, hour, day, month, weekday,
// command.
struct CronJob {
  int64_t ID = 0;
  std::string Minute, Hour, Day, Month, Weekday, Command;

  // Only what Debian's crontab installs, checked field by field (each
  // trimmed): lists of "*", numbers, ranges and (month, weekday) the names
  // jan-dec and sun-sat in either case, a step (a number from 1) only on "*"
  // or a range. Errors, first failing field first: "invalid <field> %q",
  // "<field> value N out of range" (minute 0-59, hour 0-23, day 1-31, month
  // 1-12, weekday 0-7; steps up to the field's largest number), "command is
  // required and must be a single line" (empty, CR or LF, over 4000 bytes
  // after trimming), "command may not contain control characters" (NUL and
  // every other byte below 0x20 but tab, and DEL).
  Result<void> Validate() const;
  // The five fields joined by single blanks.
  std::string schedule() const;
};
void to_json(nlohmann::ordered_json& j, const CronJob& job);

// An account's whole cron state.
struct Crontab {
  da::KV Env;                 // environment lines; always holds MAILTO
  std::vector<CronJob> Jobs;  // ascending id after loading
  // Numbered entries that are no job (a short line): written back to
  // crontab.conf as they were read, never installed.
  std::vector<std::pair<std::string, std::string>> Kept;

  // crontab.conf: the environment lines in stored order, the jobs ("id=" the
  // schedule, a blank and the trimmed command), then the kept entries.
  // Fails when a line would hold CR, LF or NUL.
  Result<std::string> Bytes() const;
  // The installed text: the "#direct_crons enabled..." header, the
  // environment (MAILTO in double quotes), one line per job.
  std::string CrontabText() const;
  // One above the highest id of a job or kept entry; 1 when there is none.
  int64_t nextID() const;
  std::map<std::string, std::string> EnvMap() const;
};

// A job value of crontab.conf (schedule and command), without id. Error:
// "short cron line".
Result<CronJob> parseCronLine(std::string_view value);

// The account's crontab.conf ("invalid username %q"; read errors other than
// a missing file).
Result<Crontab> LoadCrontab(const da::Root& root, std::string_view user);

// The change set that installs `tab` with `crontab_bin` and rewrites
// crontab.conf (mode 0600, owner ownerOfDataFiles). Errors: "cron is not
// enabled for this account"; the first job's Validate error; "MAILTO must be
// an email address or empty".
Result<da::ChangeSet> SaveCrontab(const da::Root& root, const da::Account& account,
                                  const Crontab& tab, std::string_view crontab_bin);

// The writes: each loads the crontab afresh and ends in SaveCrontab. The
// new job's fields are stored trimmed; its body id is ignored.
struct AddedJob {
  da::ChangeSet set;
  CronJob job;  // with its new id
};
Result<AddedJob> AddCronJob(const da::Root& root, const da::Account& account,
                            std::string_view crontab_bin, CronJob job);
// kNotFound when no job has the id.
Result<da::ChangeSet> UpdateCronJob(const da::Root& root, const da::Account& account,
                                    std::string_view crontab_bin, int64_t id, CronJob job);
// kNotFound when none of the ids is a job.
Result<da::ChangeSet> DeleteCronJobs(const da::Root& root, const da::Account& account,
                                     const std::vector<int64_t>& ids, std::string_view crontab_bin);
Result<da::ChangeSet> SetCronMailto(const da::Root& root, const da::Account& account,
                                    std::string_view address, std::string_view crontab_bin);

// The account's installed crontab (`crontab -u USER -l`, 30 seconds), every
// line ending in a line feed; "" when the tool says "no crontab". Errors:
// "invalid username"; the run's error.
Result<std::string> ReadCrontabInstalled(std::string_view crontab_bin, std::string_view user);

// Whether two crontab texts install the same thing: compared without blank
// lines, comment lines, surrounding white space of each line and the double
// quotes around MAILTO's value.
bool cronInSync(std::string_view installed, std::string_view rendered);

}  // namespace zorvik::files

#endif  // ZORVIK_INTERNAL_FILES_CRON_H_
