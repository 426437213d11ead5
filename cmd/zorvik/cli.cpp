/*
 * Turns the first program argument into a command call. Main matches it exactly, hands the
 * arguments after it to that command and returns the command's result as the exit code, while
 * version and help are answered on the spot. The usage text goes to stderr in each case; exit code
 * 0 after a help request and 2 after a missing or unknown command tell the cases apart.
 */
#include "cmd/zorvik/cli.h"

#include <cstdio>

#include <fmt/format.h>

#include "internal/base/buildinfo.h"
#include "internal/base/strings.h"

namespace zorvik::cmd {
namespace {

void Usage() {
  std::string text = UsageText() + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

std::string UsageText() {
  static const char* const kLines[] = {
      "ZorvikPanel",
      "",
      "  zorvik serve [flags]    run the panel",
      "  zorvik check [flags]    validate the DirectAdmin data tree",
      "  zorvik repo sync|check  update / inspect the package repository (see repo --help)",
      "  zorvik version",
      "",
      "serve flags:",
      "  --da-root DIR       DirectAdmin root (default /usr/local/directadmin)",
      "  --custom FILE       override config layered over directadmin.conf",
      "                      (default /usr/local/zorvik/custom/zorvik.conf; \"\" to disable)",
      "  --listen ADDR       listen address (default: 0.0.0.0:<effective port=>)",
      "  --log-dir DIR       log directory (default /var/log/zorvik; \"-\" = stderr only)",
      "  --dev user:pass,... DEVELOPMENT ONLY: static credentials instead of /etc/shadow",
      "  --trust-proxy       honour X-Forwarded-For from 127.0.0.1",
      "  --no-static         serve the API only (no embedded frontend)",
  };
  std::vector<std::string> lines(std::begin(kLines), std::end(kLines));
  return Join(lines, "\n");
}

int Main(const std::vector<std::string>& args) {
  if (args.empty()) {
    Usage();
    return 2;
  }
  // args is not empty from here on, which args[0] and begin() + 1 rely on; {"check", "--tally",
  // "3"} leaves {"--tally", "3"} in rest.
  const std::string& cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (cmd == "serve") return Serve(rest);
  if (cmd == "check") return Check(rest);
  if (cmd == "repo") return repoCmd(rest);
  if (cmd == "version" || cmd == "-v" || cmd == "--version") {
    fmt::print("zorvik {} built {}\n", BuildVersion(), BuildTime());
    std::fflush(stdout);
    return 0;
  }
  if (cmd == "help" || cmd == "-h" || cmd == "--help") {
    Usage();
    return 0;
  }
  // Quote escapes what would not print, so a tab in the argument shows up as \t.
  fmt::print(stderr, "unknown command {}\n", Quote(cmd));
  Usage();
  return 2;
}

}  // namespace zorvik::cmd
