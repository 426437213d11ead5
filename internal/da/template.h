// DirectAdmin's template language, rendered by the panel itself so that the
// files it writes (zones and the like) look exactly as DirectAdmin would write
// them and honour an administrator's custom copy of a template.
//
//   |NAME|                    replaced by the variable's value ("" when unset)
//   |*if NAME|                a block emitted when NAME is set and non-empty
//   |*if NAME=value|          ... when the value matches ("=" or "!=", the
//   |*if NAME!="value"|           expected value may be in double quotes)
//   |*else|  |*endif|         the other branch and the end of a block
//   |?NAME=text `OTHER` text| sets NAME; `OTHER` quotes another variable
//
// Rendering never fails on an unset variable or a malformed token: unset
// names give empty text and tokens that are not names stay in the output.
#ifndef ZORVIK_INTERNAL_DA_TEMPLATE_H_
#define ZORVIK_INTERNAL_DA_TEMPLATE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/da/root.h"

namespace zorvik::da {

// Template variables: name to value.
using TemplateVars = std::map<std::string, std::string, std::less<>>;

// Longest template line (without its line feed) Render reads; a longer line
// ends rendering at that line with an error.
inline constexpr size_t kMaxTemplateLine = 8 * 1024 * 1024;

// One template's whole text. Immutable; Render may run concurrently.
class Template {
 public:
  Template() = default;
  explicit Template(std::string src) : src_(std::move(src)) {}

  const std::string& src() const { return src_; }

  // Renders the template with a copy of `vars` (assignment lines change the
  // copy only). Every emitted line ends with a line feed; a carriage return
  // before a line feed is dropped. Errors, with the output rendered so far in
  // `so_far` (when given; it receives the output on success too):
  //   "unbalanced |*if| in template" when a block lacks its |*endif|;
  //   "template line too long" for a line over kMaxTemplateLine (rendering
  //   stops before that line).
  Result<std::string> Render(const TemplateVars& vars, std::string* so_far = nullptr) const;

 private:
  std::string src_;
};

// A template of the given text.
inline Template ParseTemplate(std::string src) { return Template(std::move(src)); }

// Reads the template that root.Template(name) chooses (the custom copy while
// it exists). The caller validates `name`. A read error is returned unchanged
// ("open <path>: ...").
Result<Template> LoadTemplate(const Root& root, std::string_view name);

namespace internal {
// The pieces of Render, for tests.
// The condition of a "|*if ...|" line (without the prefix and the final "|").
bool evalCond(std::string_view cond, const TemplateVars& vars);
// |NAME| tokens of a text line replaced by their values.
std::string substitute(std::string_view line, const TemplateVars& vars);
// `NAME` pairs of an assignment's value replaced by their values.
std::string expandBackticks(std::string_view text, const TemplateVars& vars);
}  // namespace internal

}  // namespace zorvik::da

#endif  // ZORVIK_INTERNAL_DA_TEMPLATE_H_
