/*
 * Runs the mysql and mysqldump programs to query, change, dump and import databases, passing the
 * login in short-lived option files instead of on the command line. Operations build a ClientRun
 * and hand it to Runner, by default cliRun, which writes the option file, starts the program,
 * streams its output to a sink and masks passwords in its error text. Dump compresses that output
 * as it arrives. Import feeds the client through a pipe from a second thread, under a one-time
 * database user that is dropped afterwards. The server version and the client's sandbox option are
 * cached under mu_.
 */
#include "internal/databases/client.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "internal/auth/password.h"
#include "internal/base/strings.h"
#include "internal/da/chown.h"
#include "internal/da/kv.h"
#include "internal/da/runas.h"
#include "internal/databases/names.h"

namespace zorvik::databases {
namespace {

using namespace std::chrono_literals;

constexpr size_t kChunk = 64 << 10;
// Limit for one line of query output, 64 MiB; Query fails beyond it instead of buffering without
// end.
constexpr size_t kMaxLine = 64 << 20;
constexpr size_t kStderrCap = 64 << 10;
constexpr std::string_view kImportUserPrefix = "zk$i";

std::string TempDir() {
  // A TMPDIR that is set but empty counts as unset.
  const char* t = getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position and the loop would never end. cliRun relies on
  // this check when a secret is empty.
  if (from.empty()) return s;
  // The search resumes after the inserted text, so a replacement that contains the pattern, such
  // as one backslash becoming two, is not replaced again.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

std::string OptionText(const MySQLCreds& c) {
  std::string t = "[client]\n";
  t += "user=" + mysqlCnfQuote(c.User) + "\n";
  t += "password=" + mysqlCnfQuote(c.Passwd) + "\n";
  // The socket is used only for a local host: with Host "localhost" and a Socket the port is
  // ignored, while any other host gets a host line, plus a port line when Port is above 0.
  if (!c.Socket.empty() && (c.Host.empty() || c.Host == "localhost")) {
    t += "socket=" + c.Socket + "\n";
  } else {
    t += "host=" + c.Host + "\n";
    if (c.Port > 0) t += "port=" + std::to_string(c.Port) + "\n";
  }
  return t;
}

Result<void> WriteAll(int fd, std::string_view data, std::string_view path) {
  // write may take only part of the data, so the loop drops what was written and goes on; an
  // interrupted call is simply repeated.
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(PathError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

// The option file of a run as an account: a new 0700 folder in the temporary
// directory holding "my.cnf" (0600), both given to the account. Root creates
// them exclusively, so no link the account planted is followed.
struct AccountOptionFile {
  std::string dir;
  std::string path;
  // Also cleans up after a half-finished setup: each field is filled in only once its folder or
  // file exists. The file goes first because rmdir needs an empty folder.
  ~AccountOptionFile() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

Result<void> MakeAccountOptionFile(std::string_view user, const MySQLCreds& login,
                                   AccountOptionFile& f) {
  int64_t uid = TRY(da::LookupUID(user));
  int64_t gid = TRY(da::LookupPrimaryGID(user));
  std::string tmpl = TempDir() + "/.zorvik-imp-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return Fail(PathError("mkdtemp", tmpl, errno));
  f.dir = tmpl;
  std::string path = f.dir + "/my.cnf";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(PathError("create", path, errno));
  // Recorded as soon as the file exists, so that the destructor removes it if a later step fails.
  f.path = path;
  auto ok = WriteAll(fd, OptionText(login), path);
  // Changing the owner through the descriptor affects the file just created, whatever the path
  // names by then.
  if (ok && fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    ok = Fail(PathError("chown", path, errno));
  }
  if (close(fd) != 0 && ok) ok = Fail(PathError("close", path, errno));
  if (!ok) return ok;
  // The folder is handed over last: until then the account cannot enter it, so it cannot swap the
  // file while it is being written.
  int dfd = open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return Fail(PathError("open", f.dir, errno));
  int rc = fchown(dfd, static_cast<uid_t>(uid), static_cast<gid_t>(gid));
  int err = errno;
  close(dfd);
  if (rc != 0) return Fail(PathError("chown", f.dir, err));
  return Ok();
}

// The session's sql_mode without NO_BACKSLASH_ESCAPES, so the backslash
// escapes of sqlStr mean what they say whatever the server's global mode.
constexpr std::string_view kSessionMode =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
    "',NO_BACKSLASH_ESCAPES,', ','))";

// Random lower-case letters and digits.
Result<std::string> RandomName(size_t n) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  while (out.size() < n) {
    unsigned char buf[64];
    TRY(auth::RandomBytes(buf, sizeof buf));
    for (unsigned char b : buf) {
      // 252 = 7 * 36: no bias.
      if (b < 252 && out.size() < n) out += kAlphabet[b % 36];
    }
  }
  return out;
}

// zlib's gzip reader over the body: inflate with the gzip wrapper, a member
// after another continuing the stream as gunzip does. Output comes out in
// chunks of at most 64 KiB, so a highly compressed body never makes a large
// buffer.
class Gunzip {
 public:
  Gunzip() {
    std::memset(&zs_, 0, sizeof zs_);
    // Window bits of 15 are the largest window, and adding 16 makes zlib expect a gzip header and
    // trailer.
    ok_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
  }
  ~Gunzip() {
    if (ok_) inflateEnd(&zs_);
  }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // The next input; the previous one must be used up (Next gave "").
  void Feed(std::string_view in) {
    // Copied because zlib keeps a pointer to its input across several Next calls, when the
    // caller's buffer may have been reused.
    in_.assign(in);
    zs_.next_in = reinterpret_cast<Bytef*>(in_.data());
    zs_.avail_in = static_cast<uInt>(in_.size());
  }
  // The next piece of output; "" when the input is used up.
  Result<std::string_view> Next() {
    if (!ok_) return Fail(Error("gzip: cannot initialise the decompressor"));
    for (;;) {
      // Both conditions matter: with all input consumed, zlib can still hold output that did not
      // fit into the last buffer.
      if (zs_.avail_in == 0 && !more_out_) return std::string_view();
      if (ended_) {
        // Another member follows.
        inflateReset(&zs_);
        ended_ = false;
      }
      zs_.next_out = reinterpret_cast<Bytef*>(out_);
      zs_.avail_out = sizeof out_;
      int rc = inflate(&zs_, Z_NO_FLUSH);
      size_t n = sizeof out_ - zs_.avail_out;
      // A full output buffer may leave more output inside zlib.
      more_out_ = zs_.avail_out == 0;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        more_out_ = false;
      } else if (rc == Z_BUF_ERROR) {
        // With no input left this only means zlib has nothing more to give, for instance after
        // output that exactly filled the buffer. With input left, no progress means bad data.
        if (zs_.avail_in != 0) return Fail(Error("gzip: invalid data"));
        more_out_ = false;
      } else if (rc != Z_OK) {
        return Fail(Errorf("gzip: {}", zs_.msg != nullptr ? zs_.msg : "invalid data"));
      }
      // The view points into out_ and is overwritten by the next call. When a step yields no
      // bytes, such as one that reads only a header, the loop goes on, because "" would tell the
      // caller the input is used up.
      if (n > 0) return std::string_view(out_, n);
    }
  }
  // At the end of the input: the last member must be complete.
  Result<void> Finish() const {
    // ended_ is cleared when a further member begins, so a stream cut inside its second member
    // fails here too.
    if (!ended_) return Fail(Error("gzip: unexpected end of the compressed stream"));
    return Ok();
  }

 private:
  z_stream zs_;
  bool ok_ = false;
  bool ended_ = false;
  bool more_out_ = false;
  std::string in_;
  char out_[kChunk];
};

}  // namespace

// --- The login ------------------------------------------------------------------

std::string mysqlCnfQuote(std::string_view text) {
  // Backslashes must be doubled before quotes are escaped; the other way round, the backslash
  // added before a quote would itself be doubled and the quote would end the value early.
  std::string s = ReplaceAll(std::string(text), "\\", "\\\\");
  s = ReplaceAll(std::move(s), "\"", "\\\"");
  return "\"" + s + "\"";
}

Result<MySQLCreds> LoadMySQLCreds(const da::Root& root) {
  auto kv = da::ReadKV(root.Path("conf", "mysql.conf"));
  if (!kv) return Fail(Wrapf(kv.error(), "mysql.conf"));
  MySQLCreds c;
  c.User = kv->GetDefault("user", "da_admin");
  c.Passwd = kv->Get("passwd");
  c.Host = kv->GetDefault("host", "localhost");
  c.Port = static_cast<int>(da::parseInt(kv->Get("port")));
  c.Socket = kv->Get("socket");
  // Without a password no client is built, so later code can count on both being non-empty.
  if (c.User.empty() || c.Passwd.empty()) return Fail(Error("mysql.conf has no user/passwd"));
  return c;
}

// Writes the login to a new private file and returns its path. The caller must unlink it, as
// cliRun does; on failure it is already removed here.
Result<std::string> MySQLCreds::defaultsFile() const {
  std::string path = TempDir() + "/.zorvik-my-XXXXXX.cnf";
  // The 4 is the length of the ".cnf" suffix, which mkostemps needs to find the X characters
  // before it.
  int fd = mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return Fail(PathError("create", path, errno));
  Result<void> ok = Ok();
  // The mode is set before the password is written.
  if (fchmod(fd, 0600) != 0) ok = Fail(PathError("chmod", path, errno));
  if (ok) ok = WriteAll(fd, OptionText(*this), path);
  if (close(fd) != 0 && ok) ok = Fail(PathError("close", path, errno));
  if (!ok) {
    unlink(path.c_str());
    return Fail(ok.error());
  }
  return path;
}

// Unlike with defaultsFile, the caller picks the path, and nothing here removes the file.
Result<void> MySQLCreds::WriteDefaultsFile(std::string_view path) const {
  return da::WriteFileAtomic(path, OptionText(*this), 0600);
}

// Returns 0 at the end of the data, which Import takes as the end of input.
Result<size_t> StringReader::Read(char* buf, size_t n) {
  size_t k = std::min(n, data_.size() - off_);
  std::memcpy(buf, data_.data() + off_, k);
  off_ += k;
  return k;
}

// --- Running the client programs -------------------------------------------------

MySQLClient::MySQLClient(da::Root root, MySQLCreds creds)
    : root_(std::move(root)), creds_(std::move(creds)) {
  // The default Runner; a caller may replace it, as the canned test client does. It captures this,
  // so a copy of it must not outlive the client.
  Runner = [this](const platform::CancelToken& ctx, const ClientRun& run) {
    return cliRun(ctx, run);
  };
}

Result<void> MySQLClient::cliRun(const platform::CancelToken& ctx, const ClientRun& run) const {
  const MySQLCreds& login = run.login != nullptr ? *run.login : creds_;
  platform::Cmd cmd;
  std::string opt_path;
  AccountOptionFile account_file;
  // Removes the option file on every way out, including early returns; an empty path means none
  // was made.
  struct Remover {
    std::string* p;
    ~Remover() {
      if (!p->empty()) unlink(p->c_str());
    }
  } remover{&opt_path};
  if (run.as_user.empty()) {
    opt_path = TRY(login.defaultsFile());
    cmd.path = run.exe;
    // The mysql programs accept this option only as the first argument, so run.args must follow
    // it.
    cmd.args = {"--defaults-extra-file=" + opt_path};
    cmd.args.insert(cmd.args.end(), run.args.begin(), run.args.end());
  } else {
    if (!da::ValidUsername(run.as_user)) return Fail(Error("invalid user"));
    TRY(MakeAccountOptionFile(run.as_user, login, account_file));
    // Only this login: no option file of the host or the account is read.
    std::vector<std::string> command = {run.exe, "--defaults-file=" + account_file.path};
    command.insert(command.end(), run.args.begin(), run.args.end());
    cmd = TRY(da::RunAsUserCmd(run.as_user, "", false, command));
  }
  if (run.input_fd >= 0) {
    cmd.stdin_fd = run.input_fd;
  } else {
    cmd.stdin_data = run.input.value_or("");
  }
  cmd.separate_stderr = true;
  cmd.output_cap = kStderrCap;
  // A failing sink cancels this child token, the one the command carries, to stop the program
  // early.
  platform::CancelToken token = ctx.Child();
  cmd.cancel = token;
  std::optional<Error> sink_err;
  cmd.on_output = [&](std::string_view chunk) {
    // After the first sink error further chunks are dropped, so that error is the one reported.
    if (sink_err || !run.output) return;
    auto ok = run.output(chunk);
    if (!ok) {
      sink_err = ok.error();
      token.Cancel();
    }
  };
  platform::RunResult r = platform::DefaultRunner().Run(cmd);
  // Checked first, because the cancel makes the program fail too and its own error would hide the
  // cause.
  if (sink_err) return Fail(*sink_err);
  if (r.ok()) return Ok();
  std::string text = TrimSpaceCopy(r.error_output);
  std::vector<std::string> secrets = run.secrets;
  // The client's own password is masked as well as the one of this run, which differ during an
  // import.
  secrets.push_back(creds_.Passwd);
  secrets.push_back(login.Passwd);
  for (const std::string& s : secrets) text = ReplaceAll(std::move(text), s, "****");
  if (text.empty()) return Fail(Error(r.err->message()));
  return Fail(Error(text));
}

Result<std::vector<Row>> MySQLClient::Query(const platform::CancelToken& ctx,
                                            std::string_view sql) const {
  std::string out;
  std::optional<Error> too_long;
  size_t line_start = 0;
  ClientRun run;
  run.exe = "mysql";
  run.args = {"--batch", "--raw", "--skip-column-names", "-e",
              std::string(kSessionMode) + ";\n" + std::string(sql)};
  run.output = [&](std::string_view chunk) -> Result<void> {
    out.append(chunk);
    size_t nl = out.rfind('\n');
    // line_start marks the beginning of the unfinished last line: after "a\nbc" it is 2, so only
    // "bc" counts towards the limit. Finished lines are checked in the loop below.
    if (nl != std::string::npos && nl >= line_start) line_start = nl + 1;
    if (out.size() - line_start > kMaxLine) return Fail(Error("bufio.Scanner: token too long"));
    return Ok();
  };
  TRY(Runner(ctx.WithTimeout(60s), run));
  std::vector<Row> rows;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    std::string_view line(out.data() + pos, (nl == std::string::npos ? out.size() : nl) - pos);
    pos = nl == std::string::npos ? out.size() : nl + 1;
    if (line.size() > kMaxLine) return Fail(Error("bufio.Scanner: token too long"));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are skipped, so a row whose only column is empty yields no Row, and callers must
    // expect an empty result.
    if (line.empty()) continue;
    rows.push_back(Split(line, "\t"));
  }
  return rows;
}

Result<void> MySQLClient::Exec(const platform::CancelToken& ctx,
                               const std::vector<std::string>& statements) const {
  // With nothing to do, no client program is started.
  if (statements.empty()) return Ok();
  std::string script = std::string(kSessionMode) + ";\n";
  for (const std::string& s : statements) {
    // A trailing semicolon is optional for callers: "DROP X;" and "DROP X" both end up with
    // exactly one.
    std::string_view t = TrimSpace(s);
    while (!t.empty() && t.back() == ';') t.remove_suffix(1);
    script.append(t);
    script += ";\n";
  }
  ClientRun run;
  run.exe = "mysql";
  run.args = {"--batch", "--raw"};
  // The script goes through standard input, so passwords in it, such as that of CREATE USER, do
  // not show up among the program's arguments.
  run.input = std::move(script);
  return Runner(ctx, run);
}

Result<std::string> MySQLClient::Version(const platform::CancelToken& ctx) const {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!ver_.empty()) return ver_;
  }
  // The lock is not held during the query, because a slow server would block other callers. Two
  // threads may therefore both ask, and the later answer is stored.
  auto rows = TRY(Query(ctx, "SELECT VERSION()"));
  if (rows.empty() || rows[0].empty()) return std::string();
  std::lock_guard<std::mutex> l(mu_);
  ver_ = rows[0][0];
  return ver_;
}

bool MySQLClient::IsMariaDB(const platform::CancelToken& ctx) const {
  auto v = Version(ctx);
  // A failed version query counts as not MariaDB; the error is not passed on.
  return v && ToLower(*v).find("mariadb") != std::string::npos;
}

// --- Dump -----------------------------------------------------------------------------

Result<void> MySQLClient::Dump(const platform::CancelToken& ctx, std::string_view db,
                               const ByteWriter& w) const {
  if (!validDBIdent(db)) return Fail(Error("invalid database name"));
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Fail(Error("gzip: cannot initialise the compressor"));
  }
  struct End {
    z_stream* z;
    ~End() { deflateEnd(z); }
  } end{&zs};
  auto deflate_some = [&](std::string_view in, int flush) -> Result<void> {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    char buf[kChunk];
    for (;;) {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return Fail(Error("gzip: compressor failed"));
      size_t n = sizeof buf - zs.avail_out;
      if (n > 0) TRY(w(std::string_view(buf, n)));
      // When feeding data, a buffer that is not full shows that zlib has taken all input. When
      // finishing, only Z_STREAM_END shows that the trailer is out.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : zs.avail_out != 0) break;
    }
    return Ok();
  };
  ClientRun run;
  run.exe = "mysqldump";
  // The "--" keeps a database name that begins with a dash from being read as an option.
  run.args = {"--single-transaction", "--quick", "--routines", "--triggers", "--events", "--",
              std::string(db)};
  run.output = [&](std::string_view chunk) { return deflate_some(chunk, Z_NO_FLUSH); };
  auto ran = Runner(ctx, run);
  // The gzip stream is finished even after a failed run, so w can receive a well-formed archive of
  // a partial dump. Callers must go by the returned result.
  auto closed = deflate_some({}, Z_FINISH);
  if (!ran) return ran;
  return closed;
}

// --- Import -----------------------------------------------------------------------------

Result<std::vector<std::string>> MySQLClient::sandboxArgs(const platform::CancelToken& ctx) const {
  {
    std::lock_guard<std::mutex> l(mu_);
    if (sandbox_) return *sandbox_;
  }
  std::string help;
  ClientRun run;
  run.exe = "mysql";
  run.args = {"--help"};
  run.output = [&](std::string_view chunk) -> Result<void> {
    // Once 4 MiB are held, further text is dropped without an error, so the run can end normally.
    if (help.size() < (4 << 20)) help.append(chunk);
    return Ok();
  };
  TRY(Runner(ctx.WithTimeout(60s), run));
  std::vector<std::string> args;
  if (help.find("--sandbox") != std::string::npos) {
    args = {"--sandbox"};
  } else if (help.find("--commands") != std::string::npos) {
    args = {"--commands=OFF"};
  } else {
    // Without either, a dump could run shell commands as the account.
    return Fail(
        Error("the mysql client can turn off neither its commands (--sandbox) nor "
              "(--commands); imports are refused"));
  }
  std::lock_guard<std::mutex> l(mu_);
  // Only a successful answer is cached; after an error the next import asks the client again.
  sandbox_ = args;
  return args;
}

Result<void> MySQLClient::DropImportLeftovers(const platform::CancelToken& ctx) const {
  // Also matches the login of an import still under way, so this belongs where none is running.
  auto rows = TRY(Query(ctx, "SELECT User, Host FROM mysql.user WHERE User LIKE " +
                                 sqlStr(likeDB(kImportUserPrefix) + "%")));
  std::vector<std::string> drops;
  for (const Row& r : rows) {
    if (r.size() >= 2) drops.push_back("DROP USER IF EXISTS " + userAt(r[0], r[1]));
  }
  return Exec(ctx, drops);
}

Result<void> MySQLClient::Import(const platform::CancelToken& ctx, std::string_view account,
                                 std::string_view db, ByteReader& r) const {
  if (!validDBIdent(db)) return Fail(Error("invalid database name"));
  if (!da::ValidUsername(account)) return Fail(Error("invalid user"));

  // The first bytes decide between plain SQL and gzip; a bad gzip header
  // fails before anything runs.
  std::string first(kChunk, '\0');
  size_t have = 0;
  bool eof = false;
  // A Read may return a single byte, so reading goes on until two are there to compare or the
  // input ends.
  while (have < 2 && !eof) {
    size_t n = TRY(r.Read(first.data() + have, first.size() - have));
    if (n == 0) eof = true;
    have += n;
  }
  first.resize(have);
  std::optional<Gunzip> gz;
  std::string pending;
  if (have >= 2 && static_cast<unsigned char>(first[0]) == 0x1f &&
      static_cast<unsigned char>(first[1]) == 0x8b) {
    gz.emplace();
    gz->Feed(first);
    // Copied, because the view points into the decompressor's buffer. This is only the first
    // piece; the feeder fetches the rest.
    pending = std::string(TRY(gz->Next()));
  } else {
    pending = std::move(first);
  }

  // Asked before the user is created, so a refused import leaves nothing to clean up.
  std::vector<std::string> sandbox = TRY(sandboxArgs(ctx));

  // The one-time login, at the host the administrator's own login has.
  auto cur = TRY(Query(ctx, "SELECT CURRENT_USER()"));
  if (cur.empty() || cur[0].empty() || cur[0][0].find('@') == std::string::npos) {
    return Fail(Error("could not read the current database user"));
  }
  // Cut at the last @, since the user name may contain one itself: "da_admin@localhost" gives
  // "localhost".
  std::string host = cur[0][0].substr(cur[0][0].rfind('@') + 1);
  MySQLCreds login = creds_;
  login.User = std::string(kImportUserPrefix) + TRY(RandomName(16));
  login.Passwd = TRY(RandomName(32));
  std::string who = userAt(login.User, host);
  auto mask = [&](const Error& e) { return Error(ReplaceAll(e.message(), login.Passwd, "****")); };
  // The user is dropped on every way out, also when creating it half failed.
  struct Dropper {
    const MySQLClient* c;
    std::string stmt;
    // Uses a fresh token with its own time limit, so the user is dropped even when the import was
    // cancelled.
    ~Dropper() { (void)c->Exec(platform::CancelToken().WithTimeout(30s), {stmt}); }
  } dropper{this, "DROP USER IF EXISTS " + who};
  auto created = Exec(ctx, {"CREATE USER " + who + " IDENTIFIED BY " + sqlStr(login.Passwd),
                            "GRANT ALL PRIVILEGES ON " + bt(likeDB(db)) + ".* TO " + who});
  if (!created) return Fail(mask(created.error()).Wrap("import user"));

  int p[2];
  // Close-on-exec keeps the client from inheriting the write end; holding it open itself, it would
  // never see the end of its input.
  if (pipe2(p, O_CLOEXEC) != 0) return Fail(PathError("pipe", "", errno));
  int read_end = p[0];
  // Closed either by the feeder or after the join; the exchange with -1 makes sure that only one
  // of them closes it.
  std::atomic<int> write_end{p[1]};
  platform::CancelToken token = ctx.Child();
  std::optional<Error> feed_err;
  // A separate thread is needed because Runner blocks until the client ends, while the pipe holds
  // only a limited amount of data.
  std::thread feeder([&] {
    // A write after the client ended must fail with EPIPE, not end the panel.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    int fd = write_end.load();
    auto put = [&](std::string_view data) {
      while (!data.empty()) {
        ssize_t n = write(fd, data.data(), std::min(data.size(), kChunk));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;  // the client is gone; its error tells why
        data.remove_prefix(static_cast<size_t>(n));
      }
      return true;
    };
    auto fail = [&](Error e) {
      feed_err = std::move(e);
      // Cancel, do not close: the client must not take a cut input for a
      // complete one.
      token.Cancel();
    };
    if (!put(pending)) return;
    // The rest of what has been read, then the body chunk by chunk.
    auto drain = [&]() -> std::optional<bool> {
      for (;;) {
        auto piece = gz->Next();
        if (!piece) {
          fail(piece.error());
          return std::nullopt;
        }
        if (piece->empty()) return true;
        if (!put(*piece)) return false;
      }
    };
    if (gz) {
      auto d = drain();
      if (!d || !*d) return;
    }
    std::string buf(kChunk, '\0');
    while (!eof) {
      auto n = r.Read(buf.data(), buf.size());
      if (!n) return fail(n.error());
      if (*n == 0) break;
      std::string_view chunk(buf.data(), *n);
      if (!gz) {
        if (!put(chunk)) return;
        continue;
      }
      gz->Feed(chunk);
      auto d = drain();
      if (!d || !*d) return;
    }
    if (gz) {
      if (auto ok = gz->Finish(); !ok) return fail(ok.error());
    }
    // Reached only after the complete input was written; this close is what tells the client that
    // its input has ended.
    close(write_end.exchange(-1));
  });

  ClientRun run;
  run.exe = "mysql";
  run.args = sandbox;
  for (const char* a : {"--local-infile=0", "--batch", "--raw", "--"}) run.args.emplace_back(a);
  run.args.emplace_back(db);
  run.input_fd = read_end;
  run.as_user = std::string(account);
  run.login = &login;
  run.secrets = {login.Passwd};
  auto ran = Runner(token, run);
  // The client has ended: a feeder still writing gets EPIPE now.
  close(read_end);
  // Also waits for a Read in progress, and makes feed_err ready to be read without a lock.
  feeder.join();
  if (int fd = write_end.exchange(-1); fd >= 0) close(fd);
  // Takes precedence, because the feeder's cancel makes the client fail as well and its error
  // would only be a consequence.
  if (feed_err) return Fail(*feed_err);
  if (!ran) return Fail(mask(ran.error()));
  return Ok();
}

// Reads the login but contacts no server, so wrong credentials show up only on the first run.
Result<std::shared_ptr<MySQLClient>> NewMySQLClient(const da::Root& root) {
  MySQLCreds creds = TRY(LoadMySQLCreds(root));
  return std::make_shared<MySQLClient>(root, std::move(creds));
}

}  // namespace zorvik::databases
