// Fuzzes the database engine plan over arbitrary typed engines and versions,
// server version texts and working directories: nothing may crash; a
// recognised series is "major.minor"; every single-quoted word reads back as
// the text it quotes; the working directory reaches the script only as that
// one quoted word.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/databases/dbengine.h"
#include "internal/databases/routes_dbengine.h"

using namespace zorvik::databases;

namespace {

// The text of one word made of single-quoted runs and \' escapes; false when
// the word is anything else.
bool Unquote(std::string_view word, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < word.size()) {
    if (word[i] == '\'') {
      size_t end = word.find('\'', i + 1);
      if (end == std::string_view::npos) return false;
      out->append(word.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (word[i] == '\\' && i + 1 < word.size()) {
      out->push_back(word[i + 1]);
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  EngineSeries got = dbEngineInstalled(text);
  if (!got.series.empty()) {
    size_t dot = got.series.find('.');
    FUZZ_CHECK(dot != std::string::npos && dot >= 1 && dot <= 2 &&
                   got.series.size() - dot - 1 >= 1 && got.series.size() - dot - 1 <= 2,
               "series %s", got.series.c_str());
  }

  std::string plain;
  FUZZ_CHECK(Unquote(shellQuote(text), &plain) && plain == text, "quote round trip");

  // The input split into engine, version and working directory.
  size_t a = text.find('\n');
  size_t b = a == std::string_view::npos ? a : text.find('\n', a + 1);
  DBEngineRequest req;
  req.os.Family = size % 2 ? "el" : "debian";
  req.engine = std::string(text.substr(0, a));
  req.version = a == std::string_view::npos ? "" : std::string(text.substr(a + 1, b - a - 1));
  req.work_dir = b == std::string_view::npos ? "/b" : "/" + std::string(text.substr(b + 1));
  req.client_cnf = req.work_dir + "/.client.cnf";
  req.current_engine = got.engine;
  req.current_version = got.series;
  req.allow_switch = size % 3 == 0;
  req.key_fingerprint = std::string(kMariaDBKeyDefault);
  auto plan = PlanDBEngineInstall(req);
  if (plan) {
    const std::string line = "\nWD=" + shellQuote(req.work_dir) + "\n";
    FUZZ_CHECK(plan->Script.find(line) != std::string::npos, "working directory line");
    FUZZ_CHECK(!plan->Script.empty() && plan->Script.back() == '\n', "final line feed");
  }
  return 0;
}
