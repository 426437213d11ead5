#include "internal/admin/kvmerge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::admin {
namespace {

da::KV Pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  da::KV kv;
  for (const auto& [k, v] : pairs) kv.Set(k, v);
  return kv;
}

TEST(MergeKVIntoFile, KeepsCommentsBlankLinesAndOrder) {
  struct Case {
    std::string file;  // "-" for no file
    std::vector<std::pair<std::string, std::string>> kv;
    std::string want;
  } const cases[] = {
      {"-", {{"a", "1"}}, "a=1\n"},
      {"", {{"a", "1"}, {"b", "2"}}, "a=1\nb=2\n"},
      // Comments and blank lines stay untouched; a key gets its new value in
      // its place; new keys go last.
      {"# head\na=1\n\n  # indented\nb=2\n",
       {{"b", "3"}, {"a", "1"}, {"c", "4"}},
       "# head\na=1\n\n  # indented\nb=3\nc=4\n"},
      // A key missing from kv is dropped; a second line of a key collapses
      // into the first.
      {"a=1\nb=2\na=3\n", {{"a", "3"}}, "a=3\n"},
      // Spacing around a rewritten line does not survive; final line feeds
      // become one.
      {"  a=1  \n\n\n", {{"a", "1  "}}, "a=1  \n"},
      {"a\nb=\n", {{"a", ""}, {"b", "x"}}, "a=\nb=x\n"},
      {"# only\n", {}, "# only\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    std::string path = dir.Path("f.conf");
    if (c.file != "-") dir.WriteFile("f.conf", c.file);
    EXPECT_EQ(mergeKVIntoFile(path, Pairs(c.kv)), c.want) << c.file;
  }
}

}  // namespace
}  // namespace zorvik::admin
