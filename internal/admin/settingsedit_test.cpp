// The settings editor's rules and the merge of the custom file.
#include "internal/admin/settingsedit.h"

#include "internal/admin/kvmerge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::admin {
namespace {

// Tests mergeKVIntoFile on its own, since both the settings editor and the monitoring switch rely
// on it to keep a file's layout.
TEST(SettingsEditTest, MergeKeepsCommentsAndOrder) {
  testing::TempDir dir;
  struct Case {
    std::string name;
    std::string file;  // "" writes no file
    // A vector and not a map, so that a case chooses the order of the Set calls. The case of the
    // removed key sets c before a and still expects a first: existing lines follow the file's
    // order.
    std::vector<std::pair<std::string, std::string>> kv;
    std::string want;
  };
  // Of two lines with the same key, the first keeps its place with the new value and the second
  // goes: port=1 and port=2 become one port=3. Blank lines at the end of the file are dropped
  // before a new key is added, while those in the middle stay. With no file and no keys the result
  // is a single line feed.
  const std::vector<Case> cases = {
      {"no file", "", {{"a", "1"}, {"b", ""}}, "a=1\nb=\n"},
      {"nothing at all", "", {}, "\n"},
      {"comments, blanks and duplicates",
       "# head\nport=1\n\n  # indented\nport=2\nwrites=on\n",
       {{"port", "3"}, {"writes", "on"}},
       "# head\nport=3\n\n  # indented\nwrites=on\n"},
      {"spacing inside a rewritten line goes", "  port = 80  \n", {{"port", "81"}}, "port=81\n"},
      {"removed keys are dropped", "a=1\nb=2\nc=3\n", {{"c", "3"}, {"a", "1"}}, "a=1\nc=3\n"},
      {"new keys follow every existing line",
       "a=1\n# tail\n\n\n",
       {{"a", "1"}, {"z", "9"}},
       "a=1\n# tail\nz=9\n"},
      {"a key line without =", "flag\n", {{"flag", "x"}}, "flag=x\n"},
  };
  // The cases share one directory, so the file of the case before is removed first; otherwise a
  // case without a file would merge into old text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("custom.conf");
    ::unlink(path.c_str());
    if (!c.file.empty()) dir.WriteFile("custom.conf", c.file);
    da::KV kv;
    for (const auto& [k, v] : c.kv) kv.Set(k, v);
    EXPECT_EQ(mergeKVIntoFile(path, kv), c.want);
  }
}

// Runs whole plans over one file that holds the awkward parts together: a duplicate key, blank
// lines and an indented comment.
TEST(SettingsEditTest, PlanAppliesSetAndUnset) {
  testing::TempDir dir;
  // port stands here twice. The reader takes the last value and the merge keeps the first place,
  // so even an empty request turns the pair into a single port=2 at the top.
  const std::string file = "# keep me\nport=1\n\nwrites=off\nport=2\n  # indented note\nold=x\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"an empty request normalises the file",
       {},
       {},
       "# keep me\nport=2\n\nwrites=off\n  # indented note\nold=x\n"},
      {"set in place and added at the end",
       {{"writes", "on"}, {"new_key", ""}},
       {},
       "# keep me\nport=2\n\nwrites=on\n  # indented note\nold=x\nnew_key=\n"},
      {"unset a held and an absent key",
       {},
       {"old", "never_there"},
       "# keep me\nport=2\n\nwrites=off\n  # indented note\n"},
      {"set and unset: removed",
       {{"old", "y"}},
       {"old"},
       "# keep me\nport=2\n\nwrites=off\n  # indented note\n"},
      {"port bounds",
       {{"port", "65535"}},
       {},
       "# keep me\nport=65535\n\nwrites=off\n  # indented note\nold=x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the end of the loop body replaces it with the planned
    // text.
    const std::string path = dir.WriteFile("custom.conf", file, 0600);
    auto plan = PlanSettingsChange(path, c.set, c.unset);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(plan->Title, "Update ZorvikPanel settings");
    ASSERT_EQ(plan->Files.size(), 1u);
    const da::FileChange& f = plan->Files[0];
    EXPECT_EQ(f.Path, path);
    EXPECT_EQ(f.Data, c.want);
    EXPECT_EQ(f.Mode, 0600u);
    // An empty owner asks for no change of ownership.
    EXPECT_EQ(f.Owner, "");
    EXPECT_EQ(f.Why, "custom override file (DirectAdmin's own directadmin.conf is never modified)");
    // Applying the plan again changes nothing more: the indented comment is
    // never taken for a key.
    dir.WriteFile("custom.conf", f.Data, 0600);
    // An empty request on the planned text has to give the same text. Had the indented comment
    // been kept as a key, it would turn up again at the end of the file.
    auto again = PlanSettingsChange(path, {}, {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Files[0].Data, c.want);
  }
}

// Bad requests have to fail with kSettingRefused and the exact message, for keys in `set` and in
// `unset` alike.
TEST(SettingsEditTest, Refusals) {
  testing::TempDir dir;
  const std::string path = dir.WriteFile("custom.conf", "a=1\n", 0600);
  struct Case {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
    std::string want;
  };
  // The key of "a" and 64 times "b" has 65 characters, one more than the rule allows. The value
  // "line\nwrites=on" would put a second setting into the file if line feeds were let through. The
  // port cases sit just outside both bounds or hold something other than digits, a leading blank
  // included.
  const std::vector<Case> cases = {
      {{{"Port", "1"}}, {}, "invalid setting Port"},
      {{{"1abc", "1"}}, {}, "invalid setting 1abc"},
      {{{"a-b", "1"}}, {}, "invalid setting a-b"},
      {{{"a" + std::string(64, 'b'), "1"}}, {}, "invalid setting a" + std::string(64, 'b')},
      {{{"", "1"}}, {}, "invalid setting "},
      {{{"motd", "line\nwrites=on"}}, {}, "invalid setting motd"},
      {{{"motd", "a\rb"}}, {}, "invalid setting motd"},
      {{{"motd", std::string("a\0b", 3)}}, {}, "invalid setting motd"},
      {{{"port", "0"}}, {}, "port must be 1-65535"},
      {{{"port", "65536"}}, {}, "port must be 1-65535"},
      {{{"port", "80x"}}, {}, "port must be 1-65535"},
      {{{"port", ""}}, {}, "port must be 1-65535"},
      {{{"port", "-1"}}, {}, "port must be 1-65535"},
      {{{"port", " 80"}}, {}, "port must be 1-65535"},
      {{{"good", "1"}}, {"bad key"}, "invalid setting bad key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto plan = PlanSettingsChange(path, c.set, c.unset);
    ASSERT_FALSE(plan);
    // The mark is checked as well as the text, since callers tell a bad request from a reading
    // error by it.
    EXPECT_TRUE(plan.error().Is(kSettingRefused));
    EXPECT_EQ(plan.error().message(), c.want);
  }
  // A valid 1 passes; a long but valid key too.
  EXPECT_TRUE(PlanSettingsChange(path, {{"port", "1"}, {"a" + std::string(63, 'b'), ""}}, {}));
}

// The request itself is fine here, so the error must come without the mark of a refusal; with it,
// a fault of the server's file would be blamed on the caller.
TEST(SettingsEditTest, UnreadableFileIsNoRefusal) {
  testing::TempDir dir;
  dir.MkdirAll("custom.conf");  // a directory cannot be read
  auto plan = PlanSettingsChange(dir.Path("custom.conf"), {}, {});
  ASSERT_FALSE(plan);
  EXPECT_FALSE(plan.error().Is(kSettingRefused));
}

// Each key is put to both rules. The pairs show that the administrator view hides at least what
// the panel view hides, and that "key" in a name matters only to the former.
TEST(SettingsEditTest, RedactionRules) {
  struct Case {
    std::string key;
    bool panel_hides;
    bool admin_hides;
  };
  // Upper-case letters make no difference. "login_keys_enabled" is shown because it begins with
  // the exempt text, whereas "my_login_keys" merely contains it and is hidden.
  const std::vector<Case> cases = {
      {"port", false, false},         {"db_pass", true, true},
      {"MyPassword", true, true},     {"SECRET_thing", true, true},
      {"api_key", false, true},       {"keyfile", false, true},
      {"login_keys", false, false},   {"login_keys_enabled", false, false},
      {"my_login_keys", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(HiddenInPanelView(c.key), c.panel_hides);
    EXPECT_EQ(HiddenInAdminView(c.key), c.admin_hides);
  }
}

// One item has a diff and the other is a command without one, which has to come back with its diff
// still empty.
TEST(SettingsEditTest, PreviewMasksHiddenValues) {
  std::vector<da::PreviewItem> items(2);
  // Everything after the "=" is replaced, so "Some_Secret = x" loses the blank behind it but keeps
  // the one in front. port is not hidden and stays readable, and a value already masked comes out
  // the same. The text ends in one line feed before and after.
  items[0].Diff = "- db_pass=old\n+ db_pass=new\n+ port=81\n+ Some_Secret = x\n- password=****\n";
  items[1].Kind = "command";
  const auto masked = MaskSettingValues(items);
  EXPECT_EQ(masked[0].Diff,
            "- db_pass=****\n+ db_pass=****\n+ port=81\n+ Some_Secret =****\n- password=****\n");
  EXPECT_EQ(masked[1].Diff, "");
}

}  // namespace
}  // namespace zorvik::admin
