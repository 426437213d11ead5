/*
 * Renders a template line by line: directive lines steer the output and leave no text, while other
 * lines in an active block are copied with their |NAME| tokens filled in. Render keeps a stack of
 * open |*if| blocks and a private copy of the variables, which |?NAME=value| lines change for the
 * lines after them. Conditions, tokens and backtick references read that copy, where a missing
 * name counts as empty. An over-long line or an unclosed block gives an error, but the text
 * rendered so far can still be handed out.
 */
#include "internal/da/template.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/base/strings.h"
#include "internal/da/kv.h"

namespace zorvik::da {
namespace {

// One open block: whether its lines are emitted, and whether the block
// around it is.
struct Frame {
  bool active;
  bool parent_active;
};

std::string Lookup(const TemplateVars& vars, std::string_view name) {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

// Quotes need not be paired. Callers trim spaces first, so spaces inside the quotes survive: NAME
// = " x" expects a leading space.
std::string_view TrimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Splits `cond` at the first `op` into name and expected value; false when
// `op` is absent or opens the condition.
bool SplitCond(std::string_view cond, std::string_view op, std::string_view* name,
               std::string_view* want) {
  size_t p = cond.find(op);
  if (p == std::string_view::npos || p == 0) return false;
  *name = TrimSpace(cond.substr(0, p));
  *want = TrimQuotes(TrimSpace(cond.substr(p + op.size())));
  return true;
}

}  // namespace

namespace internal {

bool evalCond(std::string_view cond, const TemplateVars& vars) {
  cond = TrimSpace(cond);
  std::string_view name, want;
  // Must be tried before "=": otherwise A!=b would split into the name "A!" and the value b.
  if (SplitCond(cond, "!=", &name, &want)) return Lookup(vars, name) != want;
  if (SplitCond(cond, "=", &name, &want)) return Lookup(vars, name) == want;
  return !Lookup(vars, cond).empty();
}

// With X set to 1, "a|b c|X|" becomes "a|b c1": "b c" is no name, so its first bar is kept as text
// and its second one opens |X|. Inserted values are not scanned again.
std::string substitute(std::string_view line, const TemplateVars& vars) {
  std::string out;
  out.reserve(line.size());
  size_t i = 0;
  for (;;) {
    size_t open = line.find('|', i);
    size_t close = open == std::string_view::npos ? open : line.find('|', open + 1);
    if (close == std::string_view::npos) {
      out.append(line.substr(i));
      return out;
    }
    std::string_view name = line.substr(open + 1, close - open - 1);
    if (IsName(name)) {
      out.append(line.substr(i, open - i));
      out.append(Lookup(vars, name));
      i = close + 1;
    } else {
      // Not a token: keep the bar and let the next one open a token.
      out.append(line.substr(i, open + 1 - i));
      i = open + 1;
    }
  }
}

// Unlike substitute, this does not check the name: any text between two backticks is replaced, by
// nothing if unknown. A backtick without a partner stays.
std::string expandBackticks(std::string_view text, const TemplateVars& vars) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t open = text.find('`', i);
    size_t close = open == std::string_view::npos ? open : text.find('`', open + 1);
    if (close == std::string_view::npos) {
      out.append(text.substr(i));
      return out;
    }
    out.append(text.substr(i, open - i));
    out.append(Lookup(vars, text.substr(open + 1, close - open - 1)));
    i = close + 1;
  }
}

}  // namespace internal

Result<std::string> Template::Render(const TemplateVars& in, std::string* so_far) const {
  TemplateVars vars = in;
  std::string out;
  // The bottom frame stands for the template itself and is never popped, so back() is always
  // valid.
  std::vector<Frame> stack = {{true, true}};
  std::optional<Error> err;

  std::string_view src = src_;
  size_t pos = 0;
  while (pos < src.size()) {
    size_t nl = src.find('\n', pos);
    size_t end = nl == std::string_view::npos ? src.size() : nl;
    std::string_view line = src.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? src.size() : nl + 1;
    if (line.size() > kMaxTemplateLine) {
      err = Error("template line too long");
      break;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view t = TrimSpace(line);
    bool active = stack.back().active;
    if (t.starts_with("|*if ") && t.ends_with("|")) {
      std::string_view cond = t.substr(5, t.size() - 6);
      // Pushed even inside an inactive block, so that the nested |*else| and |*endif| match their
      // own |*if|.
      stack.push_back({active && internal::evalCond(cond, vars), active});
      continue;
    }
    if (t == "|*else|") {
      if (stack.size() > 1) {
        Frame& top = stack.back();
        // Without parent_active, an |*else| nested in a skipped block would switch output back on.
        top.active = top.parent_active && !top.active;
      }
      continue;
    }
    if (t == "|*endif|") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    if (!active) continue;
    // Exactly two bars are required, so "|?A=|B|" is treated as ordinary text.
    if (t.starts_with("|?") && t.ends_with("|") && std::count(t.begin(), t.end(), '|') == 2) {
      std::string_view body = t.substr(2, t.size() - 3);
      Cut c = CutString(body, "=");
      if (c.found) {
        vars[std::string(TrimSpace(c.before))] = internal::expandBackticks(c.after, vars);
      } else {
        vars[std::string(TrimSpace(body))] = "";
      }
      continue;
    }
    out.append(internal::substitute(line, vars));
    out.push_back('\n');
  }

  if (stack.size() > 1) err = Error("unbalanced |*if| in template");
  if (so_far) *so_far = out;
  if (err) return Fail(*err);
  return out;
}

Result<Template> LoadTemplate(const Root& root, std::string_view name) {
  std::string text = TRY(ReadWholeFile(root.Template(name)));
  return Template(std::move(text));
}

}  // namespace zorvik::da
