#include "internal/httpapi/static.h"

#include <gtest/gtest.h>

namespace zorvik::httpapi {
namespace {

TEST(ContentType, ByExtension) {
  EXPECT_EQ(ContentTypeByExtension("a/b.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeByExtension("x.woff2"), "font/woff2");
  EXPECT_EQ(ContentTypeByExtension("dir.d/file"), "application/octet-stream");
  EXPECT_EQ(ContentTypeByExtension("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace zorvik::httpapi
