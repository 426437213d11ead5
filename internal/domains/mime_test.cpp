/*
 * Checks the mapping functions against a demo tree in a temporary folder, and the system table
 * parser against files written by each test. The fixture opens a root on that tree and acts as
 * bob; tests put mapping files in place, call a function and compare the list, change set or error
 * it returns. Edits are judged by the planned text, mode, owner, reason and task, not by what is
 * on disk afterwards. The parser tests use no fixture, since the parser depends on a path alone.
 */
#include "internal/domains/mime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/da/data_owner.h"
#include "internal/da/root.h"
#include "testing/tempdir.h"

namespace zorvik::domains {
namespace {

class MimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteDemoTree(dir_.path());
    root_ = da::Root::Open(dir_.Path("directadmin"));
    bob_.Username = "bob";
  }
  // Builds the path through the root, while Write spells it out below the temporary folder. Both
  // must name the same file, because tests write through one and unlink or compare through the
  // other.
  std::string File(std::string_view suffix) const {
    return root_.User("bob", "domains", "bob.test" + std::string(suffix));
  }
  void Write(std::string_view suffix, std::string_view text) {
    dir_.WriteFile("directadmin/data/users/bob/domains/bob.test" + std::string(suffix), text, 0600);
  }

  testing::TempDir dir_;
  da::Root root_;
  da::Account bob_;
};

TEST_F(MimeTest, ListsInFileOrder) {
  // Has to run before the first Write, as it shows that a missing file lists as empty.
  auto none = ListMimeTypes(root_, bob_, "bob.test");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());

  // The names are deliberately out of alphabetical order, so a list that sorted them would fail.
  Write(kMimeTypesSuffix, "text/zz=.zz\napplication/x-a=.a .b\n");
  Write(kHandlersSuffix, "cgi-script=.pl\n");
  auto mime = ListMimeTypes(root_, bob_, "bob.test");
  ASSERT_TRUE(mime);
  EXPECT_EQ(*mime, (std::vector<ExtMapping>{{"text/zz", ".zz"}, {"application/x-a", ".a .b"}}));
  auto handlers = ListHandlers(root_, bob_, "bob.test");
  ASSERT_TRUE(handlers);
  EXPECT_EQ(*handlers, (std::vector<ExtMapping>{{"cgi-script", ".pl"}}));
  // Comparing the dumped text also pins the order of the JSON keys, value before ext.
  nlohmann::ordered_json j = (*mime)[1];
  EXPECT_EQ(j.dump(), R"({"value":"application/x-a","ext":".a .b"})");

  EXPECT_TRUE(ListHandlers(root_, bob_, "alice.test").error().Is(kNotFound));
  // An unreadable mapping file is an error, not an empty list.
  ASSERT_EQ(::unlink(File(kHandlersSuffix).c_str()), 0);
  // A folder under the file's name makes reading fail even when the tests run as root, which
  // permission bits would not. The file written above has to be unlinked first to free the name.
  dir_.MkdirAll("directadmin/data/users/bob/domains/bob.test.handlers");
  auto unreadable = ListHandlers(root_, bob_, "bob.test");
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().Is(kNotFound));
}

TEST_F(MimeTest, SetKeepsOrder) {
  struct Case {
    std::string name;
    std::string before;  // "-" no file
    std::string type;
    std::string ext;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"new file", "-", "application/x-foo", ".foo .bar", "application/x-foo=.foo .bar\n"},
      {"replaced in place", "a/b=.b\napplication/x-foo=.old\nc/d=.d\n", "application/x-foo",
       ".new", "a/b=.b\napplication/x-foo=.new\nc/d=.d\n"},
      {"appended", "c/d=.d\na/b=.b\n", "application/x-foo", ".f", "c/d=.d\na/b=.b\napplication/x-foo=.f\n"},
      {"same value still planned", "a/b=.b\n", "a/b", ".b", "a/b=.b\n"},
      {"sixteen characters", "-", "a/b", ".abcdefghijklmnop", "a/b=.abcdefghijklmnop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(File(kMimeTypesSuffix).c_str());
    // The cases share one path, so the file of the round before is removed first and "-" leaves it
    // absent.
    if (c.before != "-") Write(kMimeTypesSuffix, c.before);
    auto set = SetMimeType(root_, bob_, "bob.test", c.type, c.ext);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(set->Title, "Set MIME type " + c.type);
    // Holds for the "same value" case too: an edit that changes nothing still plans its file and
    // its task.
    ASSERT_EQ(set->Files.size(), 1u);
    const da::FileChange& f = set->Files[0];
    EXPECT_EQ(f.Path, File(kMimeTypesSuffix));
    EXPECT_EQ(f.Data, c.after);
    EXPECT_EQ(f.Mode, 0600u);
    EXPECT_EQ(f.Owner, da::ownerOfDataFiles(root_));
    EXPECT_EQ(f.Why, "bob.test.mime.types");
    ASSERT_EQ(set->Tasks.size(), 1u);
    // The user field carries the account's name, and the whole encoded line is compared, including
    // the order of its fields.
    EXPECT_EQ(set->Tasks[0].Encode(), "action=rewrite&user=bob&value=httpd");
  }

  // Handlers go through the same worker, so this looks at what differs: the title, the file, its
  // text and the reason.
  auto handler = SetHandler(root_, bob_, "bob.test", "cgi-script", ".cgi .pl");
  ASSERT_TRUE(handler) << handler.error().message();
  EXPECT_EQ(handler->Title, "Set handler cgi-script");
  EXPECT_EQ(handler->Files[0].Path, File(kHandlersSuffix));
  EXPECT_EQ(handler->Files[0].Data, "cgi-script=.cgi .pl\n");
  EXPECT_EQ(handler->Files[0].Why, "bob.test.handlers");
}

TEST_F(MimeTest, Refusals) {
  const std::string kExt = "extensions must look like .ext (space separated)";
  const std::string kType = "invalid MIME type (e.g. application/x-foo)";
  const std::string kHandler = "invalid handler name";
  struct Case {
    bool handler;
    std::string domain;
    std::string name;
    std::string ext;
    std::string error;  // "not found" for kNotFound
  };
  // The extension of seventeen letters is the counterpart of the sixteen accepted in
  // SetKeepsOrder; together they fix the upper limit. Doubled, trailing and line feed separators
  // show that single blanks between items are required.
  const std::vector<Case> cases = {
      {false, "bob.test", "Text/Plain", ".txt", kType},
      {false, "bob.test", "text", ".txt", kType},
      {false, "bob.test", "text/plain\n", ".txt", kType},
      {false, "bob.test", "text/plain", ".a  .b", kExt},
      {false, "bob.test", "text/plain", "txt", kExt},
      {false, "bob.test", "text/plain", "", kExt},
      {false, "bob.test", "text/plain", ".abcdefghijklmnopq", kExt},
      {false, "bob.test", "text/plain", ".a\n.b", kExt},
      {false, "bob.test", "text/plain", ".a ", kExt},
      // The name is checked before the domain, the domain before the extensions.
      {false, "alice.test", "Bad", ".a", kType},
      {false, "alice.test", "text/plain", "bad", "not found"},
      {true, "bob.test", "", ".a", kHandler},
      {true, "bob.test", "cgi script", ".a", kHandler},
      {true, "bob.test", std::string(65, 'h'), ".a", kHandler},
      {true, "alice.test", "bad/name", ".a", kHandler},
      {true, "alice.test", "cgi-script", ".a", "not found"},
      {true, "bob.test", "cgi-script", ". a", kExt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.ext);
    auto set = c.handler ? SetHandler(root_, bob_, c.domain, c.name, c.ext)
                         : SetMimeType(root_, bob_, c.domain, c.name, c.ext);
    ASSERT_FALSE(set);
    if (c.error == "not found") {
      // Compared by kind instead of by text, since callers tell a missing domain or name from a
      // malformed one through Is.
      EXPECT_TRUE(set.error().Is(kNotFound)) << set.error().message();
    } else {
      EXPECT_EQ(set.error().message(), c.error);
    }
  }
  // 64 characters pass, while the table above has 65 refused, which marks the longest handler
  // name.
  EXPECT_TRUE(SetHandler(root_, bob_, "bob.test", std::string(64, 'h'), ".a"));
}

TEST_F(MimeTest, Delete) {
  Write(kMimeTypesSuffix, "a/b=.b\nc/d=.d\ne/f=.f\n");
  auto set = DeleteMimeType(root_, bob_, "bob.test", "c/d");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->Title, "Delete MIME type c/d");
  // The middle one of three is removed, so the text shows that both neighbours stay and keep their
  // order.
  EXPECT_EQ(set->Files[0].Data, "a/b=.b\ne/f=.f\n");
  EXPECT_EQ(set->Tasks.size(), 1u);

  // Not trimmed: a blank at the end names no stored mapping.
  EXPECT_TRUE(DeleteMimeType(root_, bob_, "bob.test", "c/d ").error().Is(kNotFound));
  EXPECT_TRUE(DeleteMimeType(root_, bob_, "alice.test", "c/d").error().Is(kNotFound));
  // No handlers file exists yet, so the optional read gives an empty table and the name is not
  // found in it. The Write below must therefore come after this line.
  EXPECT_TRUE(DeleteHandler(root_, bob_, "bob.test", "cgi-script").error().Is(kNotFound));

  Write(kHandlersSuffix, "cgi-script=.pl\n");
  auto last = DeleteHandler(root_, bob_, "bob.test", "cgi-script");
  ASSERT_TRUE(last) << last.error().message();
  EXPECT_EQ(last->Title, "Delete handler cgi-script");
  ASSERT_EQ(last->Files.size(), 1u);
  // Removing the last mapping plans an empty file, not the deletion of the file.
  EXPECT_FALSE(last->Files[0].Delete);
  EXPECT_EQ(last->Files[0].Data, "");
  EXPECT_EQ(last->Tasks.size(), 1u);
}

TEST_F(MimeTest, UnreadableFileRefusesWrites) {
  // A folder stands where the file should be, so the read fails with something other than a
  // missing file.
  dir_.MkdirAll("directadmin/data/users/bob/domains/bob.test.mime.types");
  auto set = SetMimeType(root_, bob_, "bob.test", "a/b", ".b");
  ASSERT_FALSE(set);
  EXPECT_FALSE(set.error().Is(kNotFound));
  // The message has to name the file, so that the failing read can be traced to it.
  EXPECT_NE(set.error().message().find("bob.test.mime.types"), std::string::npos)
      << set.error().message();
  auto del = DeleteMimeType(root_, bob_, "bob.test", "a/b");
  ASSERT_FALSE(del);
  // Starting from an empty table after the failed read would answer not found here, hiding the
  // real error.
  EXPECT_FALSE(del.error().Is(kNotFound));
}

TEST(ServerMimeTypesTest, Table) {
  testing::TempDir dir;
  // Each line tries one form: comment, empty line, run of tabs, mixed blanks with a CRLF ending,
  // type without extensions, indented comment, and a last line without a line feed.
  std::string path = dir.WriteFile("mime.types",
                                   "# comment line\n"
                                   "\n"
                                   "application/json\t\t\t\tjson\n"
                                   "text/plain   txt text  conf\r\n"
                                   "application/x-lonely\n"
                                   "   # indented comment\n"
                                   "image/png png");
  auto got = ReadServerMimeTypes(path);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (std::vector<ExtMapping>{{"application/json", ".json"},
                                           {"text/plain", ".txt .text .conf"},
                                           {"image/png", ".png"}}));

  // Unlike a domain's mapping file, a missing table is an error and not an empty list.
  EXPECT_FALSE(ReadServerMimeTypes(dir.Path("missing")));
}

TEST(ServerMimeTypesTest, Caps) {
  testing::TempDir dir;
  std::string many;
  // The first 2000 lines take 31780 bytes, more than one read of 16384, so a line split between
  // two reads is covered as well.
  for (int i = 0; i < 5000; ++i) many += "type/t" + std::to_string(i) + " e" + std::to_string(i) + "\n";
  auto capped = ReadServerMimeTypes(dir.WriteFile("many", many));
  ASSERT_TRUE(capped);
  ASSERT_EQ(capped->size(), kMaxServerMimeTypes);
  // Numbering starts at 0, so the 2000th mapping is t1999.
  EXPECT_EQ(capped->back(), (ExtMapping{"type/t1999", ".e1999"}));

  // A line of 65536 bytes ends the reading; what came before is kept.
  std::string text = "a/b b\n" + std::string(kMaxServerMimeLine - 1, 'x') + "\nc/d d\n" +
                     std::string(kMaxServerMimeLine, 'y') + "\ne/f f\n";
  // The line of 65535 x is short enough to be parsed but holds a type only, so it adds nothing and
  // c/d is still reached. The line of y hits the limit, and e/f behind it is not read.
  auto got = ReadServerMimeTypes(dir.WriteFile("long", text));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<ExtMapping>{{"a/b", ".b"}, {"c/d", ".d"}}));
}

}  // namespace
}  // namespace zorvik::domains
