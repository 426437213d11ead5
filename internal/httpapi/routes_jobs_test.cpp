/*
 * Runs real /bin/sh jobs through the server's job runner and asks for them over the job routes,
 * mostly by calling the handler directly and once over a loopback socket. The fixture signs in an
 * administrator and two users, so each test can pick who asks. Tests that must look at a job while
 * it runs hold its script at a gate, a file the script waits for and the test creates. Expected
 * streams are compared byte for byte where possible, so the stream timing set on the runner
 * decides what may appear in them. A stream served on a second thread has to be joined before its
 * recorder and request go out of scope.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/da/paths.h"
#include "internal/httpapi/jobs.h"
#include "internal/httpapi/json.h"
#include "internal/httpapi/routes_session_testutil.h"
#include "internal/httpapi/server.h"
#include "internal/httpapi/stream_testutil.h"

namespace zorvik::httpapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using streamtest::StreamRecorder;
using streamtest::SwitchProbe;

// Counts the places where `what` starts. The search resumes one character after each hit, so
// overlapping matches count too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Holds the three logins and the helpers that start, hold back and stream jobs. The jobs directory
// lies under the test's own directory, so logs do not mix between tests.
class JobRoutesTest : public testutil::SignedInTest {
 protected:
  // The jobs directory is appended to the configuration and takes effect through Reload, so this
  // must come before the first job. The sign-ins follow the reload as well.
  void SetUp() override {
    SignedInTest::SetUp();
    Append(CustomConf(), "jobs_dir=" + dir_.Path("jobs") + "\n");
    ASSERT_TRUE(server_->Reload());
    admin_ = SignIn("admin", "admin");
    alice_ = SignIn("alice", "user");
    bob_ = SignIn("bob", "user");
    JobStreamTiming t;
    // Thirty seconds is far longer than these short jobs take, so no keepalive comment lands in a
    // body that a test compares as a whole. The live stream test lowers it.
    t.keepalive = seconds(30);
    t.poll = milliseconds(20);
    Runner().setStreamTiming(t);
  }

  JobRunner& Runner() { return server_->jobsRunner(); }
  // A /bin/sh job of `kind`, owned by `owner` when given.
  std::shared_ptr<Job> Sh(const std::string& kind, const std::string& script,
                          const std::string& owner = "", const std::string& title = "Test job") {
    // Without an owner the job is started with "admin" in the owner's place and SetOwner is not
    // called; the tests use that as the job no ordinary user can see.
    auto job = Runner().Start(kind, title, owner.empty() ? "admin" : owner, "", {}, "/bin/sh",
                              {"-c", script});
    EXPECT_TRUE(job) << job.error().message();
    if (!job) return nullptr;
    // The owner is set after Start has returned, when the script may already be running.
    if (!owner.empty()) (*job)->SetOwner(owner);
    return *job;
  }
  // Shell text that checks for the gate file every 20 ms. It ends in "; " so the next command can
  // be appended directly. A gate cannot close again: once the file exists, each later wait on the
  // same name passes at once.
  std::string WaitGate(const std::string& name = "gate") const {
    return "while [ ! -e '" + dir_.Path(name) + "' ]; do sleep 0.02; done; ";
  }
  void OpenGate(const std::string& name = "gate") const { dir_.WriteFile(name, ""); }
  // Waits at most 20 seconds, so a stuck job fails the test instead of hanging it. A failed
  // assertion here leaves only this helper; the calling test goes on.
  static void Finish(const std::shared_ptr<Job>& job) {
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(job->WaitFinished(seconds(20)));
  }

  // A stream request of `login`, optionally resuming after `last_id`.
  Request StreamRequest(const std::string& id, const testutil::Login& login,
                        const std::string& last_id = "") {
    // Built by hand rather than through Do, because the streaming tests need their own recorder,
    // header or gone probe on the request.
    Request r = NewTestRequest("GET", "/api/jobs/" + id + "/sse");
    r.remote_addr = "192.0.2.99:40000";
    r.headers.Set("Cookie", "zorvik_session=" + login.token);
    if (!last_id.empty()) r.headers.Set("Last-Event-ID", last_id);
    return r;
  }
  // Serves a stream to the end on this thread.
  std::string Stream(const std::string& id, const testutil::Login& login,
                     const std::string& last_id = "") {
    // The handler returns only when the stream is over, so a job still held at a gate would block
    // here until the stream's own time limit.
    Request r = StreamRequest(id, login, last_id);
    StreamRecorder w;
    server_->handler()(w, r);
    EXPECT_EQ(w.code(), 200) << w.body();
    return w.body();
  }

  testutil::Login admin_, alice_, bob_;
};

TEST_F(JobRoutesTest, ListIsForAdministratorsNewestFirst) {
  // With no jobs the list is an empty array, not null or a missing field.
  EXPECT_EQ(Do("GET", "/api/jobs", admin_).body, nlohmann::json::parse(R"({"jobs":[]})"));
  // The order of these two starts fixes the expected list: the second job comes at index 0,
  // whatever order they finish in.
  auto first = Sh("a", "true");
  auto second = Sh("b", "true", "alice");
  Finish(first);
  Finish(second);

  auto r = Do("GET", "/api/jobs", admin_);
  ASSERT_EQ(r.code, 200) << r.text;
  ASSERT_EQ(r.body["jobs"].size(), 2u);
  EXPECT_EQ(r.body["jobs"][0]["id"], second->ID);
  EXPECT_EQ(r.body["jobs"][1]["id"], first->ID);
  // A row of the list is the same JSON as the job's own view, so a field added to the view shows
  // up in both.
  EXPECT_EQ(r.body["jobs"][1], nlohmann::json::parse(EncodeJSON(first->view())));

  // Alice owns one of the two jobs and is still refused. The list is not filtered for her; she
  // reaches her job by its id.
  auto refused = Do("GET", "/api/jobs", alice_);
  EXPECT_EQ(refused.code, 403);
  EXPECT_EQ(refused.body["error"]["code"], "forbidden");
}

TEST_F(JobRoutesTest, AJobIsVisibleToAdministratorsAndItsOwner) {
  auto unowned = Sh("custombuild", "echo built");
  auto owned = Sh("git:alice", "echo cloned", "alice");
  Finish(unowned);
  Finish(owned);
  // One caller and one job, with whether that caller may see it.
  struct Case {
    const char* who;
    testutil::Login login;
    std::shared_ptr<Job> job;
    bool visible;
  };
  // The jobs have finished by now, so the /sse requests below end at once instead of waiting for
  // output.
  const Case cases[] = {
      {"admin, unowned", admin_, unowned, true},
      {"admin, owned", admin_, owned, true},
      {"owner", alice_, owned, true},
      {"user, unowned", alice_, unowned, false},
      {"other user", bob_, owned, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    // The empty suffix is the job's view itself.
    for (std::string route : {"", "/log", "/sse"}) {
      auto r = Do("GET", "/api/jobs/" + c.job->ID + route, c.login);
      if (c.visible) {
        EXPECT_EQ(r.code, 200) << route;
      } else {
        // A hidden job is answered with 404 and not 403, so the reply does not reveal that the id
        // exists.
        EXPECT_EQ(r.code, 404) << route;
        EXPECT_EQ(r.body["error"]["code"], "not_found");
        EXPECT_EQ(r.body["error"]["message"], "no such job");
      }
    }
    // Visibility is checked before the state. Whoever sees the finished job is told 400 because it
    // is over, while the others get the 404 of an unknown job.
    auto cancel = Do("POST", "/api/jobs/" + c.job->ID + "/cancel", c.login);
    EXPECT_EQ(cancel.code, c.visible ? 400 : 404) << cancel.text;
  }
  auto view = Do("GET", "/api/jobs/" + owned->ID, alice_);
  EXPECT_EQ(view.body, nlohmann::json::parse(EncodeJSON(owned->view())));
  EXPECT_EQ(Do("GET", "/api/jobs/nosuchjob", admin_).code, 404);
}

TEST_F(JobRoutesTest, LogFromTheFileElseFromMemory) {
  // The doubled backslashes leave \n for the shell's printf to turn into line feeds.
  auto job = Sh("k", "printf 'line 1\\nline 2\\n'", "alice");
  Finish(job);
  Request r = NewTestRequest("GET", "/api/jobs/" + job->ID + "/log");
  r.remote_addr = "192.0.2.99:40000";
  r.headers.Set("Cookie", "zorvik_session=" + alice_.token);
  ResponseRecorder w;
  server_->handler()(w, r);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store");
  std::string log = testing::ReadFileOrEmpty(job->LogFile);
  // The file opens with a header line made from the job's title. The buffer in memory has no such
  // line, which is how the two sources can be told apart below.
  EXPECT_THAT(log, StartsWith("# Test job\n"));
  EXPECT_EQ(w.body(), log);

  // With the file gone the route answers from the buffer, so the same request now gives the bare
  // output without the header.
  ASSERT_EQ(unlink(job->LogFile.c_str()), 0);
  auto again = Do("GET", "/api/jobs/" + job->ID + "/log", alice_);
  EXPECT_EQ(again.code, 200);
  EXPECT_EQ(again.text, "line 1\nline 2\n");
}

TEST_F(JobRoutesTest, CancelStopsTheJobAndIsAudited) {
  // The script would sleep for 300 seconds, so a prompt end can only come from the cancellation.
  auto job = Sh("clamav:alice", "echo scanning; sleep 300", "alice", "Scan alice");
  ASSERT_TRUE(job->Running());
  auto r = Do("POST", "/api/jobs/" + job->ID + "/cancel", alice_);
  ASSERT_EQ(r.code, 200) << r.text;
  EXPECT_EQ(r.body, nlohmann::json::parse(R"({"ok":true})"));
  // Answered once the job is over.
  EXPECT_FALSE(job->Running());
  auto view = Do("GET", "/api/jobs/" + job->ID, alice_);
  EXPECT_EQ(view.body["running"], false);
  // A cancelled job has no exit status of its own and reports -1.
  EXPECT_EQ(view.body["exit_code"], -1);

  std::vector<nlohmann::json> cancels;
  // Other events, such as the sign-ins, may share the audit log, so only the cancellations are
  // picked out.
  for (auto& rec : Audit()) {
    if (rec["msg"] == "job_cancel") cancels.push_back(rec);
  }
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["job"], job->ID);
  EXPECT_EQ(cancels[0]["title"], "Scan alice");
  EXPECT_EQ(cancels[0]["user"], "alice");
  EXPECT_EQ(cancels[0]["ip"], "192.0.2.99");

  // The second cancellation is refused. The record count above was taken before it and does not
  // cover it.
  auto twice = Do("POST", "/api/jobs/" + job->ID + "/cancel", alice_);
  EXPECT_EQ(twice.code, 400);
  EXPECT_EQ(twice.body["error"]["code"], "invalid");
  EXPECT_EQ(twice.body["error"]["message"], "job already finished");
}

TEST_F(JobRoutesTest, StreamOfAFinishedJob) {
  // The output a, LF, b, LF is 4 bytes long, hence id 4. The final line feed gives a third, empty
  // data line: a client joining the data lines with line feeds gets back exactly "a\nb\n".
  auto job = Sh("k", "printf 'a\\nb\\n'; exit 4");
  auto quiet = Sh("q", "exit 5");
  Finish(job);
  Finish(quiet);
  Request r = StreamRequest(job->ID, admin_);
  StreamRecorder w;
  server_->handler()(w, r);
  EXPECT_EQ(w.code(), 200);
  EXPECT_EQ(w.headers().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store");
  EXPECT_EQ(w.headers().Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(w.body(),
            "event: output\nid: 4\ndata: a\ndata: b\ndata: \n\n"
            "event: done\ndata: exit=4\n\n");
  // A job that printed nothing has no output event at all, only "done".
  EXPECT_EQ(Stream(quiet->ID, admin_), "event: done\ndata: exit=5\n\n");
}

// Carriage returns in the output end a data line like line feeds do, so the
// output cannot forge an event of its own.
TEST_F(JobRoutesTest, CarriageReturnsCannotForgeEvents) {
  // The id counts the raw bytes: a and CR make 2, "event: done" brings it to 13, CR and LF to 15,
  // b and LF to 17. CR LF ends one line, not two, so no empty data line stands before b.
  auto job = Sh("cr", "printf 'a\\revent: done\\r\\nb\\n'");
  Finish(job);
  EXPECT_EQ(Stream(job->ID, admin_),
            "event: output\nid: 17\ndata: a\ndata: event: done\ndata: b\ndata: \n\n"
            "event: done\ndata: exit=0\n\n");
}

TEST_F(JobRoutesTest, LiveStreamWithKeepAliveAndOneDone) {
  // The timing is changed before the stream starts, and only the keepalive differs from the
  // fixture's values.
  JobStreamTiming t = Runner().streamTiming();
  t.keepalive = milliseconds(100);
  Runner().setStreamTiming(t);
  // Two gates split the job into phases. The first holds the output back until a keepalive was
  // seen, the second keeps the job alive while the output is checked.
  auto job = Sh("k", WaitGate() + "printf 'one\\ntwo\\n'; " + WaitGate("gate2") + "exit 2");
  Request r = StreamRequest(job->ID, admin_);
  StreamRecorder w;
  std::thread serve([&] { server_->handler()(w, r); });

  EXPECT_TRUE(w.WaitForText(": keepalive\n\n"));
  OpenGate();
  EXPECT_TRUE(w.WaitForText("event: output\nid: 8\ndata: one\ndata: two\ndata: \n\n"));
  // Still running here proves that the output was sent live and not only when the job ended.
  EXPECT_TRUE(job->Running());
  OpenGate("gate2");
  serve.join();
  EXPECT_THAT(w.body(), StartsWith(": keepalive\n\n"));
  EXPECT_TRUE(w.body().ends_with("event: done\ndata: exit=2\n\n")) << w.body();
  // Later keepalives may fall between the events, so the body is checked by its start, its end and
  // these counts instead of as a whole.
  EXPECT_EQ(Count(w.body(), "event: done"), 1u);
  EXPECT_EQ(Count(w.body(), "event: output"), 1u);
}

TEST_F(JobRoutesTest, AStreamEndsWhenTheClientGoes) {
  auto job = Sh("k", "echo hello; " + WaitGate());
  Request r = StreamRequest(job->ID, admin_);
  // The probe is shared with the request, so setting its flag from the test thread plays the
  // client hanging up.
  auto probe = std::make_shared<SwitchProbe>();
  r.SetGoneProbe(probe);
  StreamRecorder w;
  std::thread serve([&] { server_->handler()(w, r); });
  EXPECT_TRUE(w.WaitForText("data: hello\n"));
  probe->gone = true;
  // The gate is still closed, so the job cannot end the stream. This join returns because the
  // handler noticed the flag.
  serve.join();
  EXPECT_THAT(w.body(), Not(HasSubstr("event: done")));
  // The job goes on.
  EXPECT_TRUE(job->Running());
  // Lets the script leave its loop, so no job outlives the test.
  OpenGate();
  Finish(job);
}

TEST_F(JobRoutesTest, AReconnectingClientGetsTheOutputOnce) {
  // "first" and its line feed are 6 bytes, "second" and its line feed 7 more. The stream ids are
  // therefore 6 and 13.
  auto job = Sh("k", "echo first; " + WaitGate() + "echo second");
  ASSERT_TRUE(job->Running());

  // The stream ends itself before the write limit, without "done".
  JobStreamTiming t = Runner().streamTiming();
  // The first stream runs on this thread while the job waits at the gate, so only this limit lets
  // the handler return.
  t.limit = milliseconds(300);
  Runner().setStreamTiming(t);
  StreamRecorder first_w;
  {
    // Wait until the job has printed, so the first stream has it.
    for (int i = 0; i < 500 && job->Buffer().empty(); ++i)
      std::this_thread::sleep_for(milliseconds(10));
    Request r = StreamRequest(job->ID, admin_);
    server_->handler()(first_w, r);
  }
  EXPECT_EQ(first_w.body(), "event: output\nid: 6\ndata: first\ndata: \n\n");

  // The reconnect resumes after the last event it had.
  t.limit = seconds(20);
  // The limit goes back up, so that the resumed stream lasts until the job ends and its "done" can
  // be seen.
  Runner().setStreamTiming(t);
  Request again = StreamRequest(job->ID, admin_, "6");
  StreamRecorder w;
  std::thread serve([&] { server_->handler()(w, again); });
  // It does not matter whether the job prints before or after the stream has started: the stream
  // resumes after byte 6 and sends "second" once either way.
  OpenGate();
  serve.join();
  EXPECT_EQ(w.body(),
            "event: output\nid: 13\ndata: second\ndata: \n\nevent: done\ndata: exit=0\n\n");

  // A client without an id (or with one that does not fit) gets the buffer.
  const std::string whole =
      "event: output\nid: 13\ndata: first\ndata: second\ndata: \n\nevent: done\ndata: exit=0\n\n";
  EXPECT_EQ(Stream(job->ID, admin_), whole);
  // 99 lies beyond the 13 bytes of output and "x6" is not a number, so both count as no id. 13 is
  // exactly the end: it is accepted, nothing is left to send and only "done" follows.
  EXPECT_EQ(Stream(job->ID, admin_, "99"), whole);
  EXPECT_EQ(Stream(job->ID, admin_, "x6"), whole);
  EXPECT_EQ(Stream(job->ID, admin_, "13"), "event: done\ndata: exit=0\n\n");
}

TEST_F(JobRoutesTest, StartUserJobRunsAsTheAccount) {
  // runuser replaced by a script that prints its arguments.
  std::string runuser = dir_.WriteFile("bin/runuser", "#!/bin/sh\nprintf '%s\\n' \"$@\"\n", 0755);
  // The path must be replaced before startUserJob builds its command line.
  da::SetPathSetting("runuser_bin", runuser);
  auto view = server_->startUserJob("alice", "git:alice", "Git: clone x", "", false,
                                    {"/usr/bin/git", "clone", "x"});
  ASSERT_TRUE(view) << view.error().message();
  // The call returns the job's JSON view, so the job itself is looked up by the id in it.
  auto job = Runner().Get((*view)["id"].get<std::string>());
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->Owner(), "alice");
  EXPECT_EQ((*view)["user"], "alice");
  EXPECT_EQ((*view)["kind"], "git:alice");
  EXPECT_THAT((*view)["command"].get<std::string>(),
              StartsWith(runuser + " -u alice -- env -i HOME="));
  Finish(job);
  std::string out = job->Buffer();
  EXPECT_THAT(out, StartsWith("-u\nalice\n--\nenv\n-i\nHOME="));
  // One argument per line shows the order: the runuser options, env -i with its assignments, then
  // the command. The last assignment must stand directly before the command, or env would take it
  // for something else.
  EXPECT_TRUE(out.ends_with("GIT_TERMINAL_PROMPT=0\n/usr/bin/git\nclone\nx\n")) << out;
  // The owner reaches it.
  EXPECT_EQ(Do("GET", "/api/jobs/" + job->ID, alice_).code, 200);

  // A name outside the account-name rule never reaches a command.
  for (std::string bad : {"../root", "Alice", "", "a b"}) {
    auto refused = server_->startUserJob(bad, "git:x", "T", "", false, {"/bin/true"});
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "invalid user");
  }
  // Only the accepted job is listed, so the refused names were turned away before any job was
  // created.
  EXPECT_EQ(Runner().List().size(), 1u);
}

TEST_F(JobRoutesTest, RunOutGivesUntrimmedOutputAndTheError) {
  auto ok =
      server_->runOut(platform::CancelToken(), seconds(10), "/bin/sh", {"-c", "printf ' a \\n'"});
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.output, " a \n");
  auto failed = server_->runOut(platform::CancelToken(), seconds(10), "/bin/sh",
                                {"-c", "echo partial; echo err >&2; exit 2"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.err->message(), "exit status 2");
  // Standard output and standard error arrive in one string, and a failing command still returns
  // what it printed.
  EXPECT_EQ(failed.output, "partial\nerr\n");
  // The limit of 300 ms strikes during the sleep. The output from before it is kept, next to an
  // error of its own.
  auto slow = server_->runOut(platform::CancelToken(), milliseconds(300), "/bin/sh",
                              {"-c", "echo early; sleep 30"});
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.err->message(), "time limit exceeded");
  EXPECT_EQ(slow.output, "early\n");
}

// Over a real socket: the output arrives while the job runs, the stream ends
// with one "done" and a clean end of the chunked reply.
TEST_F(JobRoutesTest, StreamsOverTheWire) {
  auto job = Sh("k", "echo first; " + WaitGate() + "echo second");
  // Port 0 lets the system choose a free port, so the server reports the bound address through
  // this promise and the test waits for it before connecting.
  std::promise<std::string> bound;
  std::stop_source stop;
  std::thread serve([&] {
    auto r = server_->ListenAndServe(stop.get_token(), "127.0.0.1:0",
                                     [&](const std::string& a) { bound.set_value(a); });
    EXPECT_TRUE(r) << r.error().message();
  });
  std::string addr = bound.get_future().get();
  int port = std::stoi(addr.substr(addr.rfind(':') + 1));

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A silent server makes recv fail after 20 seconds, which ends the read loop below instead of
  // hanging the test.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "GET /api/jobs/" + job->ID +
                    "/sse HTTP/1.1\r\nHost: t\r\nCookie: zorvik_session=" + admin_.token +
                    "\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));

  std::string got;
  // Collects into `got`, which keeps all bytes across calls. It looks there before it reads, so
  // text that came along with an earlier read is found without waiting for more.
  auto read_until = [&](const std::string& what) {
    char buf[4096];
    while (got.find(what) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means the server closed the connection, a negative value an error or the timeout.
      // Either way the text did not come.
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until("data: first\n")) << got;
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(got, HasSubstr("Content-Type: text/event-stream\r\n"));
  EXPECT_TRUE(job->Running());
  OpenGate();
  // The chunk of length zero ends a chunked body. The line break in front of it closes the last
  // chunk with data.
  ASSERT_TRUE(read_until("\r\n0\r\n\r\n")) << got;
  EXPECT_THAT(got, HasSubstr("data: second\n"));
  EXPECT_EQ(Count(got, "event: done\ndata: exit=0\n\n"), 1u);
  ::close(fd);
  // ListenAndServe returns after the stop request, and only then can its thread be joined.
  stop.request_stop();
  serve.join();
}

}  // namespace
}  // namespace zorvik::httpapi
