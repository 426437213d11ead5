// The commands of the zorvik executable. Each takes the arguments after the
// command name and returns the process exit code (0 success, 1 failure or
// findings, 2 usage).
#ifndef ZORVIK_CMD_ZORVIK_CLI_H_
#define ZORVIK_CMD_ZORVIK_CLI_H_

#include <string>
#include <vector>

namespace zorvik::cmd {

// Dispatches on args[0] (the first argument after the program name).
int Main(const std::vector<std::string>& args);

// The usage text, 16 lines joined by line feeds (no final line feed).
std::string UsageText();

int Serve(const std::vector<std::string>& args);
int Check(const std::vector<std::string>& args);
int repoCmd(const std::vector<std::string>& args);

}  // namespace zorvik::cmd

#endif  // ZORVIK_CMD_ZORVIK_CLI_H_
