// What the WordPress manager reads from accounts and clients: the discovery
// script's output and WP-CLI's (both under the account's control), site
// paths, sub-folders, e-mail addresses and WordPress logins from requests.
// Every accepted value keeps to the account's domains folder and never
// carries a line break, a control byte or a leading option dash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/apps/wp.h"
#include "internal/da/root.h"

namespace {

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zorvik::apps;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string home = "/home/alice";
  const std::string domains = home + "/domains/";

  for (const WPInstall& w : ParseWPFind("alice", text)) {
    FUZZ_CHECK(w.Path.starts_with(domains) && w.Path.find("/../") == std::string::npos,
               "install outside the domains folder: %s", w.Path.c_str());
    FUZZ_CHECK(home + "/" + w.Rel == w.Path, "rel does not name the path");
    FUZZ_CHECK(w.Domain.find('/') == std::string::npos, "domain holds a slash");
    FUZZ_CHECK(w.Path.find('\n') == std::string::npos && w.Version.find('\n') == std::string::npos,
               "line break in an install");
  }

  const std::string line = lastJSONLine(text);
  FUZZ_CHECK(line == text || ((line.front() == '[' || line.front() == '{') &&
                              line.find('\n') == std::string::npos),
             "last JSON line is neither the output nor one JSON line");

  if (ValidAdminEmail(text)) {
    FUZZ_CHECK(!HasControl(text) && text.find_first_of(" <>\"") == std::string::npos &&
                   text.find('@') != std::string::npos,
               "odd address accepted");
  }

  if (auto p = CleanSitePath("alice", text)) {
    FUZZ_CHECK(p->starts_with(domains) && !HasControl(*p), "site path outside or with controls");
    FUZZ_CHECK(zorvik::da::CleanPath(*p) == *p, "site path not clean");
    FUZZ_CHECK(p->find("/../") == std::string::npos && p->find("//") == std::string::npos,
               "site path with dot-dot or doubled slash");
  }

  if (auto p = WPSitePath("alice", "a.test", text)) {
    const std::string base = domains + "a.test/public_html";
    FUZZ_CHECK(*p == base || p->starts_with(base + "/"), "new site outside public_html");
    FUZZ_CHECK(zorvik::da::CleanPath(*p) == *p && !HasControl(*p), "new site path not clean");
  }

  if (auto a = LookupWPAction("reset-password", "", text)) {
    FUZZ_CHECK(!text.starts_with("-") && !HasControl(text), "login would be an option");
  }
  if (auto a = LookupWPAction("update-plugin", text, "")) {
    FUZZ_CHECK(!text.starts_with("-") && !HasControl(text), "slug would be an option");
  }
  return 0;
}
