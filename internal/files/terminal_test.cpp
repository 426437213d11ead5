// The terminal routes through the whole handler chain on a demo tree, on real
// pseudo-terminals. The login shell is /bin/sh (or a small script) in place
// of runuser, except in the test with a throwaway system account.
#include "internal/files/terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/httpapi/stream_testutil.h"
#include "testing/exec.h"
#include "testing/fakeprog.h"
#include "testing/routetest.h"
#include "testing/sysuser.h"

namespace zorvik::files {
namespace {

using httpapi::Request;
using httpapi::ResponseRecorder;
using httpapi::logintest::Cookie;
using httpapi::logintest::Reply;
using json = nlohmann::json;
using std::chrono::milliseconds;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

using httpapi::streamtest::StreamRecorder;
using httpapi::streamtest::SwitchProbe;

// The decoded output frames of an event-stream text, joined.
std::string Output(const std::string& stream) {
  // Reads the stream text frame by frame. Pings are comment lines without "data: " and so drop out
  // by themselves.
  std::string out;
  size_t at = 0;
  while ((at = stream.find("data: ", at)) != std::string::npos) {
    size_t end = stream.find("\n\n", at);
    // A frame still being written has no blank line yet and is left for the next call.
    if (end == std::string::npos) break;
    // "event: end\n" is 11 characters long; a data line right behind it belongs to the end event
    // and carries no output.
    bool named = at >= 11 && stream.compare(at - 11, 11, "event: end\n") == 0;
    if (!named) {
      auto bytes = termDecodeBase64(stream.substr(at + 6, end - at - 6));
      if (bytes) out += *bytes;
    }
    at = end + 2;
  }
  return out;
}

// Reads the state letter two characters after the last ")". A killed process that its parent has
// not collected yet still has a /proc entry, so states Z and X count as dead.
bool Alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!f || !std::getline(f, line)) return false;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

bool WaitUntil(const std::function<bool()>& pred, milliseconds limit = milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it is tried at least once however short the limit
  // is.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

TEST(TermBase64Test, StandardWithPadding) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"eA==", "x"},
      {"eHk=", "xy"},
      {"eHl6", "xyz"},
      {"8J+YgA==", "\xf0\x9f\x98\x80"},
      {"/+8=", "\xff\xef"},
      {"eA=", std::nullopt},       // not a multiple of four
      {"eA", std::nullopt},        // padding missing
      {"e===", std::nullopt},      // too much padding
      {"eA==eA==", std::nullopt},  // padding before the end
      {"eA=x", std::nullopt},      // data after padding
      {"-_8=", std::nullopt},      // URL-safe alphabet
      {"eHl6\n", std::nullopt},    // white space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(termDecodeBase64(c.text), c.bytes);
    // Accepted texts must also encode back to themselves, which ties the two directions together.
    if (c.bytes) EXPECT_EQ(termEncodeBase64(*c.bytes), c.text);
  }
}

// Each test gets a demo tree, shortened timings and alice's session. Terminals live in a
// process-wide registry and on background threads, not in the fixture, so ids are noted in opened_
// and closed again in TearDown.
class TerminalTest : public httpapi::logintest::LoginTest {
 protected:
  void SetUp() override {
    LoginTest::SetUp();
    AppendUserConf("alice", "ssh=ON\n");
    AppendUserConf("bob", "ssh=ON\n");
    // Starts from the defaults, so the idle limit stays at 30 minutes unless a test shortens it.
    TermTiming t;
    t.ping = milliseconds(150);
    t.detach_grace = milliseconds(400);
    t.kill_delay = milliseconds(400);
    t.end_delay = milliseconds(20);
    // An hour keeps the reaper out of the way: an ended terminal stays registered for a test to
    // look at. The reaper test lowers this itself, and the running reaper picks it up within its
    // next nap.
    t.reaper_period = std::chrono::hours(1);
    t.poll = milliseconds(20);
    SetTermTimingForTesting(t);
    Shell({"/bin/sh"});
    alice_ = Session("alice", "user");
  }
  void TearDown() override {
    for (const auto& id : opened_) {
      // Ids a test has already closed or seen reaped are no longer found and are passed over.
      if (auto t = findTerminal(id)) {
        t->close();
        removeTerminal(t);
      }
    }
    // The timings are shared by the whole process, so the defaults go back for whatever runs next.
    // This comes after the closes, whose kill delay was read while the short timings still
    // applied.
    SetTermTimingForTesting(TermTiming());
    LoginTest::TearDown();
  }

  // Terminals run `argv` from now on: runuser_bin becomes a script that
  // execs it, whatever the account ("-l NAME").
  void Shell(const std::vector<std::string>& argv) {
    std::string script = "#!/bin/sh\nexec";
    // Quoted word by word, so an argument such as a whole "-c" program reaches the shell as one
    // word.
    for (const std::string& a : argv) script += " " + testing::ShellQuote(a);
    script += "\n";
    // A new file each time: a shell may still be reading the previous one.
    const std::string path =
        dir_.WriteFile("bin/shell-" + std::to_string(++shells_), script, 0755);
    da::SetPathSetting("runuser_bin", path);
  }
  static void Timing(const std::function<void(TermTiming&)>& edit) {
    TermTiming t = termTiming();
    edit(t);
    SetTermTimingForTesting(t);
  }

  // Opens a terminal and answers its id ("" on failure).
  std::string Open(const Cookie& who, const json& size = json::object()) {
    Reply got = Post("/api/user/terminal", who, size);
    if (got.code != 200) return "";
    std::string id = got.body.value("id", "");
    // Noted before anything else can fail, so TearDown closes the terminal even when the test
    // stops early.
    opened_.push_back(id);
    return id;
  }
  Reply Type(const std::string& id, const Cookie& who, const std::string& text) {
    return Post("/api/user/terminal/" + id + "/input", who, {{"data", termEncodeBase64(text)}});
  }

  // A stream served on a thread until `probe` says gone or the stream ends.
  struct Stream {
    Request req;
    StreamRecorder w;
    std::shared_ptr<SwitchProbe> probe = std::make_shared<SwitchProbe>();
    std::thread serving;
    bool WaitOutput(const std::string& text) {
      return w.WaitFor(
          [&](const std::string& s) { return Output(s).find(text) != std::string::npos; });
    }
    void Leave() {
      // The stream notices a departed client when it next polls, so the flag must be set before
      // the join or the join could wait for the terminal's own end.
      probe->gone = true;
      if (serving.joinable()) serving.join();
    }
    ~Stream() { Leave(); }
  };
  std::unique_ptr<Stream> Watch(const std::string& id, const Cookie& who) {
    auto s = std::make_unique<Stream>();
    s->req = Make("GET", "/api/user/terminal/" + id + "/sse");
    s->req.headers.Set("Cookie", "zorvik_session=" + who.token);
    s->req.SetGoneProbe(s->probe);
    // The thread keeps a plain pointer. It stays good when the unique_ptr is handed to the caller,
    // because the object itself does not move.
    Stream* raw = s.get();
    s->serving = std::thread([this, raw] { server_->handler()(raw->w, raw->req); });
    return s;
  }
  // A stream served to its end on this thread.
  std::string StreamToEnd(const std::string& id, const Cookie& who) {
    Request r = Make("GET", "/api/user/terminal/" + id + "/sse");
    r.headers.Set("Cookie", "zorvik_session=" + who.token);
    StreamRecorder w;
    server_->handler()(w, r);
    EXPECT_EQ(w.code(), 200) << w.body();
    EXPECT_EQ(w.headers().Get("Content-Type"), "text/event-stream");
    EXPECT_EQ(w.headers().Get("Cache-Control"), "no-store");
    EXPECT_EQ(w.headers().Get("X-Accel-Buffering"), "no");
    return w.body();
  }

  Cookie alice_;
  std::vector<std::string> opened_;
  int shells_ = 0;
};

TEST_F(TerminalTest, InfoAndOpenRefusals) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string user, level, login_as;
    bool allowed;
    std::string reason;
  };
  // Each refusal passes the checks that come before it: carol has ssh=ON, so suspension is what
  // remains to refuse her. A missing ssh flag, as for resel, gives the same answer as one that is
  // off, and a later ssh line overrides the one from SetUp.
  const std::vector<Case> cases = {
      {"allowed", [] {}, "alice", "user", "", true, ""},
      {"ssh off", [&] { AppendUserConf("alice", "ssh=OFF\n"); }, "alice", "user", "", false,
       "Terminal needs SSH access, which is off for this account"},
      {"no ssh flag", [] {}, "resel", "reseller", "", false,
       "Terminal needs SSH access, which is off for this account"},
      {"policy off", [&] { Configure("terminal_default=off\n"); }, "alice", "user", "", false,
       "Terminal is not enabled for this account"},
      {"override off",
       [&] { dir_.WriteFile("zorvik/state/access/alice.json", R"({"terminal": false})"); }, "alice",
       "user", "", false, "Terminal is not enabled for this account"},
      {"suspended through login-as", [&] { AppendUserConf("carol", "ssh=ON\n"); }, "carol", "user",
       "admin", false, "the account is suspended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case, so that one case's settings do not leak into the next.
    TearDown();
    SetUp();
    c.setup();
    Cookie who = Session(c.user, c.level, c.login_as);
    Reply info = Get("/api/user/terminal", who);
    ASSERT_EQ(info.code, 200) << info.text;
    EXPECT_EQ(info.body,
              (json{{"allowed", c.allowed}, {"reason", c.reason}, {"idle_minutes", 30}}));
    // The comparison above ignores the order of keys; this pins "allowed" as the first one in the
    // text.
    EXPECT_EQ(info.text.substr(0, 11), R"({"allowed":)");
    if (c.allowed) continue;
    Reply open = Post("/api/user/terminal", who, json::object());
    EXPECT_EQ(open.code, 403);
    EXPECT_EQ(open.ErrorCode(), "feature");
    EXPECT_EQ(open.ErrorMessage(), c.reason);
  }
  // A refused open leaves no audit record.
  EXPECT_TRUE(Audit("terminal_open").empty());
}

TEST_F(TerminalTest, ABasicLoginCannotOpen) {
  Request r = Make("POST", "/api/user/terminal", "{}");
  // A terminal belongs to a login session, and a Basic login brings none, so it is refused
  // although alice herself may open terminals.
  r.headers.Set("Authorization", httpapi::logintest::BasicHeader("alice", "alice-pw"));
  Reply got = Serve(r);
  EXPECT_EQ(got.code, 403);
  EXPECT_EQ(got.ErrorCode(), "forbidden");
  EXPECT_EQ(got.ErrorMessage(), "terminals need a signed-in browser session");
}

TEST_F(TerminalTest, OpenTypeResizeAndClose) {
  Configure("writes=off\n");  // a terminal is no change set
  // Both values are out of range, 10 columns being too few and 300 rows too many, which the first
  // stty below shows as the default size.
  std::string id = Open(alice_, {{"cols", 10}, {"rows", 300}});
  // The id is 20 characters of a 64-letter alphabet that needs no escaping in a URL path.
  ASSERT_EQ(id.size(), 20u);
  EXPECT_EQ(
      id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  auto audit = Audit("terminal_open");
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["user"], "alice");
  EXPECT_EQ(audit[0]["login"], "alice");
  EXPECT_EQ(audit[0]["ip"], httpapi::logintest::kClient);

  auto s = Watch(id, alice_);
  // Out-of-range sizes at open give 100 by 30.
  EXPECT_EQ(Type(id, alice_, "stty size; echo \"T=$TERM L=$LANG\"\n").code, 204);
  // stty prints rows before columns, so 100 by 30 reads "30 100".
  EXPECT_TRUE(s->WaitOutput("30 100\r\n"));
  // The terminal echoes the typed line as well, but with $TERM and $LANG unexpanded, so this text
  // can come from the shell's output alone.
  EXPECT_TRUE(s->WaitOutput("T=xterm-256color L=C.UTF-8\r\n"));

  EXPECT_EQ(
      Post("/api/user/terminal/" + id + "/resize", alice_, {{"cols", 120}, {"rows", 40}}).code,
      204);
  // Out of range: 204 and nothing changes.
  EXPECT_EQ(
      Post("/api/user/terminal/" + id + "/resize", alice_, {{"cols", 501}, {"rows", 40}}).code,
      204);
  EXPECT_EQ(Post("/api/user/terminal/" + id + "/resize", alice_, {{"cols", 80}, {"rows", 4}}).code,
            204);
  EXPECT_EQ(Type(id, alice_, "stty size\n").code, 204);
  // Had either refused resize been applied, this would read "40 501" or "4 80"; the last accepted
  // size still stands.
  EXPECT_TRUE(s->WaitOutput("40 120\r\n"));

  // Bad input.
  Reply bad = Post("/api/user/terminal/" + id + "/input", alice_, {{"data", "not base64!"}});
  EXPECT_EQ(bad.code, 400);
  EXPECT_EQ(bad.ErrorCode(), "invalid");
  EXPECT_EQ(bad.ErrorMessage(), "data must be base64");
  // A missing or mistyped field is a bad_request, while a field of the right type with bad
  // content, as above, is invalid.
  EXPECT_EQ(Post("/api/user/terminal/" + id + "/input", alice_, {{"text", "x"}}).ErrorCode(),
            "bad_request");
  EXPECT_EQ(Post("/api/user/terminal/" + id + "/resize", alice_, {{"cols", "wide"}}).ErrorCode(),
            "bad_request");

  // Taken before the close, since afterwards the registry no longer knows the terminal.
  pid_t shell = findTerminal(id)->Pid();
  Reply closed = Post("/api/user/terminal/" + id + "/close", alice_, json::object());
  EXPECT_EQ(closed.code, 204);
  EXPECT_TRUE(closed.text.empty());
  EXPECT_TRUE(
      s->w.WaitFor([](const std::string& t) { return t.ends_with("event: end\ndata: \n\n"); }));
  // No Leave here: the stream has to finish by itself once its end event is out.
  s->serving.join();
  EXPECT_EQ(findTerminal(id), nullptr);
  // Polled, because a shell that outlives the hang-up is killed only after the kill delay.
  EXPECT_TRUE(WaitUntil([&] { return !Alive(shell); }));
  // 404 and not 410: a close by request drops the terminal from the registry, whereas one whose
  // shell exited stays there as ended.
  EXPECT_EQ(Type(id, alice_, "x").code, 404);
}

TEST_F(TerminalTest, OnlyTheOpeningSessionAsTheSameAccountReachesIt) {
  Cookie admin_as_alice = Session("alice", "user", "admin");
  std::string id = Open(admin_as_alice);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Audit("terminal_open").at(0)["login"], "admin");

  Cookie other = Session("alice", "user");
  Cookie bob = Session("bob", "user");
  // In turn: the same account in another login, another account, and alice's own session from
  // SetUp. Matching the account alone is not enough.
  for (const Cookie& who : {other, bob, alice_}) {
    EXPECT_EQ(Get("/api/user/terminal/" + id + "/sse", who).code, 404);
    for (const char* op : {"input", "resize", "close"}) {
      Reply got = Post("/api/user/terminal/" + id + "/" + op, who, {{"data", "eA=="}});
      // The same answer as for an id that does not exist, so it does not reveal that the terminal
      // is there.
      EXPECT_EQ(got.code, 404) << op;
      EXPECT_EQ(got.ErrorCode(), "not_found");
      EXPECT_EQ(got.ErrorMessage(), "no such terminal");
    }
  }
  Request basic = Make("POST", "/api/user/terminal/" + id + "/input", R"({"data":"eA=="})");
  basic.headers.Set("Authorization", httpapi::logintest::BasicHeader("alice", "alice-pw"));
  EXPECT_EQ(Serve(basic).code, 404);

  // The session switches to bob: 404 until it switches back.
  auto act_as = [&](const std::string& user) {
    // Changes the account inside the existing session, so the token stays the same and just the
    // account check can make the difference.
    server_->sessions().Update(admin_as_alice.token,
                               [&](auth::SessionChange& c) { c.Username = user; });
  };
  act_as("bob");
  EXPECT_EQ(Type(id, admin_as_alice, "x").code, 404);
  act_as("alice");
  EXPECT_EQ(Type(id, admin_as_alice, "x").code, 204);
  EXPECT_EQ(Get("/api/user/terminal/nosuchterminal/sse", admin_as_alice).code, 404);
}

TEST_F(TerminalTest, ThreeTerminalsPerAccount) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(Open(alice_));
  for (const auto& id : ids) ASSERT_FALSE(id.empty());
  // The limit is kTermPerAccount, and the shells opened above are all still running, so
  // openTerminals answers 3.
  Reply fourth = Post("/api/user/terminal", alice_, json::object());
  EXPECT_EQ(fourth.code, 409);
  EXPECT_EQ(fourth.ErrorCode(), "limit");
  EXPECT_EQ(fourth.ErrorMessage(), "three terminals are already open; close one first");
  // Another account has its own three.
  EXPECT_FALSE(Open(Session("bob", "user")).empty());

  // One shell exits: a new open succeeds while the ended one is still
  // registered.
  EXPECT_EQ(Type(ids[0], alice_, "exit\n").code, 204);
  // The entry is still there to be found: no stream has connected, so no detach check is pending,
  // and the reaper sleeps for an hour.
  ASSERT_TRUE(WaitUntil([&] { return findTerminal(ids[0])->done(); }));
  EXPECT_NE(findTerminal(ids[0]), nullptr);
  // openTerminals skips ended terminals, so two count here and the open goes through.
  EXPECT_FALSE(Open(alice_).empty());
}

TEST_F(TerminalTest, AnEndedTerminalReplaysItsScrollbackAndRefusesInput) {
  // More than the scrollback holds, then an exit.
  Shell({"/bin/sh", "-c", "head -c 70000 /dev/zero | tr '\\0' a; printf END"});
  std::string id = Open(alice_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(WaitUntil([&] { return findTerminal(id)->done(); }));

  // Nothing is live any more: the stream sends the scrollback and the end event, and returns.
  std::string body = StreamToEnd(id, alice_);
  EXPECT_THAT(body, EndsWith("event: end\ndata: \n\n"));
  std::string replay = Output(body);
  EXPECT_EQ(replay.size(), kTermScrollback);
  EXPECT_THAT(replay, EndsWith("aaaEND\r\n[session ended]\r\n"));
  // The tail is 3 + 19 = 22 bytes, so the first character that is not an a stands at 65,514.
  EXPECT_EQ(replay.find_first_not_of('a'),
            replay.size() - std::string("END\r\n[session ended]\r\n").size());

  Reply late = Type(id, alice_, "echo\n");
  // 410 tells the client that the terminal existed and has ended, which differs from the 404 for
  // an unknown one.
  EXPECT_EQ(late.code, 410);
  EXPECT_EQ(late.ErrorCode(), "closed");
  EXPECT_EQ(late.ErrorMessage(), "the terminal has ended");
}

TEST_F(TerminalTest, LiveStreamPingsAndEndsWhenTheShellExits) {
  std::string id = Open(alice_);
  ASSERT_FALSE(id.empty());
  auto s = Watch(id, alice_);
  // With the ping interval at 150 ms, a quiet stream soon shows one.
  EXPECT_TRUE(
      s->w.WaitFor([](const std::string& t) { return t.find(": ping\n\n") != std::string::npos; }));
  EXPECT_EQ(Type(id, alice_, "echo hi\n").code, 204);
  EXPECT_TRUE(s->WaitOutput("hi\r\n"));
  EXPECT_EQ(Type(id, alice_, "exit\n").code, 204);
  EXPECT_TRUE(
      s->w.WaitFor([](const std::string& t) { return t.ends_with("event: end\ndata: \n\n"); }));
  s->serving.join();
  // The end line is written before the queues close, and Take hands out queued chunks first, so a
  // live viewer gets it ahead of the end event.
  EXPECT_THAT(Output(s->w.body()), EndsWith("[session ended]\r\n"));
}

TEST_F(TerminalTest, ADetachedTerminalIsClosedAfterTheGrace) {
  std::string id = Open(alice_);
  ASSERT_FALSE(id.empty());
  pid_t shell = findTerminal(id)->Pid();
  {
    auto s = Watch(id, alice_);
    // The subscription must be in place before the block ends, or there would be no viewer whose
    // leaving starts the grace.
    ASSERT_TRUE(WaitUntil([&] { return findTerminal(id)->Subscribers() == 1; }));
  }
  // A viewer back within the grace keeps it, beyond the first check.
  std::this_thread::sleep_for(milliseconds(200));
  auto again = Watch(id, alice_);
  // Now about 600 ms have passed since the first viewer left, so its check has run and found the
  // terminal in use again.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_NE(findTerminal(id), nullptr);
  EXPECT_FALSE(findTerminal(id)->done());

  // Leaving starts a new check, and this time nobody comes back.
  again->Leave();
  // The entry goes after the close in the detach thread, so once it is missing the terminal has
  // ended.
  EXPECT_TRUE(WaitUntil([&] { return findTerminal(id) == nullptr; }));
  EXPECT_TRUE(WaitUntil([&] { return !Alive(shell); }));
}

TEST_F(TerminalTest, TheReaperClosesIdleAndEndedTerminals) {
  std::string idle = Open(alice_);
  // A shell that exits at once gives a terminal that has ended but is still registered.
  Shell({"/bin/true"});
  std::string ended = Open(alice_);
  ASSERT_FALSE(idle.empty());
  ASSERT_FALSE(ended.empty());
  ASSERT_TRUE(WaitUntil([&] { return findTerminal(ended)->done(); }));
  Shell({"/bin/sh"});
  std::string fresh = Open(alice_);
  ASSERT_FALSE(fresh.empty());
  // Shortened after the three opens, so none is reaped while the test sets them up.
  Timing([](TermTiming& t) {
    t.idle_limit = milliseconds(300);
    t.reaper_period = milliseconds(100);
  });
  EXPECT_TRUE(WaitUntil([&] { return findTerminal(ended) == nullptr; }));
  // A request moves the idle clock.
  for (int i = 0; i < 5; ++i) {
    // Five requests 100 ms apart keep this terminal below the 300 ms limit while the idle one,
    // which gets none, passes it within the same half second.
    EXPECT_EQ(Type(fresh, alice_, " ").code, 204);
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(findTerminal(idle), nullptr);
  EXPECT_NE(findTerminal(fresh), nullptr);
  // Looking a terminal up does not touch its idle clock, so the polling here does not keep it
  // alive.
  EXPECT_TRUE(WaitUntil([&] { return findTerminal(fresh) == nullptr; }));
}

TEST_F(TerminalTest, ClosingKillsTheShellsSessionButNotLaterProcesses) {
  // The trap writes the second sleep's pid here, because the stream is closed by the time that
  // process starts.
  const std::string late = dir_.Path("late.pid");
  // The sleeps ignore hang-ups (the kernel's too, when the leader dies); the
  // shell starts the second one after the hang-up.
  Shell(
      {"/bin/sh", "-c",
       "trap 'sleep 0.1; (trap \"\" HUP; exec sleep 300) & echo $! > " + late +
           "' HUP; (trap '' HUP; exec sleep 300) & echo \"bg=$!\"; while :; do sleep 0.05; done"});
  std::string id = Open(alice_);
  ASSERT_FALSE(id.empty());
  auto s = Watch(id, alice_);
  // Waits for the line end, so the pid after "bg=" is complete when it is parsed.
  ASSERT_TRUE(s->WaitOutput("\r\n"));
  std::string out = Output(s->w.Seen());
  pid_t bg = std::stoi(out.substr(out.find("bg=") + 3));
  ASSERT_TRUE(Alive(bg));

  EXPECT_EQ(Post("/api/user/terminal/" + id + "/close", alice_, json::object()).code, 204);
  // Hung up at once, the sleep ignoring it is killed after the delay.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_TRUE(Alive(bg));
  EXPECT_TRUE(WaitUntil([&] { return !Alive(bg); }));
  // Started after the hang-up: not killed (the pid-reuse guard).
  ASSERT_TRUE(WaitUntil([&] { return !testing::ReadFileOrEmpty(late).empty(); }));
  pid_t after = std::stoi(testing::ReadFileOrEmpty(late));
  // Past the 400 ms kill delay, so the kill pass has been and gone.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_TRUE(Alive(after));
  // Nothing else would end this process for up to 300 seconds.
  kill(after, SIGKILL);
}

// As a real account: runuser -l with a throwaway system user whose shell is
// /bin/bash and whose home lies below a temporary home root.
class TerminalRealTest : public TerminalTest {
 protected:
  // Each skip leaves SetUp early, and the test body does not run then, but TearDown does, so it
  // must cope with an account that was not created.
  void SetUp() override {
    TerminalTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a throwaway account";
    for (const char* tool :
         {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/sbin/runuser", "/bin/bash"}) {
      if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
    }
    // An account that exists already must not be touched, since TearDown removes bob.
    if (getpwnam("bob") != nullptr) GTEST_SKIP() << "a system user bob exists already";
    std::string home_root = dir_.Path("realhome");
    // bob has to pass through the temporary directories to reach his home, so they are opened to
    // other users.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    dir_.MkdirAll("realhome/bob");
    ASSERT_EQ(chmod(home_root.c_str(), 0755), 0);
    ASSERT_EQ(bob_user_.Create("bob", home_root + "/bob", "/bin/bash"), "");
    ASSERT_EQ(chown((home_root + "/bob").c_str(), bob_user_.uid(), bob_user_.gid()), 0);
    Configure("home_root=" + home_root + "\n");
    // The real runuser_bin -l bob.
    for (const auto& def : da::PathSettingDefs()) {
      if (def.key == "runuser_bin") da::SetPathSetting("runuser_bin", std::string(def.def));
    }
    bob_ = Session("bob", "user");
  }
  void TearDown() override {
    // Closes the terminals first: an account cannot well be removed while its processes run.
    TerminalTest::TearDown();
    if (bob_user_.uid() != 0) {
      // Give the killed shell's processes a moment to leave the account.
      std::this_thread::sleep_for(milliseconds(500));
    }
    bob_user_.Remove();
  }
  zorvik::testing::ThrowawayUser bob_user_;
  Cookie bob_;
};

TEST_F(TerminalRealTest, ALoginShellOfTheAccount) {
  std::string id = Open(bob_, {{"cols", 90}, {"rows", 25}});
  ASSERT_FALSE(id.empty());
  // The slave belongs to the account.
  auto s = Watch(id, bob_);
  // Checks in one line the user, the size given at open, the owner and mode of the slave, and the
  // home directory of the login.
  EXPECT_EQ(Type(id, bob_,
                 "echo hi; id -un; stty size; stat -c '%U %a' \"$(tty)\"; echo \"home=$HOME\"\n")
                .code,
            204);
  EXPECT_TRUE(
      s->WaitOutput("hi\r\nbob\r\n25 90\r\nbob 620\r\nhome=" + dir_.Path("realhome/bob") + "\r\n"))
      << Output(s->w.Seen());
  EXPECT_EQ(Post("/api/user/terminal/" + id + "/resize", bob_, {{"cols", 132}, {"rows", 43}}).code,
            204);
  // The word is split in the command, so the echoed input does not contain "sleep=" and a match
  // must come from the output, where the pid follows.
  EXPECT_EQ(Type(id, bob_, "stty size; sleep 300 & echo \"sl\"\"eep=$!\"\n").code, 204);
  EXPECT_TRUE(s->WaitOutput("43 132\r\n"));
  ASSERT_TRUE(s->WaitOutput("sleep="));
  // Output may arrive in pieces; the line end shows that the whole pid is there.
  ASSERT_TRUE(s->w.WaitFor([](const std::string& t) {
    std::string o = Output(t);
    size_t at = o.find("sleep=");
    return at != std::string::npos && o.find("\r\n", at) != std::string::npos;
  }));
  std::string out = Output(s->w.Seen());
  pid_t sleeper = std::stoi(out.substr(out.find("sleep=") + 6));
  ASSERT_TRUE(Alive(sleeper));

  // Another login session of the same account gets 404.
  Cookie second = Session("bob", "user");
  // Being the same account is not enough with a real login either.
  EXPECT_EQ(Type(id, second, "echo no\n").code, 404);

  EXPECT_EQ(Post("/api/user/terminal/" + id + "/close", bob_, json::object()).code, 204);
  s->serving.join();
  // The sleep is a background job, yet it belongs to the shell's session, and the close reaches it
  // through the session id in /proc.
  EXPECT_TRUE(WaitUntil([&] { return !Alive(sleeper); }));
}

}  // namespace
}  // namespace zorvik::files
