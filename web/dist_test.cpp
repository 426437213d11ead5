#include "web/dist.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <string>

namespace zorvik::web {
namespace {

// The first eight URL-safe base64 characters of the SHA-256 of `data`.
std::string ContentHash(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  EVP_EncodeBlock(b64, digest, sizeof digest);
  std::string s(reinterpret_cast<char*>(b64), 8);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return s;
}

TEST(Dist, HoldsTheFourFilesWithHashedAssets) {
  const FileTree* tree = Dist();
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->files().size(), 4u);
  const File* index = tree->Find("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_NE(tree->Find("favicon.svg"), nullptr);
  EXPECT_TRUE(tree->IsDir("assets"));
  EXPECT_FALSE(tree->IsDir("index.html"));
  EXPECT_EQ(tree->Find("assets"), nullptr);

  std::string html(index->data);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<title>ZorvikPanel</title>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/favicon.svg\""), std::string::npos);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);

  const std::regex asset("assets/index-([A-Za-z0-9_-]{8})\\.(js|css)");
  int assets = 0;
  for (const auto& [name, file] : tree->files()) {
    if (!name.starts_with("assets/")) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, asset)) << name;
    EXPECT_EQ(m[1].str(), ContentHash(file.data)) << name << " is named after stale content";
    EXPECT_NE(html.find("\"/" + name + "\""), std::string::npos) << name;
    assets++;
  }
  EXPECT_EQ(assets, 2);
  for (const auto& [name, file] : tree->files()) {
    EXPECT_EQ(file.etag.size(), 34u) << name;
    EXPECT_EQ(file.etag.front(), '"');
  }
}

}  // namespace
}  // namespace zorvik::web
