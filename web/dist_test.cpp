#include "web/dist.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <optional>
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

// The name of the one asset ending in `ext`, or "".
std::string FindAsset(const FileTree& tree, std::string_view ext) {
  for (const auto& [name, file] : tree.files()) {
    if (name.starts_with("assets/") && name.ends_with(ext)) return name;
  }
  return "";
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
  const std::string js = FindAsset(*tree, ".js"), css = FindAsset(*tree, ".css");
  EXPECT_FALSE(js.empty()) << "no script";
  EXPECT_FALSE(css.empty()) << "no style sheet";
  EXPECT_NE(html.find("<script type=\"module\" crossorigin src=\"/" + js + "\"></script>"),
            std::string::npos);
  EXPECT_NE(html.find("<link rel=\"stylesheet\" crossorigin href=\"/" + css + "\">"),
            std::string::npos);
  for (const auto& [name, file] : tree->files()) {
    EXPECT_EQ(file.etag.size(), 34u) << name;
    EXPECT_EQ(file.etag.front(), '"');
  }
}

// The page must run under "script-src 'self'": every script is an external
// file, no element carries an event handler attribute, no javascript: URL.
TEST(Dist, IndexHoldsNoInlineScript) {
  const FileTree* tree = Dist();
  ASSERT_NE(tree, nullptr);
  std::string html(tree->Find("index.html")->data);
  const std::regex script("<script\\b[^>]*>", std::regex::icase);
  int scripts = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(it->str().find(" src=\"/assets/"), std::string::npos) << it->str();
    scripts++;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_FALSE(std::regex_search(html, std::regex("<[^>]*\\son[a-z]+\\s*=", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(html, std::regex("javascript:", std::regex::icase)));
  // The body holds only the empty root element.
  std::smatch body;
  ASSERT_TRUE(std::regex_search(html, body, std::regex("<body>([\\s\\S]*)</body>")));
  EXPECT_EQ(std::regex_replace(body[1].str(), std::regex("\\s+"), ""), "<divid=\"root\"></div>");
}

// The script is one chunk that loads no other module: no import at all, so
// nothing is fetched beyond the four files.
TEST(Dist, ScriptLoadsNoOtherModule) {
  const FileTree* tree = Dist();
  ASSERT_NE(tree, nullptr);
  const File* script = tree->Find(FindAsset(*tree, ".js"));
  ASSERT_NE(script, nullptr);
  std::string_view js = script->data;
  for (std::string_view s : {"import(", "import{", "import\"", "import*", "/assets/"}) {
    EXPECT_EQ(js.find(s), std::string_view::npos) << s;
  }
}

// The content of a gzip stream, nullopt when it is not one.
std::optional<std::string> Gunzip(std::string_view in) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The content of a brotli stream of at most `limit` bytes, nullopt when it
// is not one.
std::optional<std::string> Unbrotli(std::string_view in, size_t limit) {
  std::string out(limit + 1, '\0');
  size_t size = out.size();
  if (BrotliDecoderDecompress(in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// Every compressed copy decompresses to its file, is smaller and has a tag
// of its own; the gzip members carry no name and no time, so that the build
// writes the same bytes every time. The app's text files all have both.
TEST(Dist, CompressedCopiesHoldTheirFiles) {
  const FileTree* tree = Dist();
  ASSERT_NE(tree, nullptr);
  for (const auto& [name, file] : tree->files()) {
    ASSERT_FALSE(file.gzip.data.empty()) << name;
    ASSERT_FALSE(file.brotli.data.empty()) << name;
    std::string_view gz = file.gzip.data;
    EXPECT_EQ(Gunzip(gz), std::string(file.data)) << name;
    EXPECT_EQ(Unbrotli(file.brotli.data, file.data.size()), std::string(file.data)) << name;
    EXPECT_LT(gz.size(), file.data.size()) << name;
    EXPECT_LT(file.brotli.data.size(), file.data.size()) << name;
    ASSERT_GE(gz.size(), 10u);
    EXPECT_EQ(gz.substr(0, 3), std::string_view("\x1f\x8b\x08", 3)) << name;
    EXPECT_EQ(gz[3], '\0') << name << ": flags (a name or comment)";
    EXPECT_EQ(gz.substr(4, 4), std::string_view("\0\0\0\0", 4)) << name << ": a time";
    for (const Encoded* e : {&file.gzip, &file.brotli}) {
      EXPECT_EQ(e->etag.size(), 34u) << name;
      EXPECT_EQ(e->etag.front(), '"');
      EXPECT_NE(e->etag, file.etag) << name;
    }
    EXPECT_NE(file.gzip.etag, file.brotli.etag) << name;
  }
}

TEST(Dist, FaviconIsTheTealSquare) {
  const FileTree* tree = Dist();
  ASSERT_NE(tree, nullptr);
  std::string svg(tree->Find("favicon.svg")->data);
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("#0D6B86"), std::string::npos);
}

}  // namespace
}  // namespace zorvik::web
