/*
 * Tests the listing, planning and date code against a temporary directory tree. Fixture helpers
 * write list and reply files into bob's mail directory, the function under test reads them, and
 * the tests compare the returned change set or list; planned changes are inspected, not carried
 * out. The table tests alter one valid input at a time, so a failure points at one rule. The date
 * tests switch the process's time zone, which is shared state, and their fixture puts it back
 * after each test.
 */
#include "internal/mail/autoresponders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "internal/da/accounts.h"
#include "internal/da/paths.h"
#include "internal/mail/bobmail_testutil.h"
#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

using std::string_literals::operator""s;

// The writers over bob's demo domain (mailbox bob, forwarder-free aliases),
// planned only.
class AutorespondersTest : public testutil::BobMailTest {
 protected:
  // Creates or replaces a file in the mail directory of bob.test, so a later call in the same test
  // sets up the next state.
  void Write(const std::string& file, const std::string& text) const {
    dir_.WriteFile("etc/virtual/bob.test/" + file, text, 0600);
  }
  // "<file>" for a write, "-<file>" for a deletion, per planned file, the
  // paths relative to the mail directory.
  std::vector<std::string> Files(const da::ChangeSet& set) const {
    // The order of the plan is kept, so comparisons with this list also check the order of the
    // changes. A path outside the mail directory, such as user.usage, stays absolute.
    std::vector<std::string> out;
    const std::string prefix = Mail("");
    for (const da::FileChange& f : set.Files) {
      std::string p = f.Path.starts_with(prefix) ? f.Path.substr(prefix.size()) : f.Path;
      out.push_back((f.Delete ? "-" : "") + p);
    }
    return out;
  }
  // The empty arguments ask for the defaults: no subject, text/plain, iso-8859-1 and no interval
  // file.
  Result<da::ChangeSet> SetBob(const std::string& name, const std::string& message = "Hello",
                               const std::string& cc = "") {
    return SetAutoresponder(root_, Bob(), "bob.test", name, cc, "", message, "", "", "");
  }
  // A vacation that passes every check for the mailbox bob; tests change one field to reach one
  // refusal.
  Vacation Away(const std::string& name = "bob") const {
    Vacation v;
    v.Name = name;
    v.Message = "Away";
    v.StartDate = "2025-08-01";
    v.StartTime = "morning";
    v.EndDate = "2025-08-20";
    v.EndTime = "evening";
    return v;
  }
};

// Covers both sides of each limit: 65536 and 65537 message bytes, 200 and 201 subject bytes.
// Values with a NUL use the s literal, because a std::string made from a plain literal would stop
// at the NUL and miss the case.
TEST(ValidateReply, NormalisesOrRefuses) {
  struct Case {
    std::string field, value;
    std::string error;     // "" when it passes
    std::string stored{};  // the field after, when it passes
  } cases[] = {
      {"name", "  Bob ", "", "bob"},
      {"name", "a b", "invalid name \"a b\""},
      {"name", "a\nb", "invalid name \"a\\nb\""},
      {"cc", " Boss@Example.COM ", "", "Boss@Example.COM"},
      {"cc", "boss", "invalid CC address \"boss\""},
      {"cc", "a@b.test\r\nBcc: x@y.test", "invalid CC address \"a@b.test\\r\\nBcc: x@y.test\""},
      {"message", "Hello", "", "Hello\n"},
      {"message", "Hi\r\nthere\n", "", "Hi\r\nthere\n"},
      {"message", " \n\t", "a message of up to 64 KB is required"},
      {"message", "", "a message of up to 64 KB is required"},
      {"message", std::string(65536, 'm'), "", std::string(65536, 'm') + "\n"},
      {"message", std::string(65537, 'm'), "a message of up to 64 KB is required"},
      {"message", "a\0b"s, "message must not contain NUL bytes"},
      {"subject", " Out of office ", "", "Out of office"},
      {"subject", std::string(200, 's'), "", std::string(200, 's')},
      {"subject", std::string(201, 's'), "subject must be a single line"},
      {"subject", "a\nb", "subject must be a single line"},
      {"subject", "a\rb", "subject must be a single line"},
      {"subject", "a\0b"s, "subject must be a single line"},
      {"content_type", "", "", "text/plain"},
      {"content_type", "text/html", "", "text/html"},
      {"content_type", "TEXT/HTML", "content type must be text/plain or text/html"},
      {"charset", "", "", "iso-8859-1"},
      {"charset", "utf-8", "", "UTF-8"},
      {"charset", "UTF-8", "", "UTF-8"},
      {"charset", "Utf-8", "charset must be iso-8859-1 or UTF-8"},
      {"once_time", " 2d ", "", "2d"},
      {"once_time", "9999w", "", "9999w"},
      {"once_time", "10000d", "reply-once interval must look like 2d, 12h or 30m"},
      {"once_time", "2D", "reply-once interval must look like 2d, 12h or 30m"},
      {"once_time", "2 d", "reply-once interval must look like 2d, 12h or 30m"},
  };
  // Each case starts from a valid reply and replaces one field, so the expected error can come
  // from that field alone.
  for (const Case& c : cases) {
    // The value is cut to 40 bytes to keep the 64 KB messages out of the failure output.
    SCOPED_TRACE(c.field + " " + c.value.substr(0, 40));
    Autoresponder r{"bob", "", "", "Hello", "", "", ""};
    // The pointer picks the field to set and, after the call, the field to compare, since
    // validateReply works in place. An unlisted field name falls through to OnceTime.
    std::string* field = c.field == "name"           ? &r.Name
                         : c.field == "cc"           ? &r.CC
                         : c.field == "subject"      ? &r.Subject
                         : c.field == "message"      ? &r.Message
                         : c.field == "content_type" ? &r.ContentType
                         : c.field == "charset"      ? &r.Charset
                                                     : &r.OnceTime;
    *field = c.value;
    auto ok = validateReply(r);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << ok.error().message();
      EXPECT_EQ(*field, c.stored);
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error().message(), c.error);
    }
  }
}

// Goes through a full reply with untidy input first, then a minimal one over an existing entry.
TEST_F(AutorespondersTest, SetPlansTheLineReplyFilesAndCounter) {
  auto set = SetAutoresponder(root_, Bob(), "BOB.test", " Info ", " Boss@Example.COM ", " Away ",
                              "Gone fishing", "text/html", "utf-8", "12h");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Set autoresponder info@bob.test");
  // The directory must be made before it is given to the mail owner, so the order of the two
  // commands is checked.
  ASSERT_EQ(set->Cmds.size(), 2u);
  EXPECT_EQ(set->Cmds[0].Line(), "/bin/mkdir -p -m 700 " + Mail("reply"));
  EXPECT_EQ(set->Cmds[1].Line(), "/bin/chown mail:mail " + Mail("reply"));
  // The name is lower-cased and trimmed in every path, the .once file is deleted although an
  // interval is set, and the usage file comes last because the counter is bumped last.
  EXPECT_EQ(Files(*set), (std::vector<std::string>{
                             "autoresponder.conf", "reply/info.msg", "reply/info.subject",
                             "reply/info.headers", "reply/info.once_time", "-reply/info.once",
                             dir_.Path("directadmin/data/users/bob/user.usage")}));
  // The CC is trimmed but keeps its case, unlike the name.
  EXPECT_EQ(Change(*set, Mail("autoresponder.conf"))->Data, "info: Boss@Example.COM\n");
  EXPECT_EQ(Change(*set, Mail("reply/info.msg"))->Data, "Gone fishing\n");
  EXPECT_EQ(Change(*set, Mail("reply/info.subject"))->Data, "Away\n");
  EXPECT_EQ(Change(*set, Mail("reply/info.headers"))->Data,
            "MIME-Version: 1.0\nContent-Type: text/html; charset=UTF-8\n"
            "Content-Transfer-Encoding: 8bit\n");
  EXPECT_EQ(Change(*set, Mail("reply/info.once_time"))->Data, "12h\n");
  // A deletion has no mode or owner to check, and the usage file does not belong to the mail
  // owner, so both are passed over.
  for (const da::FileChange& f : set->Files) {
    if (f.Delete || f.Path.ends_with("user.usage")) continue;
    EXPECT_EQ(f.Mode, 0600u) << f.Path;
    EXPECT_EQ(f.Owner, "mail:mail") << f.Path;
  }
  // bob starts with no counted autoresponder, so one new name gives 1.
  EXPECT_NE(set->Files.back().Data.find("nemailr=1\n"), std::string::npos);
  EXPECT_TRUE(set->Tasks.empty());

  // Without CC, subject and interval: the line ends with its blank, the
  // defaults delete their files; replacing a name counts nothing.
  Write("autoresponder.conf", "info: old@else.test\n");
  // The entry "info" now exists, so this is a replacement and the old CC must vanish from its
  // line.
  set = SetBob("info");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(Change(*set, Mail("autoresponder.conf"))->Data, "info: \n");
  EXPECT_TRUE(Change(*set, Mail("reply/info.subject"))->Delete);
  EXPECT_EQ(Change(*set, Mail("reply/info.subject"))->Why, "default subject");
  EXPECT_TRUE(Change(*set, Mail("reply/info.once_time"))->Delete);
  EXPECT_EQ(Change(*set, Mail("reply/info.headers"))->Data,
            "MIME-Version: 1.0\nContent-Type: text/plain; charset=iso-8859-1\n");
  // With no new name there is no usage change at all, so the lookup finds no such file in the
  // plan.
  EXPECT_EQ(Change(*set, dir_.Path("directadmin/data/users/bob/user.usage")), nullptr);
}

// Two lines are stored but only one has a name. Both count, so a third makes 3 > 2 and is refused,
// while replacing "a" adds no line and passes.
TEST_F(AutorespondersTest, LimitCountsEveryLineForNewNamesOnly) {
  Write("autoresponder.conf", "a: \nno colon here\n");
  const da::Account bob = Bob("nemailr=2\n");
  auto fresh = SetAutoresponder(root_, bob, "bob.test", "c", "", "", "x", "", "", "");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().message(), "autoresponder limit (2) reached");
  auto replace = SetAutoresponder(root_, bob, "bob.test", "a", "", "", "x", "", "", "");
  ASSERT_TRUE(replace) << replace.error().message();
  // The line without ":" stays in place.
  EXPECT_EQ(Change(*replace, Mail("autoresponder.conf"))->Data, "a: \nno colon here\n");

  // No nemailr key: no limit.
  std::string conf = testing::ReadFileOrEmpty(dir_.Path("directadmin/data/users/bob/user.conf"));
  // Cuts each nemailr line from its key through its line feed, and repeats until none is left,
  // since the key may occur more than once.
  for (size_t at; (at = conf.find("nemailr=")) != std::string::npos;) {
    conf.erase(at, conf.find('\n', at) - at + 1);
  }
  dir_.WriteFile("directadmin/data/users/bob/user.conf", conf, 0600);
  auto unlimited = da::LoadAccount(root_, "bob");
  ASSERT_TRUE(unlimited);
  // Makes sure the key is really gone; otherwise the next check could pass because of some other
  // limit value.
  ASSERT_EQ(unlimited->Limits.count("nemailr"), 0u);
  EXPECT_TRUE(SetAutoresponder(root_, *unlimited, "bob.test", "c", "", "", "x", "", "", ""));
}

// The alice.test calls fail in the ownership check, with the same kNotFound that a missing entry
// gives. That leaves a caller unable to tell the two apart.
TEST_F(AutorespondersTest, RefusalsOfTheWriters) {
  EXPECT_TRUE(SetBob("a").has_value());
  auto other = SetAutoresponder(root_, Bob(), "alice.test", "a", "", "", "x", "", "", "");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(kNotFound));
  EXPECT_TRUE(DeleteAutoresponder(root_, Bob(), "alice.test", "a").error().Is(kNotFound));
  EXPECT_TRUE(SetVacation(root_, Bob(), "alice.test", Away()).error().Is(kNotFound));
  EXPECT_TRUE(DeleteVacation(root_, Bob(), "alice.test", "bob").error().Is(kNotFound));
  // "a/b" would lead out of the reply directory's own level if joined to a path, so it is refused
  // as a name before any list is searched.
  EXPECT_EQ(DeleteAutoresponder(root_, Bob(), "bob.test", "a/b").error().message(), "invalid name");
  EXPECT_EQ(DeleteVacation(root_, Bob(), "bob.test", "").error().message(), "invalid name");
  EXPECT_TRUE(DeleteAutoresponder(root_, Bob(), "bob.test", "none").error().Is(kNotFound));
  EXPECT_TRUE(DeleteVacation(root_, Bob(), "bob.test", "none").error().Is(kNotFound));
  // An unreadable list file is an error, not an empty list.
  ASSERT_EQ(::unlink(Mail("autoresponder.conf").c_str()), 0);
  // A directory in place of the file makes the read fail whatever the user's rights are, where a
  // file without permissions would still open for root.
  ASSERT_EQ(::mkdir(Mail("autoresponder.conf").c_str(), 0700), 0);
  EXPECT_FALSE(SetBob("a"));
  EXPECT_FALSE(ListAutoresponders(root_, "bob.test"));
}

// Covers blanks round names and values, a line without ":", an unusable name and headers with and
// without a charset.
TEST_F(AutorespondersTest, ListingReadsReplyFiles) {
  // Four lines give three entries, because "noline" has no ":". "../x" sorts first, as "." comes
  // before the letters.
  Write("autoresponder.conf", "zed:\nnoline\n info : Boss@Example.COM \n../x: \n");
  Write("reply/info.msg", "Hello\n  there\n");
  Write("reply/info.subject", "  Away \n");
  Write("reply/info.once_time", " 3d\n");
  // Two Content-Type lines: the second one decides, and the blanks round its type and charset are
  // trimmed away.
  Write(
      "reply/info.headers",
      "MIME-Version: 1.0\nContent-Type: text/plain\nContent-Type:  text/html ; charset= UTF-8 \n");
  // A parameter other than charset leaves the default charset, while the type is still taken.
  Write("reply/zed.headers", "Content-Type: text/html; format=flowed\n");
  auto list = ListAutoresponders(root_, "BOB.test");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Name, "../x");  // listed, its files never read
  const Autoresponder& info = (*list)[1];
  EXPECT_EQ(info.Name, "info");
  EXPECT_EQ(info.CC, "Boss@Example.COM");
  // The message keeps its line feeds and its indented line, unlike the subject and interval.
  EXPECT_EQ(info.Message, "Hello\n  there\n");
  EXPECT_EQ(info.Subject, "Away");
  EXPECT_EQ(info.OnceTime, "3d");
  EXPECT_EQ(info.ContentType, "text/html");
  EXPECT_EQ(info.Charset, "UTF-8");
  const Autoresponder& zed = (*list)[2];
  EXPECT_EQ(zed.Message, "");
  EXPECT_EQ(zed.ContentType, "text/html");
  EXPECT_EQ(zed.Charset, "iso-8859-1");

  // A missing list file is an empty list, in contrast to the unreadable one in the test above.
  ASSERT_EQ(::unlink(Mail("autoresponder.conf").c_str()), 0);
  list = ListAutoresponders(root_, "bob.test");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(ListAutoresponders(root_, "bad..test").error().message(),
            "invalid domain \"bad..test\"");
}

// The untidy name " BOB " and domain "Bob.Test" must come out normalised in the title, the record,
// the file names and the task.
TEST_F(AutorespondersTest, VacationRecordAndTask) {
  auto set = SetVacation(root_, Bob(), "Bob.Test", Away(" BOB "));
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Set vacation message for bob@bob.test");
  // The keys come in alphabetical order and the month and day keep their leading zeros.
  EXPECT_EQ(Change(*set, Mail("vacation.conf"))->Data,
            "bob:endday=20&endmonth=08&endtime=evening&endyear=2025&startday=01&startmonth=08&"
            "starttime=morning&startyear=2025\n");
  EXPECT_EQ(Change(*set, Mail("vacation.conf"))->Why, "vacation schedule");
  EXPECT_EQ(Change(*set, Mail("reply/bob.msg"))->Data, "Away\n");
  ASSERT_EQ(set->Cmds.size(), 2u);
  ASSERT_EQ(set->Tasks.size(), 1u);
  EXPECT_EQ(set->Tasks[0].Encode(), "action=vacation&type=domain&value=bob.test");
  // Only autoresponders are counted, so a new vacation must not touch the usage file.
  for (const da::FileChange& f : set->Files) {
    EXPECT_FALSE(f.Path.ends_with("user.usage")) << "no counter for vacations";
  }
}

TEST_F(AutorespondersTest, VacationRefusals) {
  // "sales" is a forwarder and so may have a vacation. The "*" line is in the file too, but that
  // name already fails in validateReply, before the lookup.
  Write("aliases", "sales: x@else.test\n*: :fail:\n");
  // An autoresponder alone is not enough for a vacation, which the "info" case below relies on.
  Write("autoresponder.conf", "info: \n");
  // Among the cases, equal start and end dates pass as a one-day vacation, and 2024-02-29 passes
  // because 2024 is a leap year, while 2025-02-30 does not exist. A date or time with a trailing
  // or leading blank is refused, since neither is trimmed.
  struct Case {
    std::string name, start, start_time, end, end_time;
    std::string error;  // "" passes
  } cases[] = {
      {"bob", "2025-08-01", "morning", "2025-08-01", "evening", ""},
      {"sales", "2024-02-29", "afternoon", "2024-03-01", "morning", ""},
      {"bob", "2025-08-01", "Morning", "2025-08-01", "evening",
       "start and end time must be morning, afternoon or evening"},
      {"bob", "2025-08-01", "morning", "2025-08-01", " evening",
       "start and end time must be morning, afternoon or evening"},
      {"bob", "2025-8-1", "morning", "2025-08-01", "evening", "dates must be YYYY-MM-DD"},
      {"bob", "2025-02-30", "morning", "2025-03-01", "evening", "dates must be YYYY-MM-DD"},
      {"bob", "2025-08-01", "morning", "2025-08-01 ", "evening", "dates must be YYYY-MM-DD"},
      {"bob", "2025-08-02", "morning", "2025-08-01", "evening", "end date is before start date"},
      {"info", "2025-08-01", "morning", "2025-08-02", "evening",
       "info@bob.test is not a mailbox or forwarder"},
      {"*", "2025-08-01", "morning", "2025-08-02", "evening", "invalid name \"*\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.start + " " + c.end);
    // The name goes through Away so that message and dates are valid before the case sets its own.
    Vacation v = Away(c.name);
    v.StartDate = c.start;
    v.StartTime = c.start_time;
    v.EndDate = c.end;
    v.EndTime = c.end_time;
    auto set = SetVacation(root_, Bob(), "bob.test", v);
    if (c.error.empty()) {
      EXPECT_TRUE(set) << set.error().message();
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message(), c.error);
    }
  }
}

TEST_F(AutorespondersTest, VacationListingSkipsUndecodableLinesAndRewriteKeepsThem) {
  // Neither line decodes as a record: one has ";" between its values, the other a broken percent
  // escape.
  const std::string kept = "broken:startday=1;x=2\nescape:startday=%zz\n";
  // bob's record lacks leading zeros, so the listing has to pad "1" and "8" for the dates expected
  // below. "bare:" has an empty record, which decodes to no values.
  Write("vacation.conf",
        "bob: startday=1&startmonth=8&startyear=2025&starttime=morning&endday=3&endmonth=8&"
        "endyear=2025&endtime=evening\n" +
            kept + "bare:\n");
  Write("reply/bob.msg", "Away\n");
  auto list = ListVacations(root_, "bob.test");
  ASSERT_TRUE(list) << list.error().message();
  // The two undecodable lines are left out of the listing, which leaves "bare" and "bob", sorted
  // by name.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "bare");
  // With no year, month or day only the two dashes remain, and such a date makes the vacation
  // inactive.
  EXPECT_EQ((*list)[0].StartDate, "--");
  EXPECT_FALSE((*list)[0].Active);
  const Vacation& bob = (*list)[1];
  EXPECT_EQ(bob.StartDate, "2025-08-01");
  EXPECT_EQ(bob.EndDate, "2025-08-03");
  EXPECT_EQ(bob.StartTime, "morning");
  EXPECT_EQ(bob.Message, "Away\n");
  EXPECT_EQ(bob.ContentType, "text/plain");

  auto set = SetVacation(root_, Bob(), "bob.test", Away());
  ASSERT_TRUE(set) << set.error().message();
  // The reference points into `set`, which must stay alive and unchanged while it is used.
  const std::string& data = Change(*set, Mail("vacation.conf"))->Data;
  EXPECT_TRUE(data.starts_with("bob:endday=20&"));
  // Everything after the first line must be the old text byte for byte, including the lines the
  // listing skipped.
  EXPECT_EQ(data.substr(data.find('\n') + 1), kept + "bare:\n");
}

// Follows one name through both lists: the first deletion must keep the shared reply files, the
// second must remove them.
TEST_F(AutorespondersTest, SharedReplyFilesGoWithTheLastEntry) {
  Write("autoresponder.conf", "bob: \n");
  Write("vacation.conf", "bob:startday=01\n");
  auto del = DeleteAutoresponder(root_, Bob(), "bob.test", " BOB ");
  ASSERT_TRUE(del) << del.error().message();
  EXPECT_EQ(del->Title, "Delete autoresponder bob@bob.test");
  // vacation.conf still names bob, so the plan holds just the list and the counter, with no reply
  // file in it.
  EXPECT_EQ(Files(*del),
            (std::vector<std::string>{"autoresponder.conf",
                                      dir_.Path("directadmin/data/users/bob/user.usage")}));
  // Removing the only line leaves an empty file and not a deleted one.
  EXPECT_EQ(del->Files[0].Data, "");
  EXPECT_TRUE(del->Cmds.empty());
  EXPECT_TRUE(del->Tasks.empty());

  // The deletion above was only planned, so the test empties the list itself to reach the state
  // after it.
  Write("autoresponder.conf", "");
  auto last = DeleteVacation(root_, Bob(), "bob.test", "Bob");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(Files(*last),
            (std::vector<std::string>{"vacation.conf", "-reply/bob.msg", "-reply/bob.subject",
                                      "-reply/bob.headers", "-reply/bob.once_time",
                                      "-reply/bob.once", "-reply/bob.log"}));
  EXPECT_EQ(last->Files[1].Why, "remove reply file");
  ASSERT_EQ(last->Tasks.size(), 1u);
  EXPECT_EQ(last->Tasks[0].Get("action"), "vacation");

  // The other list exists but cannot be read: its entry may still use the
  // reply files, so nothing is planned.
  Write("autoresponder.conf", "bob: \n");
  // Puts a directory where vacation.conf was, so that it exists but cannot be read as a file.
  ASSERT_EQ(::unlink(Mail("vacation.conf").c_str()), 0);
  ASSERT_EQ(::mkdir(Mail("vacation.conf").c_str(), 0700), 0);
  auto blocked = DeleteAutoresponder(root_, Bob(), "bob.test", "bob");
  ASSERT_FALSE(blocked);
  // The entry does exist, so the refusal must be the read error and not "no such entry".
  EXPECT_FALSE(blocked.error().Is(kNotFound));
  // Unlike the deletion, this query turns a read error into a plain false.
  EXPECT_FALSE(hasVacation("bob.test", "bob"));
  // A missing one means no entry.
  ASSERT_EQ(::rmdir(Mail("vacation.conf").c_str()), 0);
  del = DeleteAutoresponder(root_, Bob(), "bob.test", "bob");
  ASSERT_TRUE(del) << del.error().message();
  // Eight changes: the list file, the six reply files and the usage file.
  EXPECT_EQ(del->Files.size(), 8u);
}

// A date in the wrong form or one that does not exist gives empty parts, and pad2 adds a zero to
// one character but not to an empty text.
TEST(VacationDates, SplitAndPad) {
  EXPECT_EQ(splitDate("2025-08-01").month, "08");
  EXPECT_EQ(splitDate("2025-08-01").day, "01");
  EXPECT_EQ(splitDate("2025-08-01").year, "2025");
  EXPECT_EQ(splitDate("2025-8-01").year, "");
  EXPECT_EQ(splitDate("2023-02-29").day, "");
  EXPECT_EQ(pad2("8"), "08");
  EXPECT_EQ(pad2("12"), "12");
  EXPECT_EQ(pad2(""), "");
}

// The zone of one test; the process's zone is restored after.
class ZoneTest : public ::testing::Test {
 protected:
  // An unset TZ and an empty one mean different zones, so the absence is remembered as nullopt.
  // The value is copied because setenv may invalidate the pointer from getenv.
  void SetUp() override {
    const char* tz = ::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // tzset makes the C library read the changed variable, so that mktime works in the new zone.
  static void Zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Seconds since 1970 of a UTC time.
  static std::time_t UTC(int y, int mo, int d, int h, int mi) {
    // timegm reads the fields as UTC whatever TZ says, so the expected instants in the table do
    // not depend on the zone under test.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return ::timegm(&tm);
  }

 private:
  // Empty when TZ was not set before the test; TearDown then unsets it again.
  std::optional<std::string> saved_;
};

// Checks the last minute before and the first minute of each bound, in zones far on both sides of
// UTC and on a day when the clocks change.
TEST_F(ZoneTest, ActiveFromLocalMidnightToTheEndOfTheEndDate) {
  struct Case {
    // A POSIX zone text, whose sign is the reverse of the usual one: "ZKT-14" is 14 hours ahead of
    // UTC. Spelling out the rules avoids any need for an installed zone database.
    const char* tz;
    std::string start, end;
    std::time_t now;
    bool active;
  } cases[] = {
      // UTC+14: 2025-08-01 begins at 07-31 10:00 UTC and ends at 08-01 10:00.
      {"ZKT-14", "2025-08-01", "2025-08-01", UTC(2025, 7, 31, 9, 59), false},
      {"ZKT-14", "2025-08-01", "2025-08-01", UTC(2025, 7, 31, 10, 0), true},
      {"ZKT-14", "2025-08-01", "2025-08-01", UTC(2025, 8, 1, 9, 59), true},
      {"ZKT-14", "2025-08-01", "2025-08-01", UTC(2025, 8, 1, 10, 0), false},
      // UTC-12: the same day from 08-01 12:00 UTC to 08-02 12:00.
      {"ZKT+12", "2025-08-01", "2025-08-01", UTC(2025, 8, 1, 11, 59), false},
      {"ZKT+12", "2025-08-01", "2025-08-01", UTC(2025, 8, 2, 11, 59), true},
      {"ZKT+12", "2025-08-01", "2025-08-01", UTC(2025, 8, 2, 12, 0), false},
      // A 23-hour day (clocks forward on 30 March): it ends at the local
      // midnight, 22:00 UTC, not 24 hours after its start (23:00 UTC).
      {"ZKT-1ZKS,M3.5.0,M10.5.0/3", "2025-03-30", "2025-03-30", UTC(2025, 3, 30, 21, 59), true},
      {"ZKT-1ZKS,M3.5.0,M10.5.0/3", "2025-03-30", "2025-03-30", UTC(2025, 3, 30, 22, 30), false},
      {"ZKT-14", "2025-08-01", "2025-8-1", UTC(2025, 8, 1, 0, 0), false},
      {"ZKT-14", "", "2025-08-01", UTC(2025, 8, 1, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.start + " " + c.end + " " + std::to_string(c.now));
    // The zone must be set before the call, because the midnights are worked out in the zone of
    // the moment.
    Zone(c.tz);
    EXPECT_EQ(internal::vacationActiveAt(c.start, c.end, c.now), c.active);
  }
}

}  // namespace
}  // namespace zorvik::mail
