#include "internal/domains/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvik::domains {
namespace {

TEST(ScanPEM, FindsWellFormedBlocksInOrder) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> types;  // of the blocks found
  };
  const std::string a = "-----BEGIN A-----\nAAEC\n-----END A-----\n";
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one block", a, {"A"}},
      {"text before, between and after", "x\n" + a + "y\n-----BEGIN B-----\nAAEC\n-----END B-----\nz",
       {"A", "B"}},
      {"windows line ends", "-----BEGIN A-----\r\nAAEC\r\n-----END A-----\r\n", {"A"}},
      {"no END line", "-----BEGIN A-----\nAAEC\n", {}},
      {"END of another type", "-----BEGIN A-----\nAAEC\n-----END B-----\n", {}},
      {"bad base64 skipped, next block found",
       "-----BEGIN A-----\n!!!!\n-----END A-----\n" + a, {"A"}},
      {"BEGIN inside a line is not a block", "x-----BEGIN A-----\nAAEC\n-----END A-----\n", {}},
      {"unclosed block before a good one", "-----BEGIN B-----\nAAEC\n" + a, {"A"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> types;
    for (const PEMBlock& b : scanPEM(c.text)) types.push_back(b.Type);
    EXPECT_EQ(types, c.types) << c.name;
  }
}

TEST(ScanPEM, DecodesBodyAndHeaders) {
  auto blocks = scanPEM(
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00FF\n\n"
      "aGVs\nbG8=\n-----END RSA PRIVATE KEY-----\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Bytes, "hello");
  EXPECT_EQ(blocks[0].Header("Proc-Type"), "4,ENCRYPTED");
  EXPECT_EQ(blocks[0].Header("DEK-Info"), "AES-128-CBC,00FF");
  EXPECT_EQ(blocks[0].Header("Other"), "");
}

TEST(EncodePEM, RoundTripsAndWrapsAt64) {
  std::string der(100, '\xab');
  std::string pem = encodePEM("CERTIFICATE", der);
  auto blocks = scanPEM(pem);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Bytes, der);
  // 100 bytes are 136 base64 characters: lines of 64, 64 and 8.
  std::vector<size_t> lengths;
  size_t start = pem.find('\n') + 1;
  for (size_t end; (end = pem.find('\n', start)) != std::string::npos; start = end + 1)
    lengths.push_back(end - start);
  EXPECT_EQ(lengths, (std::vector<size_t>{64, 64, 8, 25}));
}

TEST(NormalisePEM, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \r\n\n", ""},
      {"a\r\nb\r\n\r\n\r\n", "a\nb\n"},
      {"\n\na\n", "a\n"},
      {"a", "a\n"},
      {"a\rb", "a\rb\n"},  // a lone CR stays
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalisePEM(in), want) << in;
}

TEST(HasControlBytes, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain\ttext\r\n", false}, {std::string("a\0b", 3), true}, {"a\x1b[2J", true},
      {"a\x7f", true},            {"caf\xc3\xa9", false},          {"\x0b", true},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hasControlBytes(in), want) << in;
}

}  // namespace
}  // namespace zorvik::domains
