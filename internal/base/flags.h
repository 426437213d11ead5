// A command-line flag parser with the conventions of Go's flag package: one or
// two leading dashes, a value after "=" or as the next argument, switches given
// bare or as "=true"/"=false", parsing stops at the first non-flag argument or
// after "--". Errors are returned (after the message and the flag list are
// written to the set's output), never turned into an exit.
#ifndef ZORVIK_INTERNAL_BASE_FLAGS_H_
#define ZORVIK_INTERNAL_BASE_FLAGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace zorvik {

// Returned by Parse when -h or -help was given and not defined.
inline constexpr ErrorId kHelpRequested{"flag: help requested"};

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define flags; the returned pointers stay valid for the set's life.
  std::string* String(const std::string& name, std::string def, std::string usage);
  bool* Bool(const std::string& name, bool def, std::string usage);
  int64_t* Int(const std::string& name, int64_t def, std::string usage);

  // Parses `args` (without the command itself). On error the message and the
  // flag list go to the output and the error is returned.
  Result<void> Parse(const std::vector<std::string>& args);

  // Arguments left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // Whether a flag was given on the command line.
  bool WasSet(const std::string& name) const;

  // Output for errors and the flag list: appended to `*sink` when set, else
  // written to the standard error stream.
  void SetOutput(std::string* sink) { sink_ = sink; }
  // "Usage of NAME:" and one entry per flag, sorted by name.
  std::string Usage() const;

 private:
  enum class Kind { kString, kBool, kInt };
  struct Flag {
    Kind kind;
    std::string usage;
    std::string def_text;
    std::unique_ptr<std::string> s;
    std::unique_ptr<bool> b;
    std::unique_ptr<int64_t> i;
    bool set = false;
  };
  Flag& Define(const std::string& name, Kind kind, std::string usage);
  Error Failure(Error e);
  void Write(const std::string& text);

  std::string name_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::string* sink_ = nullptr;
};

}  // namespace zorvik

#endif  // ZORVIK_INTERNAL_BASE_FLAGS_H_
