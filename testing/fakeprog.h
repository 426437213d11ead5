// Recording fake programs: small /bin/sh scripts that tests put in place of
// a host tool (through its `_bin` setting) to see exactly the argument
// vectors that reached it.
#ifndef ZORVIK_TESTING_FAKEPROG_H_
#define ZORVIK_TESTING_FAKEPROG_H_

#include <string>
#include <vector>

namespace zorvik::testing {

// The head of a recording fake: each run appends its arguments, one per
// line, and a line "--" to the file "calls" beside the script; `d` is left
// holding the script's directory for what follows (canned answers, exit
// statuses).
inline constexpr const char* kRecordCalls =
    "#!/bin/sh\n"
    "d=\"$(dirname \"$0\")\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$d/calls\"\n"
    "echo -- >> \"$d/calls\"\n";

// `s` as one word of a /bin/sh script (single quotes).
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A shell command that prints `name`, then each argument in brackets and
// after a space ("useradd [-m] [bob]"), without a line feed.
inline std::string PrintArgsInBrackets(const std::string& name) {
  return "printf '%s' " + ShellQuote(name) + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done";
}

// The argument vectors recorded in the calls file `path`, in order; none
// when it does not exist. Empty arguments are not kept; a run still writing
// (no "--" yet) is left out.
std::vector<std::vector<std::string>> ReadCalls(const std::string& path);

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_FAKEPROG_H_
