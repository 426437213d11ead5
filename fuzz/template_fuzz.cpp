// The template language: rendering any text with any variables ends, never
// faults, and emits whole lines; an error still hands out what was rendered.
//
// Input: the variables as key=value lines, a NUL, the template.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "internal/da/kv.h"
#include "internal/da/template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto [head, src] =
      zorvik::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  zorvik::da::TemplateVars vars;
  if (auto kv = zorvik::da::ParseKV(head)) {
    for (const auto& [k, v] : kv->Map()) vars[k] = v;
  }

  std::string so_far;
  auto out = zorvik::da::ParseTemplate(std::string(src)).Render(vars, &so_far);
  if (out) FUZZ_CHECK(*out == so_far, "so_far differs from the result");
  FUZZ_CHECK(so_far.empty() || so_far.back() == '\n', "output does not end a line");

  // The pieces on their own, over the whole text.
  (void)zorvik::da::internal::evalCond(src, vars);
  std::string sub = zorvik::da::internal::substitute(src, vars);
  std::string exp = zorvik::da::internal::expandBackticks(src, vars);
  if (vars.empty()) {
    // Unset names give empty text: nothing grows.
    FUZZ_CHECK(sub.size() <= src.size() && exp.size() <= src.size(), "output grew");
  }
  return 0;
}
