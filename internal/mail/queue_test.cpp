/*
 * Checks the queue listing parser, the id check, the body cap and the planning of queue actions on
 * plain strings, so exim is not run and no file is touched. Listings go through parseEximQueue and
 * are compared as whole JSON values, which fixes the key order and the null for missing recipients
 * along with the fields. The action tests hand made-up ids to QueueActionSet and look at the
 * planned commands or at the error text. Ids matter most here, because they end up as arguments of
 * a command.
 */
#include "internal/mail/queue.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/base/strings.h"

namespace zorvik::mail {
namespace {

using nlohmann::ordered_json;

// The messages of a listing as JSON, for whole-value comparisons.
ordered_json AsJSON(const std::vector<QueueMessage>& messages) { return ordered_json(messages); }

// Compares against ordered_json, whose objects are equal only with the same key order, so a
// reordered field in to_json fails here too.
TEST(ParseEximQueueTest, Listings) {
  struct Case {
    const char* name;
    std::string text;
    const char* want;  // JSON of the listing
  };
  // In the third case the middle part has twelve characters, so the line opens no message and the
  // recipient below it is skipped as well. The same kind of line, not indented but met while a
  // message is open, becomes a recipient with its whole text. In the fourth case "  D " is trimmed
  // to "D", which has no address behind the mark, so it stays as a recipient; the "\r" before the
  // line feed is dropped.
  const Case cases[] = {
      {"frozen message with a delivered recipient, then a plain one",
       " 2h  1.2K 1xhc9y-0003in-0Y <sender@queue.test> *** frozen ***\n"
       "          D done@queue.test\n"
       "          open@queue.test\n"
       "\n"
       "25m   310 1xhcAB-0003iw-0b <other@queue.test>\n"
       "          x@queue.test\n",
       R"([{"id":"1xhc9y-0003in-0Y","age":"2h","size":"1.2K","sender":"sender@queue.test",
           "recipients":["done@queue.test","open@queue.test"],"frozen":true},
          {"id":"1xhcAB-0003iw-0b","age":"25m","size":"310","sender":"other@queue.test",
           "recipients":["x@queue.test"],"frozen":false}])"},
      {"bounce without recipients, no sender column, and a 4.97 id",
       " 0m   238 1xhc9y-0003iw-0b <>\n"
       "\n"
       " 1d   1K 1xhc9y-0003iw-0c\n"
       "          y@queue.test\n"
       "\n"
       " 3m   512 1xhcAB-00000000ABC-0Abc <new@queue.test>\n"
       "          z@queue.test\n",
       R"([{"id":"1xhc9y-0003iw-0b","age":"0m","size":"238","sender":"","recipients":null,
            "frozen":false},
           {"id":"1xhc9y-0003iw-0c","age":"1d","size":"1K","sender":"","recipients":["y@queue.test"],
            "frozen":false},
           {"id":"1xhcAB-00000000ABC-0Abc","age":"3m","size":"512","sender":"new@queue.test",
            "recipients":["z@queue.test"],"frozen":false}])"},
      {"an id with a middle part over eleven characters is no header",
       " 5m   100 1xhcAB-000000000000-0Ab <toolong@queue.test>\n"
       "          lost@queue.test\n"
       "\n"
       " 5m   100 1xhcAB-0003iw-0b <ok@queue.test>\n"
       "5m   100 1xhcAB-000000000000-0Ab <toolong@queue.test>\n",
       R"([{"id":"1xhcAB-0003iw-0b","age":"5m","size":"100","sender":"ok@queue.test",
            "recipients":["5m   100 1xhcAB-000000000000-0Ab <toolong@queue.test>"],
            "frozen":false}])"},
      {"a header line not indented starts the next message without a blank line",
       "1h 1K 1xhcAB-0003iw-0b <a@queue.test>\n"
       "  r1@queue.test\n"
       "2h 2K 1xhcAB-0003iw-0c <b@queue.test> *** frozen ***\n"
       "  D \n"
       "  r2@queue.test\r\n",
       R"([{"id":"1xhcAB-0003iw-0b","age":"1h","size":"1K","sender":"a@queue.test",
            "recipients":["r1@queue.test"],"frozen":false},
           {"id":"1xhcAB-0003iw-0c","age":"2h","size":"2K","sender":"b@queue.test",
            "recipients":["D","r2@queue.test"],"frozen":true}])"},
      {"nothing queued", "", "[]"},
      {"exim's text for an empty queue is no message", "\n\n", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsJSON(parseEximQueue(c.text)), ordered_json::parse(c.want)) << c.name;
  }
}

TEST(ParseEximQueueTest, FrozenIDsInListingOrder) {
  // The third message is a bounce with an empty sender and still counts as frozen; the middle one
  // shows that the state of one header does not carry over to the next.
  const auto messages = parseEximQueue(
      " 1m 1K 1xhcAB-0003iw-0a <a@queue.test> *** frozen ***\n  r@queue.test\n\n"
      " 1m 1K 1xhcAB-0003iw-0b <b@queue.test>\n  r@queue.test\n\n"
      " 1m 1K 1xhcAB-0003iw-0c <> *** frozen ***\n  r@queue.test\n");
  EXPECT_EQ(FrozenIDs(messages),
            (std::vector<std::string>{"1xhcAB-0003iw-0a", "1xhcAB-0003iw-0c"}));
}

TEST(QueueIDTest, Pattern) {
  // Covers the shortest form (6-6-2), the longest (6-11-4) and parts made of letters alone or
  // digits alone.
  for (const char* id : {"1xhc9y-0003in-0Y", "1xhc9y-00000000ABC-0Abc", "abcdef-ABCDEF-12"}) {
    EXPECT_TRUE(ValidQueueID(id)) << id;
  }
  // Near misses: a middle part of 12 or 5 characters, a last part of 5, and text after a complete
  // id. In the path-like entry "passwd" and "00" would fit, so the dots and slashes of the first
  // part are what must refuse it.
  for (const char* id :
       {"", " ", "-M", ";", "1xhc9y-0003in-0Y\n", "1xhc9y-0003in-0Y;", "1xhc9y-00000000ABCD-0Y",
        "1xhc9y-0003i-0Y", "1xhc9y-0003in-0Yabc", "../../etc-passwd-00"}) {
    // Quoted, so that a line feed or a blank in the id is visible in the failure text.
    EXPECT_FALSE(ValidQueueID(id)) << Quote(id);
  }
}

TEST(CapMessageBodyTest, CutsPastTheLimit) {
  // Both sides of the limit: 200000 bytes come back unchanged, while 200001 lose one byte and gain
  // the 16-byte marker. The result is then 200016 bytes, so the cap counts the kept text and not
  // the marker.
  EXPECT_EQ(CapMessageBody(std::string(200000, 'a')), std::string(200000, 'a'));
  EXPECT_EQ(CapMessageBody(std::string(200001, 'a')),
            std::string(200000, 'a') + "\n\xE2\x80\xA6 (truncated)");
}

// Ids "1xhcAB-000000-" + a two-digit counter.
std::vector<std::string> IDs(size_t n) {
  std::vector<std::string> out;
  // The middle part moves on after a hundred ids, so they stay distinct: 99 gives
  // 1xhcAB-000000-99, 100 gives 1xhcAB-000001-00 and 1200 gives 1xhcAB-000012-00.
  for (size_t i = 0; i < n; i++) out.push_back(fmt::format("1xhcAB-{:06}-{:02}", i / 100, i % 100));
  return out;
}

TEST(QueueActionSetTest, Refusals) {
  struct Case {
    const char* action;
    std::vector<std::string> ids;
    const char* error;
  };
  // "purge" with a bad id reports the id, and without ids the action, which fixes the order of the
  // two checks. The entry is appended to the message as it came, hence the two spaces for " " and
  // the line feed at the end of another. 501 ids are one past the limit.
  const Case cases[] = {
      {"deliver", {}, "no messages selected"},
      {"freeze", IDs(501), "at most 500 messages per action"},
      {"thaw", {"1xhcAB-0003iw-0b", "-M"}, "invalid message id -M"},
      {"delete", {";"}, "invalid message id ;"},
      {"delete", {" "}, "invalid message id  "},
      {"delete", {"1xhcAB-0003iw-0b\n"}, "invalid message id 1xhcAB-0003iw-0b\n"},
      // Ids are checked for the actions that ignore them too, first of all.
      {"flush", {"-qff"}, "invalid message id -qff"},
      {"delete_frozen", {"x"}, "invalid message id x"},
      {"purge", {"-M"}, "invalid message id -M"},
      {"purge", {}, "unknown action"},
  };
  for (const Case& c : cases) {
    // One valid frozen id is passed throughout, so a refusal comes from the ids or the action and
    // not from an empty frozen list.
    auto set = QueueActionSet("/x/exim", c.action, c.ids, {"1xhcAB-0003iw-0b"});
    ASSERT_FALSE(set) << c.action;
    EXPECT_EQ(set.error().message(), c.error) << c.action;
  }
}

TEST(QueueActionSetTest, Commands) {
  struct Want {
    std::string why;
    std::vector<std::string> args;
  };
  struct Case {
    const char* action;
    std::vector<std::string> ids;
    std::vector<std::string> frozen;
    std::vector<Want> want;
  };
  const std::vector<std::string> two = {"1xhcAB-0003iw-0b", "1xhcAB-00000000ABC-0Abc"};
  // Builds the expected argument list: the option first, then each id as an argument of its own.
  auto with = [](const char* option, const std::vector<std::string>& ids) {
    std::vector<std::string> args{option};
    args.insert(args.end(), ids.begin(), ids.end());
    return args;
  };
  // 1201 frozen ids need three batches of 500, 500 and 201. Being distinct, they would reveal an
  // id that is dropped, repeated or out of order at a batch edge.
  const std::vector<std::string> many = IDs(1201);
  // "flush" gets both lists and uses neither. The last case passes ids but no frozen ones to
  // "delete_frozen" and expects no command, so the selected ids must not stand in for the frozen
  // list.
  const Case cases[] = {
      {"deliver", two, {}, {{"deliver 2 message(s)", with("-M", two)}}},
      {"delete", two, {}, {{"delete 2 message(s)", with("-Mrm", two)}}},
      {"freeze", two, {}, {{"freeze 2 message(s)", with("-Mf", two)}}},
      {"thaw", two, {}, {{"thaw 2 message(s)", with("-Mt", two)}}},
      {"deliver", IDs(500), {}, {{"deliver 500 message(s)", with("-M", IDs(500))}}},
      {"flush", two, two, {{"run the queue now", {"-qff"}}}},
      {"delete_frozen", {}, two, {{"delete 2 frozen message(s)", with("-Mrm", two)}}},
      {"delete_frozen",
       {},
       many,
       {{"delete 500 frozen message(s)",
         with("-Mrm", std::vector<std::string>(many.begin(), many.begin() + 500))},
        {"delete 500 frozen message(s)",
         with("-Mrm", std::vector<std::string>(many.begin() + 500, many.begin() + 1000))},
        {"delete 201 frozen message(s)",
         with("-Mrm", std::vector<std::string>(many.begin() + 1000, many.end()))}}},
      {"delete_frozen", two, {}, {}},
  };
  for (const Case& c : cases) {
    auto set = QueueActionSet("/x/exim", c.action, c.ids, c.frozen);
    ASSERT_TRUE(set) << c.action << ": " << set.error().message();
    EXPECT_EQ(set->Title, std::string("Mail queue: ") + c.action);
    // A queue action plans commands alone; a file, task or SQL change would be a side effect.
    EXPECT_TRUE(set->Files.empty() && set->Tasks.empty() && set->SQL.empty());
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(set->Cmds.size(), c.want.size()) << c.action;
    for (size_t i = 0; i < c.want.size(); i++) {
      EXPECT_EQ(set->Cmds[i].Path, "/x/exim");
      EXPECT_EQ(set->Cmds[i].Why, c.want[i].why) << c.action << " " << i;
      EXPECT_EQ(set->Cmds[i].Args, c.want[i].args) << c.action << " " << i;
    }
  }
}

}  // namespace
}  // namespace zorvik::mail
