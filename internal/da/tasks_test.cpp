/*
 * Checks how tasks become lines of the queue file and which ones are refused. The first test
 * compares the encoding and the printed form as plain text. The EnqueueTest cases each get a fresh
 * temporary directory; those that append read data/task.queue back, after a refusal to see that no
 * line got in. The last test changes process-wide hooks, which outlive a test, and therefore
 * resets what it set.
 */
#include "internal/da/tasks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::da {
namespace {

using testing::ReadFileOrEmpty;
using testing::TempDir;

TEST(TaskEncode, Table) {
  Task two_values = NewTask("rewrite", "httpd");
  two_values.Values["domain"] = {"a.com", "b.com"};
  Task empty_key = NewTask("cache", "showallusers");
  // The key stays in the map but yields no pair, unlike a key holding one empty string, which
  // would be encoded as "user=".
  empty_key.Values["user"] = {};
  struct Case {
    std::string name;
    Task task;
    std::string want;
  };
  // In the escaping row a space becomes "+" and the two UTF-8 bytes of the accented letter become
  // %C3%A9, while ~-_. pass unchanged. In the row with the orphan key, the pair "value", "named"
  // overrides the httpd argument itself.
  const std::vector<Case> cases = {
      {"sorted keys", NewTask("rewrite", "httpd", {"user", "bob"}),
       "action=rewrite&user=bob&value=httpd"},
      {"escaping", NewTask("notify", "x", {"subject", "a b&c=\xc3\xa9/~-_."}),
       "action=notify&subject=a+b%26c%3D%C3%A9%2F~-_.&value=x"},
      {"two values in order", two_values, "action=rewrite&domain=a.com&domain=b.com&value=httpd"},
      {"later pair replaces, trailing key ignored",
       NewTask("rewrite", "httpd", {"user", "bob", "value", "named", "user", "ann", "orphan"}),
       "action=rewrite&user=ann&value=named"},
      {"empty list contributes nothing", empty_key, "action=cache&value=showallusers"},
      {"empty task", Task{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.task.Encode(), c.want) << c.name;

  // Get returns the first of several values, and "" both for an empty list and for a missing key,
  // so its callers cannot tell those two apart.
  EXPECT_EQ(two_values.Get("domain"), "a.com");
  EXPECT_EQ(empty_key.Get("user"), "");
  EXPECT_EQ(empty_key.Get("missing"), "");
  EXPECT_EQ(FormatTask(two_values), "map[action:[rewrite] domain:[a.com b.com] value:[httpd]]");
}

class EnqueueTest : public ::testing::Test {
 protected:
  // Enqueue creates the queue file when needed but not its directory, so data must exist first.
  void SetUp() override { dir_.MkdirAll("data"); }
  TempDir dir_;
  // Declared after dir_ because its initializer uses that directory's path.
  Root root_ = Root::Open(dir_.path());
};

TEST_F(EnqueueTest, AppendsLinesInOrder) {
  // The old content ends in a line feed because Enqueue appends without looking at what is already
  // there; the mode differs from 0600 to show that the creation mode is not applied to an existing
  // file.
  dir_.WriteFile("data/task.queue", "action=old\n", 0640);
  auto ok = Enqueue(
      root_, {NewTask("rewrite", "httpd", {"user", "bob"}), NewTask("cache", "showallusers")});
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()),
            "action=old\naction=rewrite&user=bob&value=httpd\naction=cache&value=showallusers\n");
  struct stat st;
  ASSERT_EQ(::stat(root_.TaskQueue().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing queue keeps its mode";
}

TEST_F(EnqueueTest, NewFileAndEmptyList) {
  ASSERT_TRUE(Enqueue(root_, {}).has_value());
  struct stat st;
  // Only meaningful before the append below, which creates the file.
  EXPECT_NE(::stat(root_.TaskQueue().c_str(), &st), 0) << "an empty list creates nothing";

  ASSERT_TRUE(Enqueue(root_, {NewTask("", "")}).has_value()) << "an empty action text is an action";
  ASSERT_EQ(::stat(root_.TaskQueue().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()), "action=&value=\n");
}

TEST_F(EnqueueTest, TaskWithoutActionWritesNothing) {
  // Covers both ways to lack an action: the key present with no values, and the key absent
  // altogether.
  Task no_values = NewTask("x", "y");
  no_values.Values["action"] = {};
  Task no_key;
  no_key.Values["user"] = {"bob"};
  for (const Task& bad : {no_values, no_key}) {
    // The valid task goes first to show that all lines are built before any is written; otherwise
    // it would already be in the file when the second task fails.
    auto ok = Enqueue(root_, {NewTask("rewrite", "httpd"), bad});
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().message(), "task without action: " + FormatTask(bad));
    EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()), "");
  }
  EXPECT_EQ(FormatTask(no_values), "map[action:[] value:[y]]");
}

// The queue's reader decodes the values again, so a line break or NUL in a
// key or value is refused even though the encoding would escape it.
TEST_F(EnqueueTest, LineBreaksAndNulRefusedWithNothingWritten) {
  using namespace std::string_literals;
  Task two_values = NewTask("rewrite", "httpd");
  // The bad value comes second, so checking only the first value of a key would miss it.
  two_values.Values["domain"] = {"a.com", "b.com\n"};
  Task bad_key = NewTask("rewrite", "httpd");
  // The s suffix keeps the bytes after the NUL; as a plain literal the key would end at "us".
  bad_key.Values["us\0er"s] = {"bob"};
  struct Case {
    Task task;
    std::string want;
  };
  // The messages quote the key and the action, so a line feed inside the action shows as \n and
  // the error itself stays on one line.
  const std::vector<Case> cases = {
      {NewTask("rewrite", "httpd", {"user", "bob\naction=delete"}),
       "value of key \"user\" of task \"rewrite\" holds a line feed"},
      {NewTask("rewrite", "httpd", {"user", "bob\r"}),
       "value of key \"user\" of task \"rewrite\" holds a carriage return"},
      {NewTask("rewrite", "httpd\0"s),
       "value of key \"value\" of task \"rewrite\" holds a NUL byte"},
      {NewTask("re\nwrite", "httpd"),
       "value of key \"action\" of task \"re\\nwrite\" holds a line feed"},
      {two_values, "value of key \"domain\" of task \"rewrite\" holds a line feed"},
      {bad_key, "key \"us\\x00er\" of task \"rewrite\" holds a NUL byte"},
  };
  const std::string before = "action=old\n";
  dir_.WriteFile("data/task.queue", before, 0600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto line = c.task.QueueLine();
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error().message(), c.want);
    auto ok = Enqueue(root_, {NewTask("cache", "showallusers"), c.task});
    ASSERT_FALSE(ok.has_value());
    EXPECT_EQ(ok.error().message(), c.want);
    EXPECT_EQ(ReadFileOrEmpty(root_.TaskQueue()), before);
  }
  EXPECT_EQ(NewTask("rewrite", "httpd", {"user", "bob"}).QueueLine().value(),
            "action=rewrite&user=bob&value=httpd\n");
}

// A notify task's message is a body: its line breaks travel escaped, while
// every other value of that task, and NUL anywhere, is still refused.
TEST_F(EnqueueTest, NotifyMessageKeepsItsLineBreaks) {
  using namespace std::string_literals;
  // Each carriage return and line feed travels as %0D and %0A, so the task still takes up a single
  // line of the queue.
  EXPECT_EQ(NewTask("notify", "users", {"message", "a\r\nb\n", "subject", "s"}).QueueLine().value(),
            "action=notify&message=a%0D%0Ab%0A&subject=s&value=users\n");
  auto nul = NewTask("notify", "users", {"message", "a\0b"s}).QueueLine();
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), "value of key \"message\" of task \"notify\" holds a NUL byte");
  auto subject = NewTask("notify", "users", {"subject", "a\nb"}).QueueLine();
  ASSERT_FALSE(subject.has_value());
  EXPECT_EQ(subject.error().message(),
            "value of key \"subject\" of task \"notify\" holds a line feed");
  // The exception depends on the action as well as the key: "message" in any other task is checked
  // like the rest.
  EXPECT_FALSE(NewTask("rewrite", "httpd", {"message", "a\nb"}).QueueLine().has_value());
}

TEST_F(EnqueueTest, OpenFailureIsReturned) {
  // Neither this directory nor its data directory exists, so opening the queue fails even though
  // the open may create the file.
  Root missing = Root::Open(dir_.Path("nowhere"));
  auto ok = Enqueue(missing, {NewTask("rewrite", "httpd")});
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().message(), "open " + missing.TaskQueue() + ": no such file or directory");
}

TEST(TaskHooks, SetAndReset) {
  // These checks expect the initial state, so no earlier test in the same process may leave a hook
  // set.
  EXPECT_EQ(TaskProcessorName(), kDirectAdminTaskProcessor);
  EXPECT_FALSE(CurrentTaskEnqueuer());
  EXPECT_FALSE(CurrentTaskChecker());
  EXPECT_EQ(CurrentSQLRunner(), nullptr);

  SetTaskProcessorName(std::string(kZorvikTaskProcessor));
  SetTaskChecker([](const Task&) -> Result<void> { return Fail(Error("no")); });
  InstallSQLRunner(
      [](const platform::CancelToken&, const std::vector<std::string>&) { return Ok(); });
  EXPECT_EQ(TaskProcessorName(), kZorvikTaskProcessor);
  // The checker refuses whatever it is given, so an empty task is enough to show that the
  // installed function is the one called.
  EXPECT_FALSE(CurrentTaskChecker()(Task{}).has_value());
  EXPECT_NE(CurrentSQLRunner(), nullptr);

  SetTaskProcessorName(std::string(kDirectAdminTaskProcessor));
  SetTaskChecker(nullptr);
  // An empty function is stored as a null pointer, not as a pointer to an empty function, so
  // callers need only test the pointer.
  InstallSQLRunner(nullptr);
  EXPECT_FALSE(CurrentTaskChecker());
  EXPECT_EQ(CurrentSQLRunner(), nullptr);
}

}  // namespace
}  // namespace zorvik::da
