/*
 * Feeds small main logs, built as text, to the parser, the file reader, the sharing rules and the
 * summary, and checks the records that come out. The text helpers and fixed ids make the lines;
 * Parse takes them through ParseMailLog, Message and MessageJSON, so many checks run on the JSON
 * as written. Line times are local, so the fixture holds the process zone at UTC, and tests of
 * other zones nest a second scope inside it. File tests write into a temporary directory, change
 * the file between reads and compare a long-lived reader with a fresh read. Records come newest
 * first, so index 0 is the latest message and not the first line.
 */
#include "internal/mail/mainlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::mail {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Pins the local zone for one test and restores the previous one.
class ZoneScope {
 public:
  // TZ belongs to the whole process, so tests using this must not run side by side on threads.
  // Scopes have to end in the reverse order of their start, as a local inside a test body does
  // before the fixture's member.
  explicit ZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Tells an unset TZ from an empty one: an empty value means UTC, while an unset one means the
  // system's default zone, so the two must be restored differently.
  bool had_ = false;
  std::string old_;
};

// "Japan": nine hours east of UTC all year, without the zone database.
constexpr const char* kEast = "JST-9";

// The fixture is built anew for each test, so the zone is set before the body runs and put back
// after it, even when an assertion ends the body early.
class MainLogTest : public ::testing::Test {
 protected:
  ZoneScope zone_{"UTC"};
};

// Dumping and parsing again puts the checks on the JSON text itself: a key left out of the output
// is absent here too, which the contains checks rely on.
json Parse(const std::string& text) {
  auto log = ParseMailLog(text);
  json out = json::array();
  for (const MailRecord* m : log->messages()) {
    out.push_back(json::parse(MessageJSON(log->Message(*m)).dump()));
  }
  return out;
}

// exim 4.96 writes ids of 6-6-2 characters, later releases 6-11-4.
constexpr const char* kShort = "1rKx8d-000ABC-2s";
constexpr const char* kLong = "1tQ3aB-00000004xY-Ab9c";

// An arrival with traps in it: the subject holds escaped quotes and a " for " ahead of the real
// recipient list, the host has a bracketed helo name, and the sender is in mixed case. Other tests
// quote these values, so a change here reaches them.
std::string Arrival(const std::string& id, const std::string& time = "2026-12-01 10:00:00") {
  return time + " " + id +
         " <= Alice@Alice.test H=mx.example.net (helo.example) [192.0.2.7] P=esmtpsa "
         "A=dovecot_plain:alice S=2048 id=abc@x T=\"Re: \\\"plans\\\" for friday\" for "
         "bob@bob.test carol@carol.test\n";
}

// Three lines with one id must become one record with three events in log order.
TEST_F(MainLogTest, ReadsAnArrivalAndItsDeliveries) {
  json list = Parse(Arrival(kLong) + "2026-12-01 10:00:01 " + kLong +
                    " => bob@bob.test R=virtual T=local\n" + "2026-12-01 10:00:02 " + kLong +
                    " Completed\n");
  ASSERT_EQ(list.size(), 1u);
  const json& m = list[0];
  EXPECT_EQ(m["id"], kLong);
  EXPECT_EQ(m["time"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(m["from"], "Alice@Alice.test");
  // The " for " inside the subject adds nobody.
  EXPECT_EQ(m["to"], json({"bob@bob.test", "carol@carol.test"}));
  // The log has a backslash before each inner quote; the record's subject has them removed,
  // although the scanner's group still holds them.
  EXPECT_EQ(m["subject"], "Re: \"plans\" for friday");
  EXPECT_EQ(m["size"], 2048);
  // The host runs from after "H=" to the closing "]", with the blanks between its parts.
  EXPECT_EQ(m["host"], "mx.example.net (helo.example) [192.0.2.7]");
  // The later "Completed" is an event but leaves the status alone, so the delivery still decides
  // it.
  EXPECT_EQ(m["status"], "delivered");
  ASSERT_EQ(m["events"].size(), 3u);
  EXPECT_EQ(m["events"][0]["kind"], "received");
  EXPECT_EQ(m["events"][0]["addr"], "Alice@Alice.test");
  EXPECT_EQ(m["events"][1]["kind"], "delivered");
  EXPECT_EQ(m["events"][1]["addr"], "bob@bob.test");
  // The detail is the line's text after the id, arrow included.
  EXPECT_EQ(m["events"][1]["detail"], "=> bob@bob.test R=virtual T=local");
  EXPECT_EQ(m["events"][2]["kind"], "completed");
  // A completion names no address, and the key is then left out instead of being written empty.
  EXPECT_FALSE(m["events"][2].contains("addr"));
}

// SplitLine drops "[12345] " before it takes the first word, so both lines give the same word and
// tail. Comparing the whole JSON also shows that the process id does not leak into the event's
// detail.
TEST_F(MainLogTest, ProcessIdAndIdLengthDoNotChangeTheRecord) {
  for (const char* id : {kShort, kLong}) {
    std::string plain =
        std::string("2026-12-01 10:00:00 ") + id + " == x@y.test R=dnslookup defer (-44)\n";
    std::string pid =
        std::string("2026-12-01 10:00:00 [12345] ") + id + " == x@y.test R=dnslookup defer (-44)\n";
    json a = Parse(plain), b = Parse(pid);
    EXPECT_EQ(a, b) << id;
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["status"], "deferred");
    EXPECT_EQ(a[0]["events"][0]["detail"], "== x@y.test R=dnslookup defer (-44)");
  }
}

// Ids that share their characters but not the lengths of their parts, or
// differ only in letter case, are different messages.
TEST_F(MainLogTest, EveryIdIsItsOwnMessage) {
  // The second id is the first with its dash moved by one place, which KeyOf tells apart by giving
  // each part its own field. "0" has code 1, so the id of zeros does not become the key 0 that
  // marks an empty slot, and "z" has code 62, which still fits in 6 bits when all 21 characters
  // are used.
  const char* ids[] = {"aaaaaa-bbbbbbb-cc",       "aaaaaa-bbbbbb-bcc", "aaaaaa-bbbbbbbb-c0",
                       "aaaaaa-bbbbbbbbc-00",     "AAAAAA-bbbbbbb-cc", "aaaaaa-bbbbbbbbbbb-cccc",
                       "aaaaaa-0bbbbbbbbbb-cccc", "000000-000000-00",  "zzzzzz-zzzzzzzzzzz-zzzz"};
  std::string text;
  for (const char* id : ids)
    text += std::string("2026-12-01 10:00:00 ") + id + " => " + id + "@x.test\n";
  json list = Parse(text);
  ASSERT_EQ(list.size(), std::size(ids));
  // All lines have the same time, so the records keep log order and index i belongs to ids[i]. The
  // address repeats the id, so a line filed under another message would show.
  for (size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(list[i]["id"], ids[i]);
    EXPECT_EQ(list[i]["to"], json({std::string(ids[i]) + "@x.test"}));
  }
}

// Status and last kind are checked apart because they can differ: a bounce followed by a delivery
// ends with a delivered event but stays bounced, and a deferral after a delivery changes nothing.
// The last two cases come close to a marker without being one: "Completed QUIT" is not exactly
// "Completed", and "=>" lacks the blank after the arrow, so both are info events and the status
// stays received.
TEST_F(MainLogTest, StatusFollowsTheEvents) {
  struct Case {
    // One line per tail, all for the same message, in this order; the order matters because the
    // status is folded over the events.
    std::vector<std::string> tails;
    std::string status;
    std::string last_kind;
  } cases[] = {
      {{"<= a@b.test"}, "received", "received"},
      {{"** x@y.test: unknown", "=> x@y.test"}, "bounced", "delivered"},
      {{"=> x@y.test", "** z@y.test: unknown"}, "bounced", "bounced"},
      {{"=> x@y.test", "== z@y.test defer"}, "delivered", "deferred"},
      {{"== z@y.test defer"}, "deferred", "deferred"},
      {{"-> x@y.test", "Message is frozen"}, "deferred", "frozen"},
      {{"*> x@y.test", "SMTP connection lost"}, "delivered", "info"},
      {{"** x@y.test", "H=mx rejected after DATA"}, "rejected", "rejected"},
      {{"=> x@y.test", "rejected by local_scan()"}, "rejected", "rejected"},
      {{"Completed QUIT"}, "received", "info"},
      {{"=>"}, "received", "info"},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& t : c.tails)
      text += std::string("2026-12-01 10:00:00 ") + kLong + " " + t + "\n";
    json list = Parse(text);
    ASSERT_EQ(list.size(), 1u) << text;
    EXPECT_EQ(list[0]["status"], c.status) << text;
    EXPECT_EQ(list[0]["events"].back()["kind"], c.last_kind) << text;
  }
}

// The text starts behind the arrow and its blank, as MessageEvent passes it. The pipe case has an
// address in brackets too, but as its third word; only a second word opening with "<" replaces the
// first, so the command stays the answer.
TEST_F(MainLogTest, DeliveryAddresses) {
  struct Case {
    std::string text, addr;
  } cases[] = {
      {"bob@bob.test R=virtual", "bob@bob.test"},
      {"<bob@bob.test> R=virtual", "bob@bob.test"},
      // A rewritten address: the one the sender gave follows in brackets.
      {"box <Box@Test.Local> R=tofile T=filedelivery", "Box@Test.Local"},
      {"|/usr/bin/filter (alias@x.test) <alias@x.test> R=pipe", "|/usr/bin/filter"},
      {"a@b.test (c@d.test) R=x <e@f.test>", "a@b.test"},
      // A failed delivery: the address ends at the colon before the reason.
      {"missing@test.local: Unrouteable address", "missing@test.local"},
      {"<x@y.test>: retry timeout exceeded", "x@y.test"},
      {"box <box@test.local>: mailbox is full", "box@test.local"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(deliveryAddr(c.text), c.addr) << c.text;
}

TEST_F(MainLogTest, RecipientsAreKeptOnceIgnoringCase) {
  MailMessage m;
  for (const char* a : {"<Bob@Bob.test>,", "bob@bob.TEST", "", "<>", "carol@c.test"}) m.addTo(a);
  EXPECT_THAT(m.to, ElementsAre("Bob@Bob.test", "carol@c.test"));
}

// kShort has a delivery but no arrival line, and its id also stands in the tail of kLong's
// arrival. Only the first word of a line names its message, so kShort keeps the time 09:59 of its
// own line.
TEST_F(MainLogTest, NullSenderAndMissingArrival) {
  json list =
      Parse(std::string("2026-12-01 09:59:00 ") + kShort + " => x@y.test R=r\n" +
            "2026-12-01 10:00:00 " + kLong + " <= <> R=" + kShort + " U=mail P=local S=10\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], kLong);
  EXPECT_EQ(list[0]["from"], "");
  // The sender "<>" trims to an empty address, which the event's JSON leaves out, while the
  // record's "from" is written as an empty string.
  EXPECT_FALSE(list[0]["events"][0].contains("addr"));
  // The arrival lies before the window: no sender, the first line's time.
  EXPECT_EQ(list[1]["id"], kShort);
  EXPECT_EQ(list[1]["from"], "");
  EXPECT_EQ(list[1]["time"], "2026-12-01T09:59:00Z");
  EXPECT_EQ(list[1]["status"], "delivered");
  EXPECT_EQ(list[1]["to"], json({"x@y.test"}));
}

// Four lines without an id give two records: the last two hold no rejection and are dropped. The
// made-up ids count rejections in log order, so the older line is reject-1 although it comes
// second in the list.
TEST_F(MainLogTest, RejectionsWithoutAnIdAreRecordsOfTheirOwn) {
  std::string text =
      "2026-12-01 10:00:00 H=(spam.example) [198.51.100.9] F=<spam@spam.example> rejected RCPT "
      "<bob@bob.test>: relay not permitted\n"
      "2026-12-01 10:00:01 [77] H=mx.example [2001:db8::1] F=<> rejected RCPT <x@bob.test>: no\n"
      "2026-12-01 10:00:01 SMTP connection from [203.0.113.1] lost\n"
      "2026-12-01 10:00:02 no host name found for IP address 203.0.113.1\n";
  json list = Parse(text);
  ASSERT_EQ(list.size(), 2u);
  const json& second = list[0];  // newest first
  const json& first = list[1];
  EXPECT_EQ(first["id"], "reject-1");
  EXPECT_EQ(first["status"], "rejected");
  EXPECT_EQ(first["from"], "spam@spam.example");
  EXPECT_EQ(first["to"], json({"bob@bob.test"}));
  // "H=" is the first thing after the time here, so the host must be found without the blank that
  // comes before it in an arrival line. The name in round brackets counts as the host's first
  // word.
  EXPECT_EQ(first["host"], "(spam.example) [198.51.100.9]");
  ASSERT_EQ(first["events"].size(), 1u);
  EXPECT_EQ(first["events"][0]["kind"], "rejected");
  EXPECT_EQ(first["events"][0]["detail"],
            "H=(spam.example) [198.51.100.9] F=<spam@spam.example> rejected RCPT <bob@bob.test>: "
            "relay not permitted");
  EXPECT_EQ(second["id"], "reject-2");
  EXPECT_EQ(second["from"], "");
  // The address part takes hex digits, colons and dots, so IPv6 fits as well.
  EXPECT_EQ(second["host"], "mx.example [2001:db8::1]");
  EXPECT_EQ(second["events"][0]["detail"],
            "H=mx.example [2001:db8::1] F=<> rejected RCPT <x@bob.test>: no");
}

// Only the first line gives an event. The others fail in the date check (month 13; February 2026
// has 28 days), in the fixed punctuation of the time, or in the id, whose last part needs 2 to 4
// characters. Such a line is passed over and does not end the parse.
TEST_F(MainLogTest, SkipsLinesItDoesNotUnderstand) {
  std::string text = std::string("2026-12-01 10:00:00 ") + kLong + "\n" +  // no tail: an info event
                     "2026-13-01 10:00:00 " + kLong + " => a@b.test\n" +   // month 13
                     "2026-02-30 10:00:00 " + kLong + " => a@b.test\n" +   // no such day
                     "2026-12-01T10:00:00 " + kLong + " => a@b.test\n" +   // not the exim form
                     "2026-12-01 10:00:0\n" +                              // 20 bytes
                     "2026-12-01 10:00:00 1tQ3aB-00000004xY-A => a@b.test\n";  // last part of 1
  json list = Parse(text);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["events"].size(), 1u);
  EXPECT_EQ(list[0]["events"][0]["detail"], "");
  // An info event does not move the status, so it stays at the value the fold starts from.
  EXPECT_EQ(list[0]["status"], "received");
}

TEST_F(MainLogTest, NewestFirstAndEqualTimesInLogOrder) {
  std::string text;
  const char* ids[] = {"aaaaaa-bbbbbb-01", "aaaaaa-bbbbbb-02", "aaaaaa-bbbbbb-03"};
  text += std::string("2026-12-01 10:00:00 ") + ids[0] + " => x@y\n";
  text += std::string("2026-12-01 10:00:05 ") + ids[1] + " => x@y\n";
  text += std::string("2026-12-01 10:00:00 ") + ids[2] + " => x@y\n";
  // A later event does not move its message up: the record's time stays 10:00:00, so it sorts
  // below the second id at 10:00:05, and ahead of the third, which has the same time but comes
  // later in the log.
  text += std::string("2026-12-01 10:00:09 ") + ids[0] + " Completed\n";
  json list = Parse(text);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], ids[1]);
  EXPECT_EQ(list[1]["id"], ids[0]);
  EXPECT_EQ(list[2]["id"], ids[2]);
}

TEST_F(MainLogTest, TimesCarryTheLocalOffset) {
  // Nested in the fixture's UTC scope and destroyed before it, so the zone goes back in two steps.
  ZoneScope east(kEast);
  json list = Parse(std::string("2026-12-01 23:30:00 ") + kLong + " <= a@b.test S=1\n");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["time"], "2026-12-01T23:30:00+09:00");
  auto t = eximTime("2026-12-01 23:30:00");
  ASSERT_TRUE(t);
  // The first number is 23:30 of that day read as UTC. The zone is nine hours ahead, so the real
  // instant is 14:30 UTC, 9 * 3600 seconds less.
  EXPECT_EQ(t->time_since_epoch().count(), 1796167800 - 9 * 3600);
}

// Times are worked out once per local hour; an hour with a zone change in
// it is read minute by minute. Every line's time, shown in the zone again,
// must give the line's own clock reading (times in a gap left out).
TEST_F(MainLogTest, TimesAcrossZoneChanges) {
  struct Case {
    const char* tz;
    const char* day;
  };
  // The last two zones are POSIX rules that change at 02:45 and 01:15, inside an hour, where the
  // hour's start plus the minutes cannot serve for every line. Both days are the Sundays the rules
  // name: the second of March and the first of November.
  const Case cases[] = {
      {"Europe/Berlin", "2026-03-29"},       // 02:00 -> 03:00
      {"Europe/Berlin", "2026-10-25"},       // 03:00 -> 02:00
      {"Australia/Lord_Howe", "2026-04-05"},  // half an hour back at 02:00
      {"Australia/Lord_Howe", "2026-10-04"},  // half an hour on at 02:00
      {"AAA3BBB,M3.2.0/2:45,M11.1.0/1:15", "2026-03-08"},  // within the hour
      {"AAA3BBB,M3.2.0/2:45,M11.1.0/1:15", "2026-11-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + c.day);
    ZoneScope zone(c.tz);
    std::string text;
    std::vector<std::string> clocks;
    int n = 0;
    // Hours 0 to 4 take in every change listed above, with some plain hours around it.
    for (int h = 0; h < 5; ++h) {
      for (int m = 0; m < 60; ++m) {
        // The seconds vary from line to line, so that a lost or doubled second shows: 02:05 gets
        // (14 + 5) % 60 = 19.
        std::string clock = fmt::format("{} {:02}:{:02}:{:02}", c.day, h, m, (h * 7 + m) % 60);
        // One message per line, numbered in its id.
        std::string id = fmt::format("aaaaaa-{:06}-zz", n++);
        text += clock + " " + id + " => x@y.test\n";
        clocks.push_back(clock);
      }
    }
    auto log = ParseMailLog(text);
    // One record for each line, those in a skipped hour included: mktime moves such a reading to a
    // real time instead of failing.
    ASSERT_EQ(log->messages().size(), clocks.size());
    size_t checked = 0;
    for (const MailRecord* msg : log->messages()) {
      // Records are sorted by time, so the line a record came from is read back from its id: six
      // digits from position 7, after "aaaaaa-".
      size_t i = std::stoul(std::string(msg->id.substr(7, 6)));
      std::time_t secs = msg->time.time_since_epoch().count();
      std::tm tm{};
      ASSERT_NE(localtime_r(&secs, &tm), nullptr);
      char shown[32];
      std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M:%S", &tm);
      // A clock reading that does not exist (skipped by the change) has no
      // time to give back.
      std::tm want{};
      ASSERT_NE(strptime(clocks[i].c_str(), "%Y-%m-%d %H:%M:%S", &want), nullptr);
      // With -1 mktime decides itself whether summer time applies, as the parser's own call does.
      want.tm_isdst = -1;
      std::time_t direct = std::mktime(&want);
      std::tm back{};
      localtime_r(&direct, &back);
      char direct_shown[32];
      std::strftime(direct_shown, sizeof direct_shown, "%Y-%m-%d %H:%M:%S", &back);
      // A reading inside the gap comes back as a different one and is left out; a reading that
      // occurs twice comes back the same from either instant, so it is checked.
      if (clocks[i] != direct_shown) continue;
      EXPECT_EQ(shown, clocks[i]);
      ++checked;
    }
    // There are 5 * 60 = 300 readings and a gap of one hour hides 60 of them, so at least 240 must
    // have been compared. Without this the loop could skip everything and still pass.
    EXPECT_GT(checked, clocks.size() - 61);
  }
}

TEST_F(MainLogTest, MatchesIdSenderSubjectAndRecipientsIgnoringCase) {
  auto log = ParseMailLog(Arrival(kLong) + std::string("2026-12-01 10:00:01 ") + kLong +
                          " => dave@d.test R=x\n");
  const MailRecord& m = *log->messages().at(0);
  // Each query aims at another source: the id, the sender, the subject, a recipient from the
  // delivery line and one from the arrival's list. The empty query matches. The subject query has
  // a bare quote, so it finds the text with its backslashes removed.
  for (const char* q : {"", "1TQ3AB", "alice@ALICE", "PLANS\" for", "DAVE@d", "carol@"}) {
    EXPECT_TRUE(m.Matches(q)) << q;
  }
  // Host and events are not searched.
  for (const char* q : {"helo.example", "R=x", "nobody"}) EXPECT_FALSE(m.Matches(q)) << q;
}

std::string WriteLog(testing::TempDir& dir, const std::string& text) {
  return dir.WriteFile("exim/mainlog", text, 0640);
}

// The window counts bytes back from the end of the file. When it starts inside the file,
// everything up to its first line feed is dropped, since the reader takes that as the rest of a
// cut line. One byte more than the second line begins on the line feed before it and keeps it;
// exactly its length loses it, because the first line feed found is the line's own. A window of 0
// or less gives an empty log and no error.
TEST_F(MainLogTest, TheWindowStartsAfterTheFirstLineFeedInIt) {
  testing::TempDir dir;
  std::string first = std::string("2026-12-01 10:00:00 ") + kShort + " => first@x.test R=r\n";
  std::string second = std::string("2026-12-01 10:00:01 ") + kLong + " => second@x.test R=r\n";
  std::string path = WriteLog(dir, first + second);
  struct Case {
    int64_t window;
    std::vector<std::string> ids;
  } cases[] = {
      {int64_t(first.size() + second.size()), {kLong, kShort}},  // the whole file
      {int64_t(1) << 40, {kLong, kShort}},
      {int64_t(second.size()) + 1, {kLong}},   // starts at the line feed of the first line
      {int64_t(second.size()) + 10, {kLong}},  // cut through the first line
      {int64_t(second.size()), {}},            // exactly at the second line: it is partial
      {0, {}},
      {-5, {}},
  };
  for (const Case& c : cases) {
    auto log = ReadMailLog(path, c.window);
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // good result.
    ASSERT_TRUE(log) << log.error().message();
    std::vector<std::string> ids;
    for (const MailRecord* m : (*log)->messages()) ids.emplace_back(m->id);
    EXPECT_EQ(ids, c.ids) << c.window;
  }
}

// A missing file comes back as an error that names the path, not as an empty log.
TEST_F(MainLogTest, ReadErrorsAreReturned) {
  testing::TempDir dir;
  auto log = ReadMailLog(dir.Path("missing"), 100);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error().message(), "open " + dir.Path("missing") + ": no such file or directory");
}

// Does for a log already held what Parse does for a text, so one log can be written out before and
// after later reads and compared.
json ToJSON(const MailLog& log) {
  json out = json::array();
  for (const MailRecord* m : log.messages()) {
    out.push_back(json::parse(MessageJSON(log.Message(*m)).dump()));
  }
  return out;
}

// A reader that parses only what was appended must answer what a fresh
// parse of the whole file answers, and leave the log it answered before as
// it was; whatever else happened to the file, it reads it again. A log read
// from a mapping of the file shows a file rewritten in place (cut and
// written again) as it is now: it must still be readable.
TEST_F(MainLogTest, AGrowingLogIsParsedOnFromWhereItEnded) {
  // Lacks the last digit of the seconds: p + "4 " starts a line at 10:00:04.
  const std::string p = "2026-12-01 10:00:0";
  // Gives three records: kLong with an arrival and a delivery, kShort with a delivery only, and
  // reject-1. No text added later touches reject-1, which makes it the record to test for sharing.
  const std::string start =
      Arrival(kLong) + p + "1 " + kLong + " => bob@bob.test R=r\n" + p + "2 " + kShort +
      " => late@x.test R=r\n" +
      "2026-12-01 10:00:03 H=h [192.0.2.1] F=<> rejected RCPT <a@b.test>: no\n";
  const std::string more =
      p + "4 " + kLong + " ** carol@carol.test: unknown user\n" +     // a known message changes
      p + "5 " + kShort + " <= first@x.test S=5 for late@x.test\n" +  // its time moves
      "2026-12-01 09:00:00 aaaaaa-bbbbbb-01 => old@x.test R=r\n" +    // a new one, older
      "2026-12-01 10:00:06 H=h [192.0.2.1] F=<> rejected RCPT <c@d.test>: no\n";
  // Enough new messages that the kept id index grows, then a line of an old
  // message: one lost in the growth would come out as a second record.
  std::string many;
  // The ids differ only in the middle part, filled with zeros to 11 characters, so each line makes
  // a new message.
  for (int i = 0; i < 200; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "2aB4cD-%011d-Zz9a", i);
    many += p + "4 " + id + " <= n" + std::to_string(i) + "@x.test S=5 for r@r.test\n";
  }
  many += p + "5 " + kShort + " => late2@x.test R=r\n";
  // How the file changes between two reads. kReplace renames another file over the path, so the
  // old file lives on for whoever has it open; the append operations leave the bytes already there
  // alone.
  enum Op { kAppend, kAppendMany, kReplace, kRewrite, kAppendPartial };
  struct Case {
    const char* name;
    Op op;
    // start.size() + 10 covers the whole file at the first read but not after the append, when the
    // window's start has moved and old lines have dropped out of it.
    int64_t window;
  } cases[] = {
      {"appended", kAppend, int64_t(1) << 40},
      {"appended twice", kAppend, int64_t(1) << 40},
      {"appended many new messages", kAppendMany, int64_t(1) << 40},
      {"appended, window smaller than the file", kAppend, int64_t(start.size() + 10)},
      {"replaced by another file", kReplace, int64_t(1) << 40},
      {"cut and written again in place", kRewrite, int64_t(1) << 40},
      {"appended without a final line feed", kAppendPartial, int64_t(1) << 40},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::string path = WriteLog(dir, start);
    MailLogReader reader;
    auto first = reader.Read(path, c.window);
    ASSERT_TRUE(first) << c.name;
    // Written out now, before the file changes, to compare with the same log after the later
    // reads.
    json before = ToJSON(**first);
    int rounds = std::string(c.name) == "appended twice" ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      // The second round adds one line to a log the reader has itself already extended once.
      std::string add = round == 0 ? (c.op == kAppendMany ? many : more)
                                   : p + "7 " + kLong + " Completed\n";
      if (c.op == kAppend || c.op == kAppendMany || c.op == kAppendPartial) {
        // Leaves the last line, a rejection, without its line feed, as when a read comes in the
        // middle of a write.
        if (c.op == kAppendPartial) add.pop_back();
        FILE* f = std::fopen(path.c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs(add.c_str(), f);
        std::fclose(f);
      } else if (c.op == kReplace) {
        std::string other = dir.WriteFile("exim/mainlog.new", start + add, 0640);
        ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
      } else {
        std::string changed = start;
        // The same length with one letter changed in the delivery line: the file is as long as an
        // append would make it, so its size alone does not show that old bytes differ.
        changed[changed.find("bob@bob.test R=r")] = 'B';
        dir.WriteFile("exim/mainlog", changed + add, 0640);
      }
      auto now = reader.Read(path, c.window);
      // Reads the same bytes with nothing kept from earlier, which makes it the measure for the
      // reader's answer.
      auto fresh = ReadMailLog(path, c.window);
      ASSERT_TRUE(now && fresh) << c.name;
      EXPECT_EQ(ToJSON(**now), ToJSON(**fresh)) << c.name << " round " << round;
      // Only a plain append keeps the records the new lines did not touch.
      auto find = [](const MailLog& log, std::string_view id) -> const MailRecord* {
        for (const MailRecord* m : log.messages()) {
          if (m->id == id) return m;
        }
        return nullptr;
      };
      // Compares addresses, not contents. The first log is still held, so its record has not been
      // freed and an equal pointer means the same object, not reused memory.
      bool shared = find(**first, "reject-1") == find(**now, "reject-1");
      // A replaced or rewritten file, a missing final line feed and a window that has moved must
      // all lead to new records. The strict > leaves out the case whose window is exactly
      // start.size() + 10.
      EXPECT_EQ(shared, (c.op == kAppend || c.op == kAppendMany) &&
                            c.window > int64_t(start.size() + 10))
          << c.name;
    }
    // Here the old log's file was rewritten under it, so its texts may read differently now; just
    // the number of records is compared, and writing it out must work at all.
    if (c.op == kRewrite) {
      EXPECT_EQ(ToJSON(**first).size(), before.size()) << c.name;
    } else {
      EXPECT_EQ(ToJSON(**first), before) << c.name;
    }
  }
}

// The window is read from a mapping of the file: a file cut to nothing
// while its log is still in use reads as zero bytes there, and the next read
// finds it empty.
TEST_F(MainLogTest, ALogCutUnderItsReadStaysReadable) {
  testing::TempDir dir;
  std::string text;
  // Thousands of lines of one message still give one record, but over half a megabyte of text, so
  // the mapping spans many pages.
  for (int i = 0; i < 3000; ++i) text += Arrival(kLong);
  text += std::string("2026-12-01 10:00:01 ") + kShort + " => x@y.test R=r\n";
  std::string path = WriteLog(dir, text);
  MailLogReader reader;
  auto log = reader.Read(path, int64_t(64) << 20);
  ASSERT_TRUE(log);
  ASSERT_EQ((*log)->messages().size(), 2u);
  // Cuts the same file the log was read from. Touching a page of a plain file mapping beyond the
  // file's end raises SIGBUS, so the loop below would kill the process if the log did not guard
  // against it.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  for (const MailRecord* m : (*log)->messages()) {
    // Message goes back to the lines for the events; zeros are not digits, so no line passes the
    // time check.
    MailMessage shown = (*log)->Message(*m);
    EXPECT_TRUE(shown.events.empty()) << "lines of zeros are no events";
    (void)MessageJSON(shown).dump();
  }
  auto again = reader.Read(path, int64_t(64) << 20);
  ASSERT_TRUE(again);
  EXPECT_TRUE((*again)->messages().empty());
}

// The NULs fill 2 MiB, twice kMaxLine, so the line is skipped up to its line feed. The "lost"
// entry follows them without a line feed between, belongs to the same long line and goes with it;
// the next line is read as usual.
TEST_F(MainLogTest, ATornLineIsSkippedAndReadingGoesOn) {
  testing::TempDir dir;
  std::string before = std::string("2026-12-01 10:00:00 ") + kShort + " => before@x.test R=r\n";
  // A crash leaves a run of NULs; exim's next line follows it directly.
  std::string torn(2 << 20, '\0');
  torn += std::string("2026-12-01 10:00:01 ") + kShort + " => lost@x.test R=r\n";
  std::string after = std::string("2026-12-01 10:00:02 ") + kLong + " => after@x.test R=r\n";
  std::string path = WriteLog(dir, before + torn + after);
  auto log = ReadMailLog(path, int64_t(64) << 20);
  ASSERT_TRUE(log);
  ASSERT_EQ((*log)->messages().size(), 2u);
  EXPECT_EQ((*log)->messages()[0]->id, kLong);
  EXPECT_THAT((*log)->messages()[1]->to, ElementsAre("before@x.test"));
}

// A text big enough to be parsed in pieces, with messages whose lines lie
// far apart: every record must come out as if read line by line.
TEST_F(MainLogTest, PiecesMergeIntoTheSameRecords) {
  constexpr int kMessages = 20000;
  // The fixed width makes order by id the same as order by number, and lets the number be read
  // back from 11 characters at position 7.
  auto id = [](int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "1tQ3aB-%011d-Ab9c", i);
    return std::string(buf);
  };
  std::string pad(400, 'x');
  std::string text;
  // Arrivals first, then deliveries, then bounces, each in a loop of its own, so the lines of one
  // message lie megabytes apart.
  for (int i = 0; i < kMessages; ++i) {
    text += "2026-12-01 10:00:00 " + id(i) + " <= s" + std::to_string(i) +
            "@s.test S=" + std::to_string(i + 1) + " T=\"first\" for r@r.test\n";
  }
  for (int i = 0; i < kMessages; ++i) {
    // Every third round adds a rejection: 0, 3, up to 19998, which makes (20000 + 2) / 3 = 6667.
    // They lie between the deliveries, so their numbering has to carry on across the pieces.
    if (i % 3 == 0)
      text += "2026-12-01 11:00:00 H=h [192.0.2.1] F=<f@f.test> rejected RCPT <x@r.test>: " + pad +
              "\n";
    // Names the arrival's recipient in other letter case, so it must add an event but no second
    // recipient.
    text += "2026-12-01 12:00:00 " + id(i) + " => R@R.test " + pad + "\n";
  }
  // Even messages also get a bounce and then a second arrival, whose sender, subject, size and
  // time must replace the first one's.
  for (int i = 0; i < kMessages; i += 2) {
    text += "2026-12-01 13:00:00 " + id(i) + " ** other@r.test: unknown " + pad + "\n";
    text += "2026-12-01 14:00:00 " + id(i) + " <= late@s.test S=7 T=\"second\"\n";
  }
  // Keeps the text above 16 MiB should the padding or the counts be changed; a small text would
  // not test the merging.
  ASSERT_GT(text.size(), size_t(16) << 20);
  auto log = ParseMailLog(text);
  const auto& all = log->messages();
  ASSERT_EQ(all.size(), size_t(kMessages + (kMessages + 2) / 3));
  int rejects = 0;
  for (size_t k = 0; k < all.size(); ++k) {
    const MailMessage m = log->Message(*all[k]);
    // The status the parse kept step by step must equal the one folded again from the events.
    EXPECT_EQ(m.status, StatusOfEvents(m.events)) << m.id;
    if (m.id.starts_with("reject-")) {
      ++rejects;
      ASSERT_EQ(m.events.size(), 1u);
      EXPECT_EQ(m.events[0].kind, EventKind::kRejected);
      EXPECT_TRUE(m.events[0].detail.starts_with("H=h [192.0.2.1] F=<f@f.test> rejected"));
      continue;
    }
    int i = std::stoi(std::string(m.id.substr(7, 11)));
    if (i % 2 == 0) {
      EXPECT_EQ(m.from, "late@s.test");
      EXPECT_EQ(m.subject, "second");
      EXPECT_EQ(m.size, 7);
      // The second arrival comes after the bounce, and a received event leaves the status as it
      // was.
      EXPECT_EQ(m.status, MailStatus::kBounced);
      EXPECT_THAT(m.to, ElementsAre("r@r.test", "other@r.test"));
      ASSERT_EQ(m.events.size(), 4u);
      // The first event keeps the sender of its own line, although the record's sender is now the
      // later one.
      EXPECT_EQ(m.events[0].addr, "s" + std::to_string(i) + "@s.test");
      EXPECT_EQ(m.events[1].addr, "R@R.test");
      EXPECT_EQ(m.events[2].kind, EventKind::kBounced);
      EXPECT_EQ(m.events[2].addr, "other@r.test");
      EXPECT_EQ(m.events[3].detail, "<= late@s.test S=7 T=\"second\"");
      // The second arrival's time, 14:00; the remainder by 86400 is the time of day because the
      // fixture's zone is UTC.
      EXPECT_EQ(m.time.time_since_epoch().count() % 86400, 14 * 3600);
    } else {
      EXPECT_EQ(m.from, "s" + std::to_string(i) + "@s.test");
      EXPECT_EQ(m.size, i + 1);
      EXPECT_EQ(m.status, MailStatus::kDelivered);
      EXPECT_THAT(m.to, ElementsAre("r@r.test"));
      ASSERT_EQ(m.events.size(), 2u);
      EXPECT_EQ(m.events[0].kind, EventKind::kReceived);
      EXPECT_EQ(m.events[1].kind, EventKind::kDelivered);
    }
    // Stops at the first bad record instead of reporting the same fault for thousands.
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(rejects, (kMessages + 2) / 3);
  // Newest first, equal times in log order: the late arrivals first (by id),
  // then the rejections from reject-1 on, then the others by id.
  EXPECT_EQ(all[0]->id, id(0));
  EXPECT_EQ(all[1]->id, id(2));
  // The 10000 even messages, moved to 14:00 by their second arrival, fill indexes 0 to 9999. The
  // rejections of 11:00 follow, and the odd messages come last, as they keep the 10:00 of their
  // arrival in spite of a delivery at 12:00.
  EXPECT_EQ(all[kMessages / 2]->id, "reject-1");
  EXPECT_EQ(all[kMessages / 2 + 1]->id, "reject-2");
  EXPECT_EQ(all.back()->id, id(kMessages - 1));
  // The whole order, so a record lost, doubled or misplaced where the
  // parallel ordering cuts its slices shows.
  std::vector<std::string> want, got;
  for (int i = 0; i < kMessages; i += 2) want.push_back(id(i));
  for (int i = 1; i <= (kMessages + 2) / 3; ++i) want.push_back("reject-" + std::to_string(i));
  for (int i = 1; i < kMessages; i += 2) want.push_back(id(i));
  for (const MailRecord* m : all) got.emplace_back(m->id);
  EXPECT_EQ(got, want);
}

// A sender's domain counts only when the line shows a login (A=) or a local submission (P=local)
// ahead of the size; the seventh case has P=local but a domain that merely begins like the
// account's. A recipient in the domain gives kOwnPart however the message came in. The set is
// given as "Alice.test", so the comparison has to ignore case.
TEST_F(MainLogTest, SharesAMessageByItsDomains) {
  DomainSet mine({"Alice.test"});
  struct Case {
    std::string line;
    Share share;
  } cases[] = {
      // A sender alone is claimed by whoever connects.
      {"<= alice@alice.test H=evil [192.0.2.66] P=esmtp S=5 for x@y.test", Share::kNone},
      {"<= alice@alice.test H=h [192.0.2.1] P=esmtpsa A=login:alice S=5 for x@y.test",
       Share::kWhole},
      {"<= alice@ALICE.test U=alice P=local S=5 for x@y.test", Share::kWhole},
      {"<= alice@alice.test U=alice P=local-smtp S=5 for x@y.test", Share::kWhole},
      // The fields after the size are the sender's own text.
      {"<= alice@alice.test H=h [192.0.2.1] P=esmtp S=5 id=<A=x> T=\"A=y P=local\" for A=z@y.test",
       Share::kNone},
      {"<= mallory@evil.test H=h [192.0.2.1] P=esmtp S=5 for bob@bob.test alice@alice.test",
       Share::kOwnPart},
      {"<= someone@alice.test.evil P=local S=5 for x@y.test", Share::kNone},
  };
  for (const Case& c : cases) {
    auto log = ParseMailLog(std::string("2026-12-01 10:00:00 ") + kLong + " " + c.line + "\n");
    ASSERT_EQ(log->messages().size(), 1u);
    EXPECT_EQ(ShareOf(*log->messages()[0], mine), c.share) << c.line;
  }
  auto rejected = ParseMailLog(
      "2026-12-01 10:00:00 H=h [192.0.2.1] F=<alice@alice.test> rejected RCPT <x@y.test>: no\n"
      "2026-12-01 10:00:01 H=h [192.0.2.1] F=<x@y.test> rejected RCPT <alice@alice.test>: no\n");
  ASSERT_EQ(rejected->messages().size(), 2u);
  // Newest first, so index 1 is the first line. The sender of a refused message proves nothing and
  // shares nothing; a recipient in the domain does, and an empty set matches no one.
  EXPECT_EQ(ShareOf(*rejected->messages()[1], mine), Share::kNone);
  EXPECT_EQ(ShareOf(*rejected->messages()[0], mine), Share::kOwnPart);
  EXPECT_EQ(ShareOf(*rejected->messages()[0], DomainSet({})), Share::kNone);
}

TEST_F(MainLogTest, TheOwnPartKeepsOnlyTheAccountsRecipients) {
  std::string p = std::string("2026-12-01 10:00:0");
  auto log = ParseMailLog(
      p + "0 " + kLong + " <= mallory@evil.test H=h [192.0.2.1] P=esmtp S=5 T=\"x for y\" for " +
      "bob@bob.test Alice@alice.test other@evil.test\n" + p + "1 " + kLong +
      " => alice@alice.test R=virtual\n" + p + "2 " + kLong + " ** bob@bob.test: unknown user\n" +
      p + "3 " + kLong + " == other@evil.test defer\n" + p + "4 " + kLong + " Completed\n");
  DomainSet mine({"alice.test"});
  // Owns the shortened arrival line, which is not in the log as such; it has to outlive the parts
  // whose details point into it.
  TextStore texts;
  MailMessage part = OwnPart(log->Message(*log->messages().at(0)), mine, texts);
  EXPECT_THAT(part.to, ElementsAre("Alice@alice.test"));
  ASSERT_EQ(part.events.size(), 3u);
  // Only the list at the end is cut down; the " for " inside the quoted subject stays.
  EXPECT_EQ(part.events[0].detail,
            "<= mallory@evil.test H=h [192.0.2.1] P=esmtp S=5 T=\"x for y\" for Alice@alice.test");
  EXPECT_EQ(part.events[1].kind, EventKind::kDelivered);
  EXPECT_EQ(part.events[2].kind, EventKind::kCompleted);
  // Bounced for the whole message, delivered for the account's part.
  EXPECT_EQ(log->messages()[0]->status, MailStatus::kBounced);
  EXPECT_EQ(part.status, MailStatus::kDelivered);

  // A recipient known only from a delivery line: the for list goes.
  auto other = ParseMailLog(p + "0 " + kShort + " <= m@evil.test P=esmtp S=5 for x@evil.test\n" +
                            p + "1 " + kShort + " => alice@alice.test R=r\n");
  part = OwnPart(other->Message(*other->messages().at(0)), mine, texts);
  EXPECT_EQ(part.events[0].detail, "<= m@evil.test P=esmtp S=5");
}

TEST_F(MainLogTest, SummaryByLocalDay) {
  // Makes the day boundary matter: 23:59:59 and 00:00:00 here are 14:59:59 and 15:00:00 UTC on the
  // same 30 November, so grouping by UTC would give one day.
  ZoneScope east(kEast);
  std::string text;
  auto line = [&](const std::string& time, const std::string& id, const std::string& tail) {
    text += time + " " + id + " " + tail + "\n";
  };
  line("2026-11-30 23:59:59", "aaaaaa-bbbbbb-01", "<= A@x.test S=1 for r@one.test s@one.test");
  line("2026-11-30 23:59:59", "aaaaaa-bbbbbb-01", "=> r@one.test R=x");
  line("2026-12-01 00:00:00", "aaaaaa-bbbbbb-02", "<= a@X.test S=1 for t@two.test");
  line("2026-12-01 00:00:01", "aaaaaa-bbbbbb-02", "== t@two.test defer");
  line("2026-12-01 00:00:02", "aaaaaa-bbbbbb-03", "<= <> S=1 for u@two.test");
  auto log = ParseMailLog(text);
  json s = json::parse(SummaryJSON(SummarizeMail(log->messages())).dump());
  // Each message counts once, by its final status, on the day of its record's time; the newest day
  // comes first.
  EXPECT_EQ(s["days"], json::parse(R"([{"day":"2026-12-01","counts":{"deferred":1,"received":1}},
                                       {"day":"2026-11-30","counts":{"delivered":1}}])"));
  EXPECT_EQ(s["top_senders"], json::parse(R"([{"key":"a@x.test","count":2}])"));
  EXPECT_EQ(s["top_recipient_domains"],
            json::parse(R"([{"key":"one.test","count":2},{"key":"two.test","count":2}])"));
  EXPECT_EQ(s["totals"], json::parse(R"({"deferred":1,"delivered":1,"received":1})"));

  // With no messages the days are null while the two top lists are empty arrays; whoever reads the
  // JSON has to take both forms.
  json empty = json::parse(SummaryJSON(SummarizeMail({})).dump());
  EXPECT_EQ(empty, json::parse(
                       R"({"days":null,"top_senders":[],"top_recipient_domains":[],"totals":{}})"));
}

TEST_F(MainLogTest, TopOrdersEqualCountsByKey) {
  // The map has no order of its own, so the order checked below comes from top alone.
  std::unordered_map<std::string, int64_t> counts;
  for (char c = 'k'; c >= 'a'; --c) counts[std::string(1, c) + "@x.test"] = 3;
  // Has the same count as the eleven keys from "a" to "k" and must come before them: keys are
  // compared by byte, where capitals precede small letters.
  counts["Z@x.test"] = 3;
  counts["most@x.test"] = 9;
  std::vector<std::string> keys;
  for (const MailCount& c : top(counts, 5)) keys.push_back(c.key);
  EXPECT_THAT(keys, ElementsAre("most@x.test", "Z@x.test", "a@x.test", "b@x.test", "c@x.test"));
  EXPECT_TRUE(top({}, 15).empty());
}

}  // namespace
}  // namespace zorvik::mail
