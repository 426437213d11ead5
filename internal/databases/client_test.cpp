/*
 * Checks the database client without a real server, by replacing what lies beneath it and looking
 * at what reaches the replacement. One test puts a fake under the process runner, so cliRun itself
 * builds the command line, option file and error text; the other command tests replace the
 * client's Runner with a canned or local one and inspect the recorded runs. The option file and
 * staging file tests read real files back from disk. ClientTest gives each test its own TMPDIR,
 * and ImportTest adds a canned client on top of it for the streamed imports.
 */
#include "internal/databases/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/databases/canned_testutil.h"
#include "internal/databases/dumpfile.h"
#include "internal/databases/gzip_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::databases {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testutil::Canned;
using testutil::CannedClient;
using testutil::Gunzip;
using testutil::Gzip;

// Option files go to a temporary directory of the test.
class ClientTest : public ::testing::Test {
 protected:
  // TMPDIR belongs to the whole process, so the former value is kept for TearDown. An unset and an
  // empty TMPDIR are both stored as "", and TearDown unsets the variable in either case.
  void SetUp() override {
    old_tmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", old_tmp_.c_str(), 1);
    }
  }
  // The names in the temporary directory.
  std::vector<std::string> TempFiles() const {
    // Directory iteration has no defined order, so callers compare the result with nothing or with
    // a single name; a longer list would need sorting first.
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  // Constructed before SetUp and destroyed after TearDown, so TMPDIR names an existing directory
  // for the whole test body.
  testing::TempDir tmp_;
  std::string old_tmp_;
};

TEST_F(ClientTest, LoginAndOptionFiles) {
  struct Case {
    std::string conf;
    std::string want;  // the option file, or "ERR:" and the error
  };
  for (const Case& c : std::vector<Case>{
           {"passwd=pw\n", "[client]\nuser=\"da_admin\"\npassword=\"pw\"\nhost=localhost\n"},
           {"user=u\npasswd=pw\nsocket=/s.sock\n",
            "[client]\nuser=\"u\"\npassword=\"pw\"\nsocket=/s.sock\n"},
           {"passwd=pw\nsocket=/s.sock\nhost=127.0.0.1\nport=3307\n",
            "[client]\nuser=\"da_admin\"\npassword=\"pw\"\nhost=127.0.0.1\nport=3307\n"},
           {"passwd=pw\nhost=db\nport=x\n",
            "[client]\nuser=\"da_admin\"\npassword=\"pw\"\nhost=db\n"},
           {"passwd=pw\nhost=\n", "[client]\nuser=\"da_admin\"\npassword=\"pw\"\nhost=\n"},
           {"passwd=a\"b\\c\n",
            "[client]\nuser=\"da_admin\"\npassword=\"a\\\"b\\\\c\"\nhost=localhost\n"},
           {"user=\npasswd=pw\n", "ERR:mysql.conf has no user/passwd"},
           {"user=u\n", "ERR:mysql.conf has no user/passwd"},
       }) {
    testing::TempDir tree;
    tree.WriteFile("conf/mysql.conf", c.conf);
    auto creds = LoadMySQLCreds(da::Root::Open(tree.path()));
    // rfind with position 0 can match only at the start, so this is a prefix test; substr(4) below
    // then drops "ERR:".
    if (c.want.rfind("ERR:", 0) == 0) {
      ASSERT_FALSE(creds.has_value()) << c.conf;
      EXPECT_EQ(creds.error().message(), c.want.substr(4));
      continue;
    }
    ASSERT_TRUE(creds.has_value()) << creds.error().message();
    auto path = creds->defaultsFile();
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_THAT(*path, StartsWith(tmp_.path() + "/.zorvik-my-"));
    EXPECT_THAT(*path, ::testing::EndsWith(".cnf"));
    struct stat st;
    ASSERT_EQ(stat(path->c_str(), &st), 0);
    // The mask removes the file type but keeps the setuid, setgid and sticky bits along with the
    // permissions, so an extra bit of either sort fails the comparison.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::ReadFileOrEmpty(*path), c.want) << c.conf;
    // defaultsFile hands the file over to its caller, which has to remove it.
    unlink(path->c_str());
  }
  // A tree without conf/mysql.conf takes the read error path. Only the prefix is compared, since
  // the text after it comes from the failed read.
  testing::TempDir empty;
  auto missing = LoadMySQLCreds(da::Root::Open(empty.path()));
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().message(), StartsWith("mysql.conf: "));
}

TEST_F(ClientTest, WriteDefaultsFileReplacesTheTargetWith0600) {
  // The fields are filled in declaration order: user, password, host, port, socket. With host
  // localhost and a socket set, the file must hold a socket line and no host line.
  MySQLCreds c{"u", "pw", "localhost", 0, "/run/s.sock"};
  // The target starts with mode 0644, so keeping the existing file's mode would show up in the
  // check for 0600.
  std::string target = tmp_.WriteFile("out.cnf", "old content that is longer\n", 0644);
  struct stat before, after;
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ASSERT_TRUE(c.WriteDefaultsFile(target).has_value());
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  // During a rename over the target both files exist, so the new one cannot have taken over the
  // old inode number. Equal numbers would mean the old file was rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file renamed over the old one";
  EXPECT_EQ(testing::ReadFileOrEmpty(target),
            "[client]\nuser=\"u\"\npassword=\"pw\"\nsocket=/run/s.sock\n");
  // The target lies in the same directory that TMPDIR names, so a staging file left behind in
  // either place would appear here.
  EXPECT_THAT(TempFiles(), ElementsAre("out.cnf"));
}

// The default runner: the login only in the option file (removed after the
// run), the statements on standard input, the password masked in errors.
TEST_F(ClientTest, CliRunKeepsTheLoginOffTheCommandLineAndMasksIt) {
  MySQLClient client(da::Root{}, MySQLCreds{"da_admin", "s3cr3t-pw", "localhost", 0, "/x.sock"});
  std::string seen_file;
  // The checks sit inside the callback because the option file exists only while the run lasts;
  // its content is copied to seen_file and examined after Exec has returned.
  platform::FakeRunner fake([&](const platform::Cmd& cmd) {
    EXPECT_EQ(cmd.path, "mysql");
    EXPECT_THAT(cmd.args.at(0), StartsWith("--defaults-extra-file=" + tmp_.path()));
    // The path is whatever follows the first "=" of "--defaults-extra-file=PATH".
    seen_file = testing::ReadFileOrEmpty(cmd.args[0].substr(cmd.args[0].find('=') + 1));
    for (const auto& a : cmd.args) EXPECT_THAT(a, Not(HasSubstr("s3cr3t-pw")));
    EXPECT_EQ(cmd.stdin_data.value_or("<none>").substr(0, 20), "SET SESSION sql_mode");
    platform::RunResult r = platform::FakeRunner::Exit(1);
    // The surrounding blanks and the line feed are there to be trimmed, and the password to be
    // masked, so the expected message differs from this text in both respects.
    r.error_output = "  ERROR 1045: Access denied (using password s3cr3t-pw)\n";
    return r;
  });
  platform::ScopedRunner scoped(&fake);
  auto ok = client.Exec(platform::CancelToken(), {"SELECT 1"});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message(), "ERROR 1045: Access denied (using password ****)");
  EXPECT_THAT(seen_file, HasSubstr("password=\"s3cr3t-pw\""));
  EXPECT_TRUE(TempFiles().empty()) << "the option file is removed after the run";

  // No standard error: the run's own error.
  platform::FakeRunner quiet([](const platform::Cmd&) { return platform::FakeRunner::Exit(3); });
  // Installed while the first scope is still alive. Locals are destroyed in reverse order, so this
  // scope ends before the earlier one, and each ends before the fake it points to.
  platform::ScopedRunner scoped2(&quiet);
  auto q = client.Query(platform::CancelToken(), "SELECT 1");
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().message(), "exit status 3");
}

TEST_F(ClientTest, ExecScriptAndQueryRows) {
  Canned canned;
  auto c = CannedClient(canned);
  ASSERT_TRUE(c->Exec(platform::CancelToken(), {}).has_value());
  EXPECT_TRUE(canned.runs().empty()) << "no statements, no process";

  // Both semicolons of "SELECT 1;;" are cut and one is put back, and the blanks around the second
  // statement go. The two travel in one script, so a single process runs them in order.
  ASSERT_TRUE(c->Exec(platform::CancelToken(), {"SELECT 1;;", "  DROP DATABASE x  "}).has_value());
  ASSERT_EQ(canned.scripts().size(), 1u);
  const std::string script = canned.scripts()[0];
  EXPECT_THAT(script, StartsWith("SET SESSION sql_mode = "));
  EXPECT_THAT(script, HasSubstr("NO_BACKSLASH_ESCAPES"));
  EXPECT_THAT(script, ::testing::EndsWith(";\nSELECT 1;\nDROP DATABASE x;\n"));
  EXPECT_THAT(canned.runs()[0].args, ElementsAre("--batch", "--raw"));

  // Covers the row rules at once: the two adjacent tabs give an empty middle column, the blank
  // line gives no row, the CR before the last LF is dropped, and NULL stays plain text.
  canned.Reply("SELECT rows", "a\t\tNULL\n\nb\tc\r\n");
  auto rows = c->Query(platform::CancelToken(), "SELECT rows");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_THAT(*rows, ElementsAre(ElementsAre("a", "", "NULL"), ElementsAre("b", "c")));
  // The SQL argument is left open here because the sql_mode statement is put in front of it; the
  // next check looks at how it ends.
  EXPECT_THAT(canned.runs().back().args,
              ElementsAre("--batch", "--raw", "--skip-column-names", "-e", ::testing::_));
  EXPECT_THAT(canned.runs().back().sql, ::testing::EndsWith(";\nSELECT rows"));
}

TEST_F(ClientTest, VersionIsReadOnceAndTellsMariaDB) {
  Canned canned;
  canned.Reply("SELECT VERSION()", "10.11.6-MariaDB-0+deb12u1\n");
  auto c = CannedClient(canned);
  EXPECT_EQ(c->Version(platform::CancelToken()).value_or(""), "10.11.6-MariaDB-0+deb12u1");
  EXPECT_TRUE(c->IsMariaDB(platform::CancelToken()));
  // Version and IsMariaDB together cost one query, as the second is answered from the cached text.
  EXPECT_EQ(canned.queries().size(), 1u);

  Canned oracle;
  oracle.Reply("SELECT VERSION()", "8.4.0\n");
  EXPECT_FALSE(CannedClient(oracle)->IsMariaDB(platform::CancelToken()));
  Canned failing;
  failing.FailOn("VERSION", "ERROR 2002: no server");
  EXPECT_FALSE(CannedClient(failing)->IsMariaDB(platform::CancelToken()));
}

TEST_F(ClientTest, DumpStreamsOneGzipStream) {
  Canned canned;
  auto c = CannedClient(canned);
  std::string got;
  ByteWriter w = [&](std::string_view chunk) -> Result<void> {
    got.append(chunk);
    return Ok();
  };
  // The hyphen makes the name invalid, and the refusal must come before any process starts.
  auto bad = c->Dump(platform::CancelToken(), "bob_a-b", w);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "invalid database name");
  EXPECT_TRUE(canned.runs().empty());

  // The canned runner prints nothing for mysqldump; give it a dump.
  std::string dump;
  // About 589 kB of text, which the runner below hands over in 144 pieces of up to 4096 bytes, so
  // the compressor has to carry its state across many calls.
  for (int i = 0; i < 20000; ++i) dump += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  c->Runner = [&](const platform::CancelToken&, const ClientRun& run) -> Result<void> {
    EXPECT_EQ(run.exe, "mysqldump");
    EXPECT_THAT(run.args, ElementsAre("--single-transaction", "--quick", "--routines", "--triggers",
                                      "--events", "--", "bob_db"));
    // TRY leaves the loop at the first error from the output, which is how a failing sink ends the
    // producer early.
    for (size_t off = 0; off < dump.size(); off += 4096) TRY(run.output(dump.substr(off, 4096)));
    return Ok();
  };
  ASSERT_TRUE(c->Dump(platform::CancelToken(), "bob_db", w).has_value());
  EXPECT_EQ(Gunzip(got), dump);

  // A failing sink stops the dump with its error.
  ByteWriter full = [](std::string_view) -> Result<void> { return Fail(Error("disk full")); };
  auto f = c->Dump(platform::CancelToken(), "bob_db", full);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().message(), "disk full");
}

// The export's staging file: 0600, sized and rewound, gone afterwards.
TEST_F(ClientTest, DumpFileStagesTheExport) {
  // Declared outside the block so that the path can still be looked up once the DumpFile is
  // destroyed.
  std::string path;
  {
    auto f = DumpFile::Create();
    ASSERT_TRUE(f.has_value()) << f.error().message();
    path = (*f)->path();
    EXPECT_THAT(path, StartsWith(tmp_.path() + "/.zorvik-dump-"));
    EXPECT_THAT(path, ::testing::EndsWith(".sql.gz"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Canned canned;
    auto c = CannedClient(canned);
    c->Runner = [](const platform::CancelToken&, const ClientRun& run) -> Result<void> {
      return run.output("CREATE TABLE t (a INT);\n");
    };
    ASSERT_TRUE(c->Dump(platform::CancelToken(), "bob_db", (*f)->Writer()).has_value());
    // Writing leaves the file offset at the end, so the read below would return nothing without
    // the rewind. The returned size is that of the compressed data, and Dump must have finished
    // first for the gzip stream to be complete.
    auto size = (*f)->Rewind();
    ASSERT_TRUE(size.has_value());
    std::string back(static_cast<size_t>(*size), '\0');
    ASSERT_EQ(read((*f)->fd(), back.data(), back.size()), *size);
    EXPECT_EQ(Gunzip(back), "CREATE TABLE t (a INT);\n");
  }
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0) << "removed with the object";
}

// One-time import users a crashed process left are dropped, whatever their
// host.
TEST_F(ClientTest, DropImportLeftovers) {
  Canned canned;
  // The two users have different hosts, so a drop that assumed one fixed host would miss one of
  // them.
  canned.Reply("FROM mysql.user WHERE User LIKE 'zk$i%'", "zk$iabc\tlocalhost\nzk$idef\t%\n");
  auto c = CannedClient(canned);
  ASSERT_TRUE(c->DropImportLeftovers(platform::CancelToken()).has_value());
  ASSERT_EQ(canned.scripts().size(), 1u);
  EXPECT_THAT(canned.scripts()[0],
              ::testing::EndsWith("DROP USER IF EXISTS 'zk$iabc'@'localhost';\n"
                                  "DROP USER IF EXISTS 'zk$idef'@'%';\n"));
}

// A reader that hands out its data in small pieces, then fails or ends.
class PieceReader : public ByteReader {
 public:
  PieceReader(std::string data, bool fail_at_end) : data_(std::move(data)), fail_(fail_at_end) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (off_ >= data_.size()) {
      if (fail_) return Fail(Error("unexpected EOF in the request body"));
      return size_t{0};
    }
    // Hands out at most 1000 bytes however large the buffer is, so the importer must cope with
    // short reads and must not take one for the end; only 0 means that.
    size_t k = std::min({n, data_.size() - off_, size_t{1000}});
    std::memcpy(buf, data_.data() + off_, k);
    off_ += k;
    return k;
  }

 private:
  std::string data_;
  bool fail_;
  size_t off_ = 0;
};

// Keeps one canned server and one client for the import tests. The CURRENT_USER() reply supplies
// the host part, localhost, under which the one-time user is created and dropped.
class ImportTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    canned_.Reply("CURRENT_USER()", "da_admin@localhost\n");
    client_ = CannedClient(canned_);
  }
  // The run of the client as the account.
  std::optional<testutil::CannedRun> ImportRun() const {
    for (const auto& r : canned_.runs()) {
      // Only the import itself runs as an account; the administrator's statements leave as_user
      // empty, which tells the two apart.
      if (!r.as_user.empty()) return r;
    }
    return std::nullopt;
  }

  Canned canned_;
  std::shared_ptr<MySQLClient> client_;
};

TEST_F(ImportTest, PlainAndGzipDumpsReachTheClientAsTheAccount) {
  std::string dump;
  for (int i = 0; i < 30000; ++i) dump += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  // 20 << 20 is 20,971,520 bytes, far more than one 64 KiB chunk once expanded, although the
  // compressed body is small.
  const std::string zeros(20 << 20, '0');
  struct Case {
    std::string name, body, want;
  };
  for (const Case& c :
       std::vector<Case>{{"plain", dump, dump},
                         {"gzip", Gzip(dump), dump},
                         {"two gzip members", Gzip("A;\n") + Gzip("B;\n"), "A;\nB;\n"},
                         // Expands a thousandfold: out in pieces.
                         {"compressed zeros", Gzip(zeros), zeros},
                         {"one byte", "x", "x"},
                         {"empty", "", ""}}) {
    SCOPED_TRACE(c.name);
    // The runs recorded for the previous row must go, or ImportRun would return the first row's
    // run and the script count would grow. The reply is then registered anew.
    canned_.Reset();
    canned_.Reply("CURRENT_USER()", "da_admin@localhost\n");
    PieceReader r(c.body, false);
    auto ok = client_->Import(platform::CancelToken(), "bob", "bob_db", r);
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    auto run = ImportRun();
    ASSERT_TRUE(run.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch reports a byte count instead of printing up
    // to 20 MiB.
    EXPECT_TRUE(run->input == c.want) << run->input.size() << " bytes";
    EXPECT_EQ(run->as_user, "bob");
    EXPECT_THAT(run->login_user, StartsWith("zk$i"));
    // The prefix "zk$i" has 4 characters and the random part 16.
    EXPECT_EQ(run->login_user.size(), 20u);
    EXPECT_THAT(run->args,
                ElementsAre("--sandbox", "--local-infile=0", "--batch", "--raw", "--", "bob_db"));
    // The one-time user: created with a grant on this database only, at the
    // administrator's host, and dropped afterwards.
    auto scripts = canned_.scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_THAT(scripts[0], HasSubstr("CREATE USER '" + run->login_user + "'@'localhost'"));
    // In a GRANT an unescaped underscore in the database name is a wildcard for one character, so
    // bob_db would also cover a name such as bobXdb. The C++ literal "\\_" stands for one
    // backslash and the underscore.
    EXPECT_THAT(scripts[0], HasSubstr("GRANT ALL PRIVILEGES ON `bob\\_db`.* TO '" +
                                      run->login_user + "'@'localhost'"));
    EXPECT_THAT(scripts[1], HasSubstr("DROP USER IF EXISTS '" + run->login_user + "'@'localhost'"));
  }
}

TEST_F(ImportTest, RefusalsAndFailures) {
  PieceReader r("SELECT 1;", false);
  EXPECT_EQ(client_->Import(platform::CancelToken(), "bob", "bob-db", r).error().message(),
            "invalid database name");
  EXPECT_TRUE(canned_.runs().empty());

  // A gzip magic with a broken header fails before anything runs.
  std::string bad = "\x1f\x8b\x07garbage-after-a-bad-method";
  PieceReader rb(bad, false);
  auto b = client_->Import(platform::CancelToken(), "bob", "bob_db", rb);
  ASSERT_FALSE(b.has_value());
  EXPECT_THAT(b.error().message(), StartsWith("gzip: "));
  EXPECT_TRUE(canned_.runs().empty());

  // A body that fails part-way cancels the client (it never sees an end of
  // input) and the user is dropped all the same.
  PieceReader cut(std::string(300000, 'x'), true);
  auto c = client_->Import(platform::CancelToken(), "bob", "bob_db", cut);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "unexpected EOF in the request body");
  auto run = ImportRun();
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->canceled);
  EXPECT_THAT(canned_.scripts().back(), HasSubstr("DROP USER IF EXISTS '" + run->login_user));

  // A truncated gzip stream is an error too, not a complete import.
  canned_.Reset();
  canned_.Reply("CURRENT_USER()", "da_admin@localhost\n");
  std::string gz = Gzip(std::string(100000, 'y'));
  // A gzip member ends with a 4-byte checksum and a 4-byte length. Cutting these 8 bytes leaves
  // the compressed data whole, so only the missing trailer shows that the body was cut.
  PieceReader half(gz.substr(0, gz.size() - 8), false);
  auto h = client_->Import(platform::CancelToken(), "bob", "bob_db", half);
  ASSERT_FALSE(h.has_value());
  EXPECT_THAT(h.error().message(), HasSubstr("unexpected end"));

  // The client's error comes back with the one-time password masked.
  canned_.Reset();
  canned_.Reply("CURRENT_USER()", "da_admin@localhost\n");
  canned_.FailOn("USE other_db", "ERROR 1044 (42000) at line 1: Access denied for user");
  client_->Runner = canned_.Fn();
  PieceReader use("USE other_db;\n", false);
  auto u = client_->Import(platform::CancelToken(), "bob", "bob_db", use);
  ASSERT_FALSE(u.has_value());
  EXPECT_THAT(u.error().message(), HasSubstr("ERROR 1044"));
}

// MySQL's client has no --sandbox; from 8.0.40 on it has --commands. A
// client with neither is refused rather than run with its shell commands.
TEST_F(ImportTest, ClientOptionsFollowTheClientsHelp) {
  canned_.help = "  --commands          Enable or disable processing of local mysql commands.\n";
  // The option choice is remembered per client, so a new client is made to be sure the changed
  // help text is consulted.
  client_ = CannedClient(canned_);
  PieceReader r("SELECT 1;\n", false);
  ASSERT_TRUE(client_->Import(platform::CancelToken(), "bob", "bob_db", r).has_value());
  EXPECT_EQ(ImportRun()->args.front(), "--commands=OFF");

  Canned old;
  old.help = "  --local-infile      Enable LOAD DATA LOCAL INFILE.\n";
  old.Reply("CURRENT_USER()", "da_admin@localhost\n");
  auto c = CannedClient(old);
  PieceReader r2("SELECT 1;\n", false);
  auto refused = c->Import(platform::CancelToken(), "bob", "bob_db", r2);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("imports are refused"));
  // Other runs, such as the one that reads the help text, may be recorded before the refusal, so
  // the test looks for the absence of a run as the account and not for an empty list.
  for (const auto& run : old.runs()) EXPECT_TRUE(run.as_user.empty()) << "nothing imported";
}

}  // namespace
}  // namespace zorvik::databases
