/*
 * Runs the processor, the queue and the handlers together on a temporary DirectAdmin tree. The
 * fixture writes accounts, a zone and small shell scripts that take the place of rndc and
 * setquota. Most tests write the queue file themselves, call RunOnce and compare the outcomes with
 * the logs and files on disk; one starts the loop on its own thread. The DNS test also runs
 * /usr/bin/named-checkzone, which must be installed.
 */
#include "internal/tasks/processor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "internal/base/log.h"
#include "internal/da/paths.h"
#include "internal/da/tickets.h"
#include "testing/exec.h"
#include "testing/tempdir.h"

namespace zorvik::tasks {
namespace {

using testing::ReadFileOrEmpty;

// The serial 2020010105 and the www record matter to the DNS test: the first has to change, and
// the second is added again to get a duplicate.
constexpr char kZone[] =
    "$TTL 3600\n"
    "@\tIN\tSOA\tns1.bob.test.\thostmaster.bob.test. (\n"
    "\t\t2020010105 ; serial\n"
    "\t\t3600 600 1209600 300 )\n"
    "@\t3600\tIN\tNS\tns1.bob.test.\n"
    "ns1\t3600\tIN\tA\t192.0.2.1\n"
    "www\t3600\tIN\tA\t192.0.2.10\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

// A tree with bob (quota unlimited, 200000 inodes) and the reseller resel, a
// zone bob.test registered in named.conf, and rndc and setquota scripts that
// record their arguments (setquota sleeps while the file "slow" exists, after
// creating "started").
class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path settings are shared by the whole process, so they are reset before and after each
    // test to keep one test's paths out of the next.
    da::ResetPathSettingsForTesting();
    dir_.WriteFile("da/data/users/bob/user.conf",
                   "username=bob\nusertype=user\ncreator=resel\nquota=unlimited\ninode=200000\n",
                   0600);
    // The name and the reseller type are used by the notify test, where bob counts as this
    // account's user through his creator field.
    dir_.WriteFile("da/data/users/resel/user.conf",
                   "username=resel\nusertype=reseller\nname=Res One\ncreator=admin\nquota=2.5\n",
                   0600);
    zone_ = dir_.WriteFile("named/bob.test.db", kZone, 0640);
    dir_.WriteFile("named.conf", "zone \"bob.test\" { type master; file \"" + zone_ + "\"; };\n");
    da::SetPathSetting("named_conf", dir_.Path("named.conf"));
    da::SetPathSetting("zone_owner", "0:0");
    // Each call appends one line with its arguments, so the log shows both how often and with what
    // rndc was called.
    da::SetPathSetting(
        "rndc_bin",
        dir_.WriteFile("rndc", "#!/bin/sh\necho \"$@\" >> " + dir_.Path("rndc.log") + "\n", 0755));
    setquota_ = dir_.WriteFile("setquota",
                               "#!/bin/sh\necho \"$@\" >> " + dir_.Path("setquota.log") +
                                   "\ntouch " + dir_.Path("started") + "\nwhile [ -e " +
                                   dir_.Path("slow") + " ]; do sleep 0.05; done\n",
                               0755);
    audit_ = std::make_shared<MemoryLogSink>();
    // Comes last because the processor copies setquota_ and audit_ as they stand at this moment.
    MakeProcessor();
  }
  // A processor on the tree with `interval` between the passes of Run.
  void MakeProcessor(std::chrono::milliseconds interval = {}) {
    Env env;
    env.Root = da::Root::Open(dir_.Path("da"));
    env.NamedDir = dir_.Path("named");
    env.SetquotaBin = setquota_;
    // The general log goes to a default Logger, while the audit log is kept in memory as JSON so
    // that a test can parse it.
    p_ = std::make_unique<Processor>(tasks::Queue(dir_.Path("state")), env, dir_.Path("backups"),
                                     Logger(), Logger(audit_, LogFormat::kJSON), interval);
  }
  void TearDown() override {
    da::ResetPathSettingsForTesting();
  }

  // Bypasses Enqueue and Append, so a test can queue kinds without a handler and malformed fields.
  void WriteQueue(const std::string& lines) { dir_.WriteFile("state/task.queue", lines, 0600); }
  std::string File(const std::string& rel) { return ReadFileOrEmpty(dir_.Path(rel)); }
  // With 0 there is no limit on the number of outcomes, and they come newest first.
  std::vector<Outcome> Logged() { return p_->queue().Recent(0); }

  testing::TempDir dir_;
  std::string zone_, setquota_;
  std::shared_ptr<MemoryLogSink> audit_;
  std::unique_ptr<Processor> p_;
};

// Covers both steps of lookup. The value "anything" has no entry of its own and falls back to dns,
// whereas rewrite has no entry without a value, so both an unknown and an empty value are refused.
TEST(Lookup, MatchesActionSlashValueThenAction) {
  struct Case {
    da::Task task;
    std::string err;  // "" when handled
  } cases[] = {
      {da::NewTask("dns", "anything"), ""},
      {da::NewTask("dns", ""), ""},
      {da::NewTask("rewrite", "named"), ""},
      {da::NewTask("notify", "users"), ""},
      {da::NewTask("rewrite", "letsencrypt"),
       "rewrite/letsencrypt: not handled by ZorvikPanel's task processor yet"},
      {da::NewTask("rewrite", ""), "rewrite: not handled by ZorvikPanel's task processor yet"},
  };
  for (const Case& c : cases) {
    auto r = Check(c.task);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.task.Encode();
    } else {
      ASSERT_FALSE(r) << c.task.Encode();
      EXPECT_EQ(r.error().message(), c.err);
      // The wrapped error still has to be recognisable by its identity and not just by its text.
      EXPECT_TRUE(r.error().Is(kNotHandled));
    }
  }
  auto kinds = Supported();
  // Goes up with every kind added to the table, so a new handler needs a new count here.
  ASSERT_EQ(kinds.size(), 6u);
  EXPECT_EQ(kinds["dns"], "add / delete records, delete a zone");
}

// The first two cases reach 0 by different ways, the flag and the negative value. 2.5 times 1024
// is 2560, and a factor of 1 leaves the inode count unchanged.
TEST(QuotaArg, UnlimitedAndFractions) {
  EXPECT_EQ(quotaArg(da::Limit{true, 0}, 1024), "0");
  EXPECT_EQ(quotaArg(da::Limit{false, -1}, 1024), "0");
  EXPECT_EQ(quotaArg(da::Limit{false, 2.5}, 1024), "2560");
  EXPECT_EQ(quotaArg(da::Limit{false, 200000}, 1), "200000");
}

// Shows that a refused task neither stops the batch nor hides the results of its neighbours.
TEST_F(ProcessorTest, BatchWithAFailingMiddleTask) {
  WriteQueue(
      "action=rewrite&user=bob&value=quota\n"
      "action=rewrite&value=httpd\n"
      "action=cache&value=safemode\n");
  auto outcomes = p_->RunOnce(platform::CancelToken());
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].OK) << outcomes[0].Error;
  // The outcome holds the full command line including the program's path, while the script's own
  // log below holds the arguments alone. The zeros stand for bob's unlimited quota.
  EXPECT_EQ(outcomes[0].Commands,
            std::vector<std::string>{setquota_ + " -u bob 0 0 200000 200000 -a"});
  EXPECT_EQ(File("setquota.log"), "-u bob 0 0 200000 200000 -a\n");
  EXPECT_FALSE(outcomes[1].OK);
  EXPECT_EQ(outcomes[1].Error, "rewrite/httpd: not handled by ZorvikPanel's task processor yet");
  // An empty change set is ok without an apply: no backup directory.
  EXPECT_TRUE(outcomes[2].OK);
  EXPECT_EQ(outcomes[2].Note, "the PHP safe-mode cache is not used by PHP 5.4+; nothing to do");
  EXPECT_TRUE(outcomes[2].Backup.empty());

  Status st = p_->status();
  // A failed task counts as processed too, so Failed is a part of Processed and not added to it.
  EXPECT_EQ(st.Processed, 3);
  EXPECT_EQ(st.Failed, 1);
  EXPECT_NE(st.LastRun, kZeroTime);
  // The log gets all three outcomes, the failed list just the one that can be retried.
  EXPECT_EQ(Logged().size(), 3u);
  ASSERT_EQ(p_->queue().Failed().size(), 1u);
  EXPECT_EQ(p_->queue().Failed()[0].Task, "action=rewrite&value=httpd");
  // The batch is gone; the audit has one "task" record per run, fields in order.
  EXPECT_TRUE(p_->queue().leftovers().empty());
  auto lines = audit_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  // Records follow the order of execution, so index 1 is the refused task.
  auto rec = nlohmann::ordered_json::parse(lines[1]);
  EXPECT_EQ(rec["msg"], "task");
  EXPECT_EQ(rec["task"], "action=rewrite&value=httpd");
  EXPECT_EQ(rec["ok"], false);
}

// Each line is stopped by its handler's own checks. The first has no do field either, so its
// message also shows that the domain is checked before the operation.
TEST_F(ProcessorTest, HandlerErrorsAreOutcomes) {
  WriteQueue(
      "action=dns&domain=..bad\n"
      "action=dns&do=move&domain=bob.test\n"
      "action=rewrite&value=named\n"
      "action=rewrite&value=quota&user=Bad!\n"
      "action=cache&value=showallusers&user=Bad!\n");
  auto outcomes = p_->RunOnce(platform::CancelToken());
  std::vector<std::string> errors;
  for (const auto& o : outcomes) errors.push_back(o.Error);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "invalid domain \"..bad\"",
                        "dns: unknown do=\"move\"",
                        "rewrite named needs a domain",
                        "rewrite quota needs a user",
                        "invalid user \"Bad!\"",
                    }));
}

TEST_F(ProcessorTest, DNSTasksEditTheZone) {
  // Four cases in turn: a new record with an unreadable ttl, a record the zone already has, a
  // deletion that matches nothing, and a bare serial change.
  WriteQueue(
      "action=dns&do=add&domain=bob.test&name=ftp&ttl=abc&type=A&value=192.0.2.30\n"
      "action=dns&do=add&domain=bob.test&name=www&type=A&value=192.0.2.10\n"
      "action=dns&do=delete&domain=bob.test&name=nope&type=A&value=192.0.2.99\n"
      "action=rewrite&domain=bob.test&value=named\n");
  auto outcomes = p_->RunOnce(platform::CancelToken());
  ASSERT_EQ(outcomes.size(), 4u);
  for (const auto& o : outcomes) EXPECT_TRUE(o.OK) << o.Task << ": " << o.Error;
  EXPECT_EQ(outcomes[1].Note, "record already present");
  EXPECT_EQ(outcomes[2].Note, "no matching record");
  EXPECT_EQ(outcomes[0].Written, std::vector<std::string>{zone_});
  // A backup directory appears because this task changed a file; the tasks with an empty change
  // set have none.
  EXPECT_FALSE(outcomes[0].Backup.empty());
  std::string zone = File("named/bob.test.db");
  EXPECT_NE(zone.find("192.0.2.30"), std::string::npos);
  // The old serial must be gone, as secondary servers fetch a zone again only when its serial
  // grows.
  EXPECT_EQ(zone.find("2020010105"), std::string::npos) << zone;
  // Four tasks give two reloads: the add and the rewrite. The two without changes are not applied,
  // so they run no command.
  EXPECT_EQ(File("rndc.log"), "reload bob.test\nreload bob.test\n");
  // An outside check that the edited file is still a zone BIND would load; -k fail turns bad host
  // names into errors.
  auto check = testing::Exec({"/usr/bin/named-checkzone", "-q", "-k", "fail", "bob.test", zone_});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err << zone;
}

// Every file below `dir` whose content holds `text`.
std::vector<std::string> FilesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> out;
  // With the error code a directory that cannot be opened gives an empty result and no exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file() && ReadFileOrEmpty(e.path()).find(text) != std::string::npos) {
      out.push_back(e.path());
    }
  }
  return out;
}

// Two users with different creators and two resellers, one of them without users, give each sender
// a different set of recipients.
TEST_F(ProcessorTest, NotifyDeliversIntoTheTicketStore) {
  dir_.WriteFile("da/data/users/alice/user.conf",
                 "username=alice\nusertype=user\ncreator=admin\n", 0600);
  dir_.WriteFile("da/data/users/solo/user.conf",
                 "username=solo\nusertype=reseller\ncreator=admin\n", 0600);
  da::Root root = da::Root::Open(dir_.Path("da"));
  // Queue lines are URL-encoded: %0A is the line feed looked for below, the plus sign is a space,
  // and %20 makes a subject that is blank but present.
  WriteQueue(
      "action=notify&value=users&users=all&subject=Hi&message=line1%0Aline2\n"
      "action=notify&value=users&users=all&requestedby=resel&subject=From+res&message=M\n"
      "action=notify&value=users&users=all&requestedby=solo&subject=S&message=M\n"
      "action=notify&value=users&users=all&subject=%20&message=M\n");
  auto outcomes = p_->RunOnce(platform::CancelToken());
  ASSERT_EQ(outcomes.size(), 4u);
  // Without requestedby: diradmin as "Message System", every creator's users.
  EXPECT_TRUE(outcomes[0].OK) << outcomes[0].Error;
  // Although users=all is asked for, the resellers resel and solo are not among the recipients.
  EXPECT_EQ(outcomes[0].Note, "2 recipient(s): alice, bob");
  EXPECT_FALSE(outcomes[0].Written.empty());
  // A reseller reaches only its own users, under its account's name.
  EXPECT_TRUE(outcomes[1].OK) << outcomes[1].Error;
  EXPECT_EQ(outcomes[1].Note, "1 recipient(s): bob");
  EXPECT_FALSE(FilesHolding(dir_.Path("da/data/tickets"), "Res One").empty());
  EXPECT_FALSE(FilesHolding(dir_.Path("da/data/tickets"), "Message System").empty());
  // The encoded line feed has to arrive in the stored message as a real one.
  EXPECT_FALSE(FilesHolding(dir_.Path("da/data/tickets"), "line1\nline2").empty());
  // No recipients: done, nothing written.
  EXPECT_TRUE(outcomes[2].OK);
  EXPECT_EQ(outcomes[2].Note, "no recipients");
  EXPECT_TRUE(outcomes[2].Written.empty());
  // A delivery error keeps the note.
  EXPECT_FALSE(outcomes[3].OK);
  EXPECT_EQ(outcomes[3].Error, "subject is required");
  EXPECT_EQ(outcomes[3].Note, "2 recipient(s): alice, bob");

  // Bob was reached by the first two messages and alice by the first alone; the failed fourth must
  // not have added to either count.
  EXPECT_EQ(*da::UnreadCount(root, "bob"), 2);
  EXPECT_EQ(*da::UnreadCount(root, "alice"), 1);
}

TEST_F(ProcessorTest, StopBetweenTasksKeepsOnlyUnfinishedWork) {
  // While this file exists the setquota script does not return, which holds the second task open
  // for the cancellation.
  dir_.WriteFile("slow", "");
  WriteQueue(
      "action=cache&value=safemode\n"
      "action=rewrite&user=bob&value=quota\n"
      "action=cache&value=safemode&user=last\n");
  platform::CancelToken ctx = platform::CancelToken::Make();
  std::thread stopper([&] {
    // Waits for the script's own sign that it is running. Cancelling earlier could stop the pass
    // before the second task began and change the number of outcomes.
    while (access(dir_.Path("started").c_str(), F_OK) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ctx.Cancel();
  });
  auto outcomes = p_->RunOnce(ctx);
  stopper.join();
  // The task under way is recorded (its command stopped with the context);
  // the last one never started and waits in the batch.
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].OK);
  // Fails because the cancelled token also ends the command, so the apply returns an error.
  EXPECT_FALSE(outcomes[1].OK);
  auto left = p_->queue().leftovers();
  ASSERT_EQ(left.size(), 1u);
  // The batch was rewritten after the second task. Its fields now stand in key order, user before
  // value, unlike in the queue line written above.
  EXPECT_EQ(ReadFileOrEmpty(left[0]), "action=cache&user=last&value=safemode\n");

  unlink(dir_.Path("slow").c_str());
  // A fresh token is needed, since the first stays cancelled. The left-over batch is claimed
  // without anything new in the queue.
  auto rest = p_->RunOnce(platform::CancelToken());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].Task, "action=cache&user=last&value=safemode");
  // Two outcomes from the first pass and one from the second: no task was run twice.
  EXPECT_EQ(Logged().size(), 3u);
  EXPECT_TRUE(p_->queue().leftovers().empty());
}

TEST_F(ProcessorTest, HundredBatchesPerPass) {
  for (int i = 0; i < 150; ++i) {
    // The suffixes 1000 to 1149 all have four digits, so sorting them as text gives the order of
    // the numbers.
    dir_.WriteFile("state/task.queue.processing." + std::to_string(1000 + i),
                   "action=cache&value=safemode\n", 0600);
  }
  EXPECT_EQ(p_->RunOnce(platform::CancelToken()).size(), 100u);
  auto left = p_->queue().leftovers();
  ASSERT_EQ(left.size(), 50u);
  // The first pass took 1000 to 1099, oldest first, which leaves 1100 at the front.
  EXPECT_EQ(left[0], dir_.Path("state/task.queue.processing.1100"));
  EXPECT_EQ(p_->RunOnce(platform::CancelToken()).size(), 50u);
}

TEST_F(ProcessorTest, ClaimErrorIsKeptAsLastError) {
  // A batch that cannot be read stops the pass and every later one.
  dir_.MkdirAll("state/task.queue.processing.1");
  EXPECT_TRUE(p_->RunOnce(platform::CancelToken()).empty());
  Status st = p_->status();
  EXPECT_FALSE(st.LastError.empty());
  // The pass returned at the failed claim, before the point where LastRun is set.
  EXPECT_EQ(st.LastRun, kZeroTime);
}

TEST_F(ProcessorTest, EnqueueWakesTheLoop) {
  // With an hour between passes, the interval itself cannot be what gets the task done within the
  // second allowed below.
  MakeProcessor(std::chrono::hours(1));
  platform::CancelToken ctx = platform::CancelToken::Make();
  std::thread loop([&] { p_->Run(ctx); });
  while (!p_->status().Running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(p_->Enqueue({da::NewTask("cache", "safemode")}));
  // The limit of five seconds makes a lost wake-up a failed test and not an endless wait.
  while (Logged().empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The cancellation has to wake the sleeping loop as well; otherwise the join would wait for the
  // rest of the hour.
  ctx.Cancel();
  loop.join();
  EXPECT_FALSE(p_->status().Running);
  EXPECT_EQ(Logged().size(), 1u);
}

TEST_F(ProcessorTest, CheckerRefusesAChangeSetWithAnotherKind) {
  da::SetTaskChecker([this](const da::Task& t) { return p_->Check(t); });
  da::ChangeSet set;
  set.Title = "t";
  da::FileChange f;
  f.Path = dir_.Path("written");
  f.Data = "x";
  set.Files.push_back(f);
  set.Tasks.push_back(da::NewTask("rewrite", "httpd", {"user", "bob"}));
  auto out = da::Apply(da::Root::Open(dir_.Path("da")), platform::CancelToken(), set, "");
  // The checker is process-wide and captures this fixture, so it is removed before the first
  // assertion that could leave the test early.
  da::SetTaskChecker(nullptr);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.err->message(),
            "action=rewrite&user=bob&value=httpd: rewrite/httpd: not handled by ZorvikPanel's "
            "task processor yet");
  // The file change stood in the same set as the refused task, so its absence shows that tasks are
  // checked before anything is written.
  EXPECT_NE(access(dir_.Path("written").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zorvik::tasks
