// The flag parser over any argument vector: it ends with a value or an error,
// what is left is a tail of the arguments, and a flag reported as set was set.
//
// Input: the arguments separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "internal/base/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!in.empty()) {
    auto [arg, rest] = zorvik::fuzz::SplitAtNul(in);
    args.emplace_back(arg);
    if (arg.size() == in.size()) break;
    in = rest;
  }

  zorvik::FlagSet fs("serve");
  std::string out;
  fs.SetOutput(&out);
  std::string* listen = fs.String("listen", "127.0.0.1:2300", "address");
  bool* trust = fs.Bool("trust-proxy", false, "trust X-Forwarded-For");
  int64_t* workers = fs.Int("workers", 4, "workers");
  auto r = fs.Parse(args);
  if (!r) {
    FUZZ_CHECK(!out.empty(), "an error without a message");
    return 0;
  }
  const auto& rest = fs.Args();
  FUZZ_CHECK(rest.size() <= args.size(), "more arguments left than given");
  FUZZ_CHECK(
      std::equal(rest.begin(), rest.end(), args.end() - static_cast<std::ptrdiff_t>(rest.size())),
      "the arguments left are not a tail of the input");
  if (!fs.WasSet("listen")) FUZZ_CHECK(*listen == "127.0.0.1:2300", "listen changed");
  if (!fs.WasSet("trust-proxy")) FUZZ_CHECK(!*trust, "trust-proxy changed");
  if (!fs.WasSet("workers")) FUZZ_CHECK(*workers == 4, "workers changed");
  return 0;
}
