/*
 * Parses command-line flags into values the caller reads through pointers. Defining a flag
 * reserves a heap cell for its value and returns the address; Parse then looks each given name up
 * in flags_, converts the text and stores it in that cell. Arguments after the flags end up in
 * rest_. Parse errors pass through Failure, which writes the message and the flag list before the
 * error goes back.
 */
#include "internal/base/flags.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "internal/base/strings.h"

namespace zorvik {
namespace {

bool ParseBool(const std::string& s, bool* out) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return *out = true, true;
  for (const char* f : kFalse)
    if (s == f) return *out = false, true;
  return false;
}

// Base 0 as Go's strconv.ParseInt reads it for int flags ("0x" hex, leading
// "0" octal). Errors are "parse error" or "value out of range", the texts Go's
// flag package reports.
std::string ParseInt(const std::string& s, int64_t* out) {
  // strtoll would skip leading white space; Go does not.
  if (s.empty() || !(s[0] == '+' || s[0] == '-' || (s[0] >= '0' && s[0] <= '9'))) {
    return "parse error";
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise look like an overflow here.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  // Leftover text is checked before the range, so "1.5" and "0x" give a parse error, and so does
  // an overlong number with a letter behind it.
  if (end == nullptr || *end != '\0' || end == s.c_str()) return "parse error";
  if (errno == ERANGE) return "value out of range";
  if (errno != 0) return "parse error";
  *out = v;
  return "";
}

}  // namespace

FlagSet::Flag& FlagSet::Define(const std::string& name, Kind kind, std::string usage) {
  // Checked before flags_[name] inserts anything, so a duplicate throws and leaves the first
  // definition and its pointer as they were.
  if (flags_.count(name)) throw std::logic_error(name_ + " flag redefined: " + name);
  Flag& f = flags_[name];
  f.kind = kind;
  f.usage = std::move(usage);
  return f;
}

std::string* FlagSet::String(const std::string& name, std::string def, std::string usage) {
  Flag& f = Define(name, Kind::kString, std::move(usage));
  f.def_text = def;
  f.s = std::make_unique<std::string>(std::move(def));
  return f.s.get();
}

bool* FlagSet::Bool(const std::string& name, bool def, std::string usage) {
  Flag& f = Define(name, Kind::kBool, std::move(usage));
  f.def_text = def ? "true" : "false";
  f.b = std::make_unique<bool>(def);
  return f.b.get();
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, std::string usage) {
  Flag& f = Define(name, Kind::kInt, std::move(usage));
  f.def_text = std::to_string(def);
  f.i = std::make_unique<int64_t>(def);
  return f.i.get();
}

bool FlagSet::WasSet(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second.set;
}

void FlagSet::Write(const std::string& text) {
  if (sink_ != nullptr) {
    *sink_ += text;
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (f.kind == Kind::kString) line += " string";
    if (f.kind == Kind::kInt) line += " int";
    // "  -v" is 4 characters and takes a tab, while "  -n int" is 8 and puts its help on a new
    // line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    line += f.usage;
    // Go compares with the zero value of the flag's own type.
    bool zero = f.kind == Kind::kString ? f.def_text.empty()
                : f.kind == Kind::kBool ? f.def_text == "false"
                                        : f.def_text == "0";
    if (!zero) {
      line += " (default " + (f.kind == Kind::kString ? Quote(f.def_text) : f.def_text) + ")";
    }
    out += line + "\n";
  }
  return out;
}

Error FlagSet::Failure(Error e) {
  if (!e.Is(kHelpRequested)) Write(e.message() + "\n");
  Write(Usage());
  return e;
}

Result<void> FlagSet::Parse(const std::vector<std::string>& args) {
  // Emptied first, so after a failed parse Args() gives nothing rather than the tail of an earlier
  // call.
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        i++;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(Failure(Errorf("bad flag syntax: {}", s)));
    }
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      // The value is cut out before name is shortened, as both come from the same string. The
      // split is at the first "=", so "root=/a=b" gives "root" and "/a=b".
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return Fail(Failure(Error(kHelpRequested)));
      return Fail(Failure(Errorf("flag provided but not defined: -{}", name)));
    }
    Flag& f = it->second;
    if (f.kind == Kind::kBool) {
      bool v = true;
      if (has_value && !ParseBool(value, &v)) {
        return Fail(Failure(
            Errorf("invalid boolean value {} for -{}: parse error", Quote(value), name)));
      }
      *f.b = v;
    } else {
      if (!has_value) {
        if (i + 1 >= args.size()) {
          return Fail(Failure(Errorf("flag needs an argument: -{}", name)));
        }
        // Taken whatever it looks like, even with a leading dash. The extra step of i keeps it
        // from being read again as a flag.
        value = args[++i];
      }
      if (f.kind == Kind::kString) {
        *f.s = value;
      } else {
        int64_t v;
        if (std::string why = ParseInt(value, &v); !why.empty()) {
          return Fail(Failure(
              Errorf("invalid value {} for flag -{}: {}", Quote(value), name, why)));
        }
        *f.i = v;
      }
    }
    // Reached only once the value was accepted. Parse never resets it, so a second call on the
    // same set keeps the marks and values of the first.
    f.set = true;
  }
  // i is at the first argument not consumed: the non-flag, the one after "--", or the end, which
  // gives an empty list.
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Ok();
}

}  // namespace zorvik
