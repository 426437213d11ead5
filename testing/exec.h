// Running a program from a test and collecting what it printed: for tests of
// the real executable (the command line) rather than of a library.
#ifndef ZORVIK_TESTING_EXEC_H_
#define ZORVIK_TESTING_EXEC_H_

#include <string>
#include <vector>

namespace zorvik::testing {

struct ExecResult {
  // The exit status; 128 + the signal number when the program was killed,
  // -1 when it could not be started.
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv[0] (a path) with the arguments argv[1..], standard input from
// /dev/null, in the test's environment with `env` ("KEY=value" entries)
// added or replacing entries of the same key. Waits for the program to exit.
ExecResult Exec(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

}  // namespace zorvik::testing

#endif  // ZORVIK_TESTING_EXEC_H_
