// The direction of the folders: a folder includes only folders before it in
// kOrder (the core, then the feature folders, then the route assembly), so
// the core never includes a feature header and a feature never a later one
// (nor do their tests).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testing/tempdir.h"

namespace zorvik::app {
namespace {

const std::vector<std::string> kOrder = {
    "base",  "platform", "da",   "auth",  "httpapi", "domains", "mail", "databases",
    "files", "accounts", "apps", "admin", "support", "tasks",   "repo",    "app",
};

int Rank(std::string_view folder) {
  for (size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == folder) return static_cast<int>(i);
  }
  return -1;
}

TEST(LayoutTest, IncludesPointOneWay) {
  namespace fs = std::filesystem;
  const fs::path internal = fs::path(testing::SourceDir()) / "internal";
  int files = 0;
  for (const auto& dir : fs::directory_iterator(internal)) {
    if (!dir.is_directory()) continue;
    const std::string folder = dir.path().filename().string();
    const int rank = Rank(folder);
    ASSERT_GE(rank, 0) << "internal/" << folder << " has no place in the folder order";
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (!name.ends_with(".h") && !name.ends_with(".cpp")) continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        constexpr std::string_view kPrefix = "#include \"internal/";
        if (!line.starts_with(kPrefix)) continue;
        std::string_view rest = std::string_view(line).substr(kPrefix.size());
        const std::string target(rest.substr(0, rest.find('/')));
        const int target_rank = Rank(target);
        // Tests too: a feature's tests serve through its own table, never
        // through the assembly.
        const bool allowed = target_rank >= 0 && target_rank <= rank;
        EXPECT_TRUE(allowed) << "internal/" << folder << "/" << name << ": " << line;
      }
    }
  }
  EXPECT_GT(files, 0) << "no sources under " << internal;
}

}  // namespace
}  // namespace zorvik::app
