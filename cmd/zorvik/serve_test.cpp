// End-to-end tests of `zorvik serve`: the real executable (ZORVIK_BIN) on a
// free loopback port against the demo tree.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/strings.h"
#include "testing/tempdir.h"

namespace zorvik::cmd {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::HasSubstr;

// Each test prepares files in a temporary directory, starts the server as a child process through
// Proc, and waits for a log line before it sends requests. Requests go over raw sockets:
// RequestText builds the text, Fetch or FetchTLS sends it, and Parse turns the bytes read until
// the close into a Reply. Config files, certificates and queues must be written before the start
// that should see them. Most checks on the log come after Wait, when the process has ended and its
// last lines are written. Without ZORVIK_BIN the fixture skips every test.
std::string Bin() {
  const char* b = std::getenv("ZORVIK_BIN");
  return b ? b : "";
}

// Binding with port 0 lets the kernel pick an unused port, and getsockname reads back which one.
// The socket is closed before returning so that the server can bind the same number.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:port, or -1.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // A receive gives up after 20 seconds, so a server that never answers or never closes makes
  // ReadAll return what it has instead of hanging the test.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the test program. An error just stops the sending; the test then notices it by the missing
// or incomplete reply.
void SendAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until the peer closes, or until an error or the receive timeout. It depends on the
// "Connection: close" that RequestText sends, since no Content-Length is looked at here.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// A reply without a complete header block keeps status 0, so failed connections and cut-off
// answers fail a status check without a separate error path. When a header repeats, the last value
// wins. The body is the raw rest of the bytes; no transfer encoding is undone.
Reply Parse(const std::string& raw) {
  Reply r;
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  auto lines = Split(raw.substr(0, end), "\r\n");
  if (lines.empty() || lines[0].size() < 12) return r;
  // In "HTTP/1.1 200 OK" the first nine characters are the version and a space, so the three from
  // index 9 are "200". The length check above needs 12 for the same reason.
  r.status = std::atoi(lines[0].substr(9, 3).c_str());
  for (size_t i = 1; i < lines.size(); i++) {
    Cut c = CutString(lines[i], ":");
    r.headers[ToLower(c.before)] = std::string(TrimSpace(c.after));
  }
  r.body = raw.substr(end + 4);
  return r;
}

// Whatever is passed as `extra` must be whole header lines, each ending in \r\n, because the \r\n
// after it is the blank line that closes the header block.
std::string RequestText(const std::string& method, const std::string& target,
                        const std::string& extra = "") {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}\r\n", method,
                     target, extra);
}

// The body is sent as it is, with no length added; a caller that passes one must put
// Content-Length in `extra`, as FetchJSON does. A failed connection gives a Reply with status 0.
Reply Fetch(int port, const std::string& method, const std::string& target,
            const std::string& extra = "", const std::string& body = "") {
  int fd = Connect(port);
  if (fd < 0) return {};
  SendAll(fd, RequestText(method, target, extra) + body);
  std::string raw = ReadAll(fd);
  ::close(fd);
  return Parse(raw);
}

// A request with a JSON body (and more header lines in `extra`).
Reply FetchJSON(int port, const std::string& method, const std::string& target,
                const std::string& body, const std::string& extra = "") {
  return Fetch(
      port, method, target,
      fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n{}", body.size(), extra),
      body);
}

// One HTTPS request with certificate checks off (the certificate is made by
// the test itself).
Reply FetchTLS(int port, const std::string& target) {
  // Each call makes its own context and connection, so no TLS session carries over between
  // requests. A failed connect or handshake leaves `out` with status 0. SSL_set_fd does not hand
  // over ownership of the socket, so it is closed separately after SSL_free.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  int fd = Connect(port);
  Reply out;
  if (fd >= 0) {
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      std::string req = RequestText("GET", target);
      SSL_write(ssl, req.data(), static_cast<int>(req.size()));
      std::string raw;
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
      out = Parse(raw);
    }
    SSL_free(ssl);
    ::close(fd);
  }
  SSL_CTX_free(ctx);
  return out;
}

// The server process with its standard error stream in a file.
class Proc {
 public:
  // The child sends its standard error to a freshly truncated file and drops standard output, so
  // Stderr() shows only what this process logged there. The parent returns at once, before the
  // program is ready; callers wait with WaitLog or Wait.
  Proc(const std::vector<std::string>& args, const std::string& err_path) : err_path_(err_path) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      std::vector<char*> argv;
      std::string bin = Bin();
      argv.push_back(bin.data());
      // execv wants writable char pointers and a null at the end. The pointers lead into `bin` and
      // `copy`, so both must stay alive and unchanged until the call.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(bin.c_str(), argv.data());
      // Reached only when execv fails. _exit leaves without running the test program's exit
      // handlers or flushing its buffers a second time in the child; a test sees the failure as
      // exit code 127.
      _exit(127);
    }
  }
  ~Proc() {
    // A child that Wait has already reaped must not be signalled, because its process number may
    // belong to another process by then. Otherwise it is killed and reaped here, so a test that
    // stops early leaves no server behind.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int sig) { ::kill(pid_, sig); }

  // The exit code, or -1 when the process did not end within `limit` (or was
  // killed by a signal).
  int Wait(milliseconds limit) {
    // Polls every 20 ms with WNOHANG so that the limit can be kept. On a timeout `exited_` stays
    // false, which leaves the process to the destructor.
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    return -1;
  }

  std::string Stderr() const { return testing::ReadFileOrEmpty(err_path_); }

  // Waits until the log shows `text` (or the limit passes).
  bool WaitLog(const std::string& text, milliseconds limit = milliseconds(15000)) const {
    // Rereads the whole file on each round, so text logged before the call counts too. When
    // waiting for a second occurrence of the same message this returns at once.
    auto deadline = steady_clock::now() + limit;
    while (steady_clock::now() < deadline) {
      if (Stderr().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string err_path_;
};

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests may take the tree and
    // the port as given.
    if (Bin().empty()) GTEST_SKIP() << "ZORVIK_BIN not set";
    testing::WriteDemoTree(dir_.path());
    port_ = FreePort();
  }

  std::string DA() const { return dir_.Path("directadmin"); }
  std::string Custom() const { return dir_.Path("zorvik/custom/zorvik.conf"); }

  // The --dev pair stays last in the fixed part, because the sign-in test replaces it through
  // args.back(). That works only when no `extra` is given, as those arguments are put after it.
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"serve",
                                  "--da-root",
                                  DA(),
                                  "--custom",
                                  Custom(),
                                  "--listen",
                                  fmt::format("127.0.0.1:{}", port_),
                                  "--log-dir",
                                  "-",
                                  "--dev",
                                  "admin:secret"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::unique_ptr<Proc> Start(std::vector<std::string> extra = {}) {
    auto p = std::make_unique<Proc>(Args(std::move(extra)), dir_.Path("stderr.log"));
    // This is EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
    // returns a value. The process is returned even when it never listened, and the test goes on
    // with that failure recorded.
    EXPECT_TRUE(p->WaitLog("msg=listening")) << p->Stderr();
    return p;
  }

  // The server without static files, logging to files in logs/; waits (at
  // most 15 s) until logs/zorvik.log records that it listens.
  std::unique_ptr<Proc> StartLoggingToFiles() {
    auto p = std::make_unique<Proc>(
        std::vector<std::string>{"serve", "--da-root", DA(), "--custom", Custom(), "--listen",
                                 fmt::format("127.0.0.1:{}", port_), "--log-dir", dir_.Path("logs"),
                                 "--dev", "admin:pw", "--no-static"},
        dir_.Path("stderr.log"));
    const std::string log_file = dir_.Path("logs/zorvik.log");
    auto deadline = steady_clock::now() + std::chrono::seconds(15);
    // The log file holds JSON records, so the message is looked for in its quotes, unlike the
    // msg=listening form on standard error. Running out of time is not reported here; the requests
    // that follow would fail.
    while (testing::ReadFileOrEmpty(log_file).find("\"listening\"") == std::string::npos &&
           steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    return p;
  }

  // Rewrites the file with the text at its end, so the text needs its own line feed. Call it
  // before the server starts for the setting to count from the beginning.
  void AppendCustom(const std::string& text) {
    std::string c = testing::ReadFileOrEmpty(Custom());
    dir_.WriteFile("zorvik/custom/zorvik.conf", c + text, 0600);
  }

  // Runs the openssl command line tool, which must be installed, and puts a self-signed
  // certificate and its key into the tree's conf directory. An existing pair is replaced.
  void MakeCert() {
    std::string cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=localhost -keyout {}/conf/cakey.pem -out {}/conf/cacert.pem >/dev/null 2>&1",
        DA(), DA());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  testing::TempDir dir_;
  int port_ = 0;
};

TEST_F(ServeTest, AnswersTheAPIFrontEndAndLegacyPaths) {
  auto p = Start();
  Reply v = Fetch(port_, "GET", "/api/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.body,
            "{\"build_time\":\"2026-11-05T10:07:18Z\",\"name\":\"ZorvikPanel\",\"version\":"
            "\"0.6.1\"}\n");
  EXPECT_EQ(v.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(v.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(v.headers["x-frame-options"], "DENY");
  EXPECT_EQ(v.headers["referrer-policy"], "same-origin");
  EXPECT_EQ(v.headers["permissions-policy"], "camera=(), microphone=(), geolocation=()");
  EXPECT_EQ(v.headers["cross-origin-opener-policy"], "same-origin");
  EXPECT_EQ(v.headers["cross-origin-resource-policy"], "same-origin");
  EXPECT_THAT(v.headers["content-security-policy"], HasSubstr("default-src 'self'"));
  // Over plain HTTP the header must be absent; the TLS test checks that it is sent there.
  EXPECT_EQ(v.headers.count("strict-transport-security"), 0u);

  Reply nope = Fetch(port_, "GET", "/api/nope");
  EXPECT_EQ(nope.status, 404);
  EXPECT_EQ(nope.body, "{\"error\":{\"code\":\"not_found\",\"message\":\"no such endpoint\"}}\n");

  // The legacy paths report an unknown command with status 200 and error=1 in a form-encoded body,
  // where the JSON API uses 404. With json=yes the same fields come as JSON.
  Reply legacy = Fetch(port_, "GET", "/CMD_API_NOPE");
  EXPECT_EQ(legacy.status, 200);
  EXPECT_EQ(legacy.body,
            "details=This+command+is+not+implemented+by+ZorvikPanel+yet&error=1&text=Unknown+"
            "command");
  Reply legacy_json = Fetch(port_, "GET", "/CMD_API_NOPE?json=yes");
  EXPECT_EQ(nlohmann::json::parse(legacy_json.body)["text"], "Unknown command");

  Reply page = Fetch(port_, "GET", "/user/domains");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(page.headers["cache-control"], "no-cache");
  EXPECT_THAT(page.body, HasSubstr("<title>ZorvikPanel</title>"));
  EXPECT_THAT(page.body, HasSubstr("<div id=\"root\"></div>"));

  // The page's script is served with year-long caching.
  size_t at = page.body.find("/assets/index-");
  // Has to be fatal: with `at` at npos the substr below would throw.
  ASSERT_NE(at, std::string::npos);
  std::string js = page.body.substr(at, page.body.find('"', at) - at);
  Reply script = Fetch(port_, "GET", js);
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.headers["cache-control"], "public, max-age=31536000, immutable");
  EXPECT_EQ(script.headers["content-type"], "text/javascript; charset=utf-8");

  // Guarded routes without a session; the public sign-out always answers.
  Reply guarded = Fetch(port_, "GET", "/api/session");
  EXPECT_EQ(guarded.status, 401);
  EXPECT_THAT(guarded.body, HasSubstr("\"unauthorized\""));
  Reply logout = Fetch(port_, "POST", "/api/logout", "Content-Length: 0\r\n");
  EXPECT_EQ(logout.status, 200);
  EXPECT_EQ(logout.body, "{\"ok\":true}\n");

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
  std::string log = p->Stderr();
  EXPECT_THAT(log, HasSubstr("level=WARN msg=\"DEVELOPMENT MODE: static credentials in use"));
  EXPECT_THAT(log, HasSubstr("msg=\"starting ZorvikPanel\" version=0.6.1"));
  EXPECT_THAT(log, HasSubstr("msg=http method=GET path=/api/version status=200"));
  EXPECT_THAT(log, HasSubstr("level=INFO msg=stopped"));
  // The port is the custom file's, so no port warning.
  EXPECT_THAT(log, ::testing::Not(HasSubstr("port= is not set")));
}

TEST_F(ServeTest, SignInSessionAndSignOut) {
  std::vector<std::string> args = Args();
  // Args() ends with the --dev pair, so this swaps the user. Start() has no way to do that, which
  // is why the process is built by hand here.
  args.back() = "alice:pw";  // the --dev pairs
  auto p = std::make_unique<Proc>(args, dir_.Path("stderr.log"));
  ASSERT_TRUE(p->WaitLog("msg=listening")) << p->Stderr();

  Reply wrong = FetchJSON(port_, "POST", "/api/login", R"({"username":"alice","password":"no"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.headers.count("set-cookie"), 0u);

  Reply in = FetchJSON(port_, "POST", "/api/login", R"({"username":"alice","password":"pw"})");
  ASSERT_EQ(in.status, 200) << in.body;
  const std::string set = in.headers["set-cookie"];
  ASSERT_THAT(set, ::testing::StartsWith("zorvik_session="));
  EXPECT_THAT(set, HasSubstr("; Path=/; HttpOnly; SameSite=Strict"));
  EXPECT_THAT(set, ::testing::Not(HasSubstr("Secure")));
  // Only the name=value part goes back to the server: "zorvik_session=abc; Path=/; HttpOnly"
  // becomes "Cookie: zorvik_session=abc". The attributes after the first semicolon are meant for
  // the browser.
  const std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  auto info = nlohmann::json::parse(in.body);
  EXPECT_EQ(info["username"], "alice");
  const std::string csrf = info["csrf"];
  ASSERT_FALSE(csrf.empty());

  for (const char* path : {"/api/session", "/api/session/state", "/api/info"}) {
    Reply r = Fetch(port_, "GET", path, cookie);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
  }
  EXPECT_EQ(nlohmann::json::parse(Fetch(port_, "GET", "/api/session", cookie).body)["username"],
            "alice");

  // A cookie POST without the anti-forgery header.
  Reply no_csrf =
      FetchJSON(port_, "POST", "/api/session/switch-level", R"({"level":"user"})", cookie);
  EXPECT_EQ(no_csrf.status, 403);
  EXPECT_THAT(no_csrf.body, HasSubstr("\"csrf\""));
  Reply with_csrf = FetchJSON(port_, "POST", "/api/session/switch-level", R"({"level":"user"})",
                              cookie + "X-CSRF-Token: " + csrf + "\r\n");
  EXPECT_EQ(with_csrf.status, 200) << with_csrf.body;

  // HTTP Basic on the legacy login test.
  Reply basic = Fetch(port_, "GET", "/CMD_API_LOGIN_TEST", "Authorization: Basic YWxpY2U6cHc=\r\n");
  EXPECT_EQ(basic.status, 200);
  EXPECT_EQ(basic.body, "details=User+alice+%28user%29&error=0&text=Login+OK");

  Reply out = Fetch(port_, "POST", "/api/logout", cookie + "Content-Length: 0\r\n");
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.headers["set-cookie"],
            "zorvik_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  // Sends the old cookie once more. The 401 shows that the session has ended on the server, not
  // merely that the browser was told to drop its cookie.
  EXPECT_EQ(Fetch(port_, "GET", "/api/session", cookie).status, 401);

  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
  const std::string log = p->Stderr();
  EXPECT_THAT(log, HasSubstr("msg=login_failed audit=true user=alice ip=127.0.0.1 blocked=false"));
  EXPECT_THAT(log, HasSubstr("msg=login audit=true user=alice as=\"\" ip=127.0.0.1 level=user"));
  EXPECT_THAT(log, HasSubstr("msg=logout audit=true user=alice ip=127.0.0.1"));
  EXPECT_THAT(log, HasSubstr("msg=http method=GET path=/api/session status=200"));
  // The anti-forgery token must not show up anywhere in the log, even though requests carrying it
  // were logged.
  EXPECT_THAT(log, ::testing::Not(HasSubstr(csrf)));
}

TEST_F(ServeTest, SighupReloadsAndABrokenCustomFileKeepsTheOldConfig) {
  auto p = Start();
  std::filesystem::rename(Custom(), Custom() + ".bak");
  // A directory in the file's place makes reading fail whatever the user's rights, which a change
  // of mode would not do for root.
  std::filesystem::create_directories(Custom());  // unreadable as a file
  p->Signal(SIGHUP);
  EXPECT_TRUE(p->WaitLog("level=ERROR msg=reload err=")) << p->Stderr();
  EXPECT_EQ(Fetch(port_, "GET", "/api/version").status, 200);

  // The directory has to go first, since a file cannot be renamed over a directory.
  std::filesystem::remove(Custom());
  std::filesystem::rename(Custom() + ".bak", Custom());
  p->Signal(SIGHUP);
  EXPECT_TRUE(p->WaitLog("msg=\"configuration reloaded\"")) << p->Stderr();
  EXPECT_EQ(Fetch(port_, "GET", "/api/version").status, 200);
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
}

TEST_F(ServeTest, SigtermLetsARequestInFlightFinish) {
  auto p = Start();
  int fd = Connect(port_);
  ASSERT_GE(fd, 0);
  // Half a request: the connection is busy when the stop arrives.
  std::string req = RequestText("GET", "/api/version");
  // The first 20 bytes are "GET /api/version HTT", so the request line itself is incomplete. The
  // pause after it gives the server time to accept the connection and read them before the signal.
  SendAll(fd, req.substr(0, 20));
  std::this_thread::sleep_for(milliseconds(200));
  auto start = steady_clock::now();
  p->Signal(SIGTERM);
  std::this_thread::sleep_for(milliseconds(500));
  // New connections are refused at once.
  int late = Connect(port_);
  // The listening socket must be closed while the older connection is still being served, which
  // the second half of the request then proves.
  EXPECT_LT(late, 0);
  if (late >= 0) ::close(late);
  SendAll(fd, req.substr(20));
  Reply r = Parse(ReadAll(fd));
  ::close(fd);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0) << p->Stderr();
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ServeTest, TLSWithStrictTransportSecurity) {
  MakeCert();
  AppendCustom("ssl=1\n");
  auto p = Start();
  EXPECT_TRUE(p->WaitLog("tls=true")) << p->Stderr();
  Reply v = FetchTLS(port_, "/api/version");
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.headers["strict-transport-security"], "max-age=31536000; includeSubDomains");
  Reply page = FetchTLS(port_, "/");
  EXPECT_EQ(page.headers["strict-transport-security"], "max-age=31536000; includeSubDomains");
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
}

TEST_F(ServeTest, StartUpFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string log;
  };
  MakeCert();
  // Leaves the certificate without its key, so with ssl=1 the first case fails when the server
  // sets up TLS. The other cases end for their own reasons.
  std::filesystem::remove(DA() + "/conf/cakey.pem");
  AppendCustom("ssl=1\n");
  // A plain file cannot hold a directory, so creating afile/logs fails in the last case.
  dir_.WriteFile("afile", "x");
  // Command line mistakes end with code 2, failures in setting up with code 1. The --dev cases
  // also pin what is logged of a bad entry: ":pw" appears as ":****", "bob" has no colon and is
  // shown whole, and the empty piece after "a:1," is shown as "".
  const std::vector<Case> cases = {
      {"missing key", Args(), 1, "level=ERROR msg=server err="},
      {"bad flag", Args({"--nope"}), 2, "flag provided but not defined: -nope"},
      {"bad dev entry",
       {"serve", "--da-root", DA(), "--log-dir", "-", "--dev", "a:1,:pw"},
       2,
       "level=ERROR msg=\"bad --dev entry; want user:pass\" entry=:****"},
      {"dev entry without colon",
       {"serve", "--da-root", DA(), "--log-dir", "-", "--dev", "a:1,bob"},
       2,
       "entry=bob"},
      {"trailing comma",
       {"serve", "--da-root", DA(), "--log-dir", "-", "--dev", "a:1,"},
       2,
       "entry=\"\""},
      {"tree missing",
       {"serve", "--da-root", dir_.Path("none"), "--log-dir", "-"},
       1,
       "msg=\"DirectAdmin data tree not usable\" root=" + dir_.Path("none")},
      {"log dir", {"serve", "--log-dir", dir_.Path("afile/logs")}, 1, "log setup: mkdir"},
  };
  for (const auto& c : cases) {
    Proc p(c.args, dir_.Path("stderr.log"));
    EXPECT_EQ(p.Wait(milliseconds(15000)), c.code) << c.name << "\n" << p.Stderr();
    EXPECT_THAT(p.Stderr(), HasSubstr(c.log)) << c.name;
    // Args() passes admin:secret, so this matters for the first two cases: the password must not
    // be logged when the start fails.
    EXPECT_THAT(p.Stderr(), ::testing::Not(HasSubstr("secret"))) << c.name;
  }
}

// The panel's own task processor in the real executable: a SIGTERM during a
// slow task records it and starts nothing more; a SIGKILL loses only the task
// under way. After each restart finished tasks never run again and the rest
// run once.
TEST_F(ServeTest, TaskProcessorResumesAfterStopAndCrash) {
  std::string slow = dir_.Path("slow");
  std::string quota_log = dir_.Path("setquota.log");
  std::string setquota = dir_.WriteFile("setquota",
                                        "#!/bin/sh\necho start >> " + quota_log + "\nwhile [ -e " +
                                            slow + " ]; do sleep 0.05; done\n",
                                        0755);
  AppendCustom("task_processor=zorvik\nsetquota_bin=" + setquota + "\n");
  std::string state = dir_.Path("zorvik/state");
  auto log_lines = [&] {
    std::vector<std::string> tasks;
    for (const auto& line : Split(testing::ReadFileOrEmpty(state + "/task.log"), "\n")) {
      if (line.empty()) continue;
      tasks.push_back(nlohmann::json::parse(line)["task"].get<std::string>());
    }
    return tasks;
  };
  // Checks the condition once more after the deadline, so a result that arrives during the last
  // sleep still counts.
  auto wait_for = [&](auto done) {
    auto deadline = steady_clock::now() + milliseconds(20000);
    while (!done() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
    return done();
  };
  auto started = [&](size_t n) {
    // The text "start\n" splits into "start" and an empty piece, so a size above 1 means at least
    // one run. `n` is captured by value because the returned lambda outlives the parameter.
    return [&, n] { return Split(testing::ReadFileOrEmpty(quota_log), "\n").size() > n; };
  };
  const std::string quota = "action=rewrite&user=bob&value=quota";
  auto safemode = [](const std::string& tag) {
    return "action=cache&user=" + tag + "&value=safemode";
  };

  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    // Both rounds share one tree, so the records of the round before are cleared first. Removing a
    // file that is not there is no error.
    std::filesystem::remove(quota_log);
    std::filesystem::remove(state + "/task.log");
    dir_.WriteFile("slow", "");
    dir_.WriteFile("zorvik/state/task.queue",
                   safemode("first") + "\n" + quota + "\n" + safemode("last") + "\n", 0600);
    {
      auto p = Start();
      ASSERT_TRUE(p->WaitLog("msg=\"task processor running\" queue=" + state)) << p->Stderr();
      // The signal must arrive while the quota task is running: the first task is then finished
      // and the last not begun, which is what the expected logs below rely on.
      ASSERT_TRUE(wait_for(started(1)));
      p->Signal(sig);
      // The result is not checked, since a killed process gives -1 by design. The wait still
      // matters: the old server must be gone before the next one takes the port and the queue.
      p->Wait(milliseconds(20000));
    }
    if (sig == SIGTERM) {
      // The task under way was stopped and recorded; the last one waits.
      EXPECT_EQ(log_lines(), (std::vector<std::string>{safemode("first"), quota}));
    } else {
      EXPECT_EQ(log_lines(), (std::vector<std::string>{safemode("first")}));
    }
    // Lets the script finish, so after SIGKILL the repeated quota task can complete.
    std::filesystem::remove(slow);
    auto p = Start();
    ASSERT_TRUE(wait_for([&] { return log_lines().size() == 3; })) << p->Stderr();
    std::vector<std::string> want = {safemode("first"), quota, safemode("last")};
    // Three entries may be followed by a fourth if a task ran twice; the pause gives it time to
    // appear before the exact list is compared.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(log_lines(), want);
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(milliseconds(20000)), 0);
  }
}

TEST_F(ServeTest, PortWarningWithoutCustomPort) {
  // The custom file has no port: DirectAdmin's (invalid, so nothing binds)
  // is used and the warning names it.
  std::string c = testing::ReadFileOrEmpty(Custom());
  // Drops the first line of the custom file, which is where the demo tree must have its port=
  // setting for this test to work.
  dir_.WriteFile("zorvik/custom/zorvik.conf", c.substr(c.find('\n') + 1), 0600);
  dir_.WriteFile("directadmin/conf/directadmin.conf", "port=70000\n", 0600);
  // Built without Args(), because --listen there would name the address and the configured port
  // would not be used. 70000 is above 65535, the highest port, so the start ends with code 1.
  Proc p({"serve", "--da-root", DA(), "--custom", Custom(), "--log-dir", "-", "--dev", "a:b"},
         dir_.Path("stderr.log"));
  EXPECT_EQ(p.Wait(milliseconds(15000)), 1);
  std::string log = p.Stderr();
  EXPECT_THAT(log, HasSubstr("level=WARN msg=\"port= is not set in the custom config; using "
                             "DirectAdmin's port, so both panels cannot run at once\" port=70000 "
                             "custom=" +
                             Custom()));
  EXPECT_THAT(log, HasSubstr("level=ERROR msg=server"));
}

TEST_F(ServeTest, NoStaticAndLogFiles) {
  auto p = StartLoggingToFiles();
  std::string log_file = dir_.Path("logs/zorvik.log");
  Reply root = Fetch(port_, "GET", "/");
  EXPECT_EQ(root.status, 404);
  EXPECT_EQ(root.body, "404 page not found\n");
  EXPECT_EQ(Fetch(port_, "GET", "/api/version").status, 200);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
  for (const std::string& line : Split(TrimSpaceCopy(testing::ReadFileOrEmpty(log_file)), "\n")) {
    // With exceptions off, a line that is not JSON comes back as a discarded value, and the
    // assertion can then show the line itself.
    auto rec = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(rec.is_discarded()) << line;
    EXPECT_TRUE(rec.contains("time") && rec.contains("level") && rec.contains("msg"));
  }
  EXPECT_THAT(testing::ReadFileOrEmpty(log_file), HasSubstr("\"msg\":\"stopped\""));
  // No one signs in during this test, so the audit file has to exist without any such event.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("logs/audit.log")));
}

// Without conf/mysql.conf the database client is not built at start: a
// warning, and the panel serves on (the first database request retries).
TEST_F(ServeTest, DatabaseClientMissingAtStartIsAWarning) {
  auto p = StartLoggingToFiles();
  std::string log_file = dir_.Path("logs/zorvik.log");
  EXPECT_EQ(Fetch(port_, "GET", "/api/version").status, 200);
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(milliseconds(10000)), 0);
  bool warned = false;
  for (const std::string& line : Split(TrimSpaceCopy(testing::ReadFileOrEmpty(log_file)), "\n")) {
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_discarded() ||
        rec.value("msg", "") != "database client not available; retried on use") {
      continue;
    }
    warned = true;
    EXPECT_EQ(rec.value("level", ""), "WARN");
    EXPECT_THAT(rec.value("err", ""), ::testing::StartsWith("mysql.conf: "));
  }
  // Without this flag the loop would pass when the warning is missing altogether, since its checks
  // run only on a matching record.
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace zorvik::cmd
