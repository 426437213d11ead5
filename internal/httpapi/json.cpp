/*
 * Turns JSON values into response text and request bodies into caller variables. Outgoing, the
 * write functions set headers and status, then send what AppendValue built by walking the value
 * recursively; error replies are wrapped in an "error" object first. Incoming, readJSON reads a
 * bounded body, ParseFirstJSON builds a tree from parser events, and BodyFields::Decode hands each
 * member to the decoder registered for its name. Fields must be registered before decoding, and
 * their target pointers must stay valid until it ends. When readJSON returns false it has already
 * written the 400 reply, so the handler must write nothing more.
 */
#include "internal/httpapi/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/jsonstr.h"
#include "internal/base/strings.h"

namespace zorvik::httpapi {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// --- Encoding -----------------------------------------------------------------

// A JSON string as Go's HTML-safe encoder writes it.
void AppendString(std::string& out, std::string_view s) { AppendJSONString(out, s); }

// A float as Go writes it: shortest round-trip digits, plain notation for
// magnitudes in [1e-6, 1e21), otherwise an exponent without leading zeros.
void AppendFloat(std::string& out, double v) {
  // JSON has no spelling for NaN or infinity, so both become null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  // Zero is tested apart because it is below 1e-6 and would otherwise come out as 0e+00.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7" (negative exponents only, as Go writes them)
    size_t n = text.size();
    // to_chars pads the exponent to two digits. In 1e-07 the last four characters are e-07, so the
    // zero goes; 1e-10 has a 1 there, 1e+21 has a plus sign, and both stay as they are.
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
  }
  out += text;
}

// A template so that both document types share one encoder: json iterates its keys in sorted
// order, ordered_json in insertion order, and the output follows whichever was passed. Null,
// discarded and binary values are all written as null.
template <typename J>
void AppendValue(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      break;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::number_integer:
      out += fmt::format("{}", v.template get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      out += fmt::format("{}", v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      AppendFloat(out, v.template get<double>());
      break;
    case nlohmann::json::value_t::string:
      AppendString(out, v.template get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, e);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, it.key());
        out.push_back(':');
        AppendValue(out, it.value());
      }
      out.push_back('}');
      break;
    }
    case nlohmann::json::value_t::binary:
      out += "null";
      break;
  }
}

void SetJSONHeaders(ResponseWriter& w) {
  w.Header().Set("Content-Type", "application/json; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
}

// --- Decoding -----------------------------------------------------------------

// Builds a DOM from the parser's events and keeps the parser's error text.
class DomBuilder {
 public:
  json root;
  std::string error;

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  bool number_float(json::number_float_t v, const std::string&) { return Put(v); }
  bool string(std::string& v) { return Put(std::move(v)); }
  bool binary(json::binary_t&) { return Put(nullptr); }
  bool start_object(std::size_t) {
    // Place returns the address of the value inside its parent, so later events fill it in place.
    // The pointer stays valid because a parent gets no new elements while its child is open; only
    // the innermost container grows.
    stack_.push_back(Place(json(json::value_t::object)));
    return true;
  }
  bool key(std::string& k) {
    // Creates the member as null, or finds the existing one, and remembers it for the value event
    // that follows. A repeated key therefore overwrites: {"a":1,"a":2} ends with a = 2.
    element_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back(Place(json(json::value_t::array)));
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (what.starts_with('[')) {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    error = std::string(what);
    // Returning false stops the parser and makes sax_parse return false, so the text kept in error
    // reaches ParseFirstJSON.
    return false;
  }

 private:
  template <typename V>
  bool Put(V&& v) {
    Place(json(std::forward<V>(v)));
    return true;
  }
  // Stores a finished scalar or a new empty container where the parser currently is: the root when
  // nothing is open, the end of the innermost array, or the member named by the last key. The
  // returned address is what the start events push.
  json* Place(json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    *element_ = std::move(v);
    return element_;
  }

  std::vector<json*> stack_;
  // Set by key() and used by the next value only. A nested object may change it, but the parser
  // reports a new key before the outer object's next value.
  json* element_ = nullptr;
};

std::string_view TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "bool";
    case json::value_t::string: return "string";
    case json::value_t::array: return "array";
    case json::value_t::object: return "object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

// Numbers are quoted with their value, other types by name only. EncodeJSON ends with a newline,
// which the substr drops, so 1.5 sent for an int field reads "number 1.5".
Error TypeError(const json& v, std::string_view field, std::string_view type) {
  std::string what(TypeName(v));
  if (v.is_number()) what = "number " + EncodeJSON(v).substr(0, EncodeJSON(v).size() - 1);
  return Errorf("json: cannot unmarshal {} into field {} of type {}", what, Quote(field), type);
}

// Gives the number as T, or nothing when it is out of range or not an integer. A value written as
// 1.0 is parsed as a float and is refused too.
template <typename T>
std::optional<T> IntegerValue(const json& v) {
  // Must come before the integer test, since is_number_integer is also true for unsigned values.
  // The parser stores non-negative integers as unsigned, so 2147483648 for an int field is refused
  // here, by comparing in uint64_t.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // Only the sign needs checking: the unsigned T used here is uint64_t, which holds every
      // non-negative int64_t.
      if (i < 0) return std::nullopt;
      return static_cast<T>(i);
    } else {
      if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
        return std::nullopt;
      }
      return static_cast<T>(i);
    }
  }
  return std::nullopt;
}

// The decoder keeps its own copy of the name but only a borrowed dst, and writes to dst only after
// the range check passes.
template <typename T>
BodyFields::Decoder IntegerDecoder(std::string name, T* dst, std::string_view type) {
  return [name, dst, type](const json& v) -> Result<void> {
    auto n = IntegerValue<T>(v);
    if (!n) return Fail(TypeError(v, name, type));
    *dst = *n;
    return Ok();
  };
}

}  // namespace

int StatusOfCode(std::string_view code) {
  static constexpr std::pair<std::string_view, int> kTable[] = {
      {"bad_request", 400},      {"invalid", 400},          {"confirm", 400},
      {"unauthorized", 401},     {"mfa_required", 401},     {"forbidden", 403},
      {"csrf", 403},             {"suspended", 403},        {"feature", 403},
      {"writes_disabled", 403},  {"not_found", 404},        {"method_not_allowed", 405},
      {"busy", 409},             {"not_installed", 409},    {"exists", 409},
      {"limit", 409},            {"mode", 409},             {"blocked", 429},
      {"internal", 500},         {"apply_failed", 500},     {"failed", 500},
      {"unsupported", 501},      {"mysql_error", 502},
  };
  for (const auto& [c, status] : kTable) {
    if (c == code) return status;
  }
  // A code not in the table counts as a server error.
  return 500;
}

std::string EncodeJSON(const json& value) {
  std::string out;
  AppendValue(out, value);
  out.push_back('\n');
  return out;
}

std::string EncodeJSON(const ordered_json& value) {
  std::string out;
  AppendValue(out, value);
  out.push_back('\n');
  return out;
}

// Headers are set before the status because both precede the body in an HTTP response. The result
// of Write is discarded, so a failed send is not reported to the caller.
void writeJSON(ResponseWriter& w, int status, const json& value) {
  SetJSONHeaders(w);
  w.WriteHeader(status);
  (void)w.Write(EncodeJSON(value));
}

void writeJSON(ResponseWriter& w, int status, const ordered_json& value) {
  SetJSONHeaders(w);
  w.WriteHeader(status);
  (void)w.Write(EncodeJSON(value));
}

// For callers that produce the body themselves; it sends the same headers as writeJSON.
void writeJSONHeader(ResponseWriter& w, int status) {
  SetJSONHeaders(w);
  w.WriteHeader(status);
}

// ordered_json keeps code, message, details in that order. A missing or JSON null details leaves
// the key out entirely, giving for example {"error":{"code":"busy","message":"..."}}.
void writeError(ResponseWriter& w, int status, const APIError& err) {
  ordered_json e = ordered_json::object();
  e["code"] = err.code;
  e["message"] = err.message;
  if (err.details && !err.details->is_null()) e["details"] = ordered_json(*err.details);
  ordered_json body = ordered_json::object();
  body["error"] = std::move(e);
  writeJSON(w, status, body);
}

void writeError(ResponseWriter& w, int status, std::string_view code, std::string_view message) {
  writeError(w, status, APIError{std::string(code), std::string(message), nullptr});
}

// Takes the status from the code, so "busy" is sent as 409.
void writeError(ResponseWriter& w, std::string_view code, std::string_view message) {
  writeError(w, StatusOfCode(code), code, message);
}

// --- BodyFields -------------------------------------------------------------------

struct BodyFields::Field {
  std::string name;
  Decoder decode;
};

// Defaulted here rather than in the class because Field is complete only from this point, and
// destroying or moving the list of fields needs its full definition.
BodyFields::BodyFields() = default;
BodyFields::~BodyFields() = default;
BodyFields::BodyFields(BodyFields&&) noexcept = default;
BodyFields& BodyFields::operator=(BodyFields&&) noexcept = default;

// Decode skips null members, so a decoder registered here is never called with a top-level null.
// If one name is registered twice, the first entry gets the value.
BodyFields& BodyFields::AddCustom(std::string name, Decoder decode) {
  fields_.push_back(Field{std::move(name), std::move(decode)});
  return *this;
}

BodyFields& BodyFields::Add(std::string name, std::string* dst) {
  return AddCustom(name, [name, dst](const json& v) -> Result<void> {
    if (!v.is_string()) return Fail(TypeError(v, name, "string"));
    *dst = v.get<std::string>();
    return Ok();
  });
}

BodyFields& BodyFields::Add(std::string name, bool* dst) {
  return AddCustom(name, [name, dst](const json& v) -> Result<void> {
    if (!v.is_boolean()) return Fail(TypeError(v, name, "bool"));
    *dst = v.get<bool>();
    return Ok();
  });
}

BodyFields& BodyFields::Add(std::string name, int* dst) {
  return AddCustom(name, IntegerDecoder<int>(name, dst, "int"));
}

BodyFields& BodyFields::Add(std::string name, int64_t* dst) {
  return AddCustom(name, IntegerDecoder<int64_t>(name, dst, "int64"));
}

BodyFields& BodyFields::Add(std::string name, uint64_t* dst) {
  return AddCustom(name, IntegerDecoder<uint64_t>(name, dst, "uint64"));
}

// Accepts integers as well as floats, so 3 is stored as 3.0.
BodyFields& BodyFields::Add(std::string name, double* dst) {
  return AddCustom(name, [name, dst](const json& v) -> Result<void> {
    if (!v.is_number()) return Fail(TypeError(v, name, "float64"));
    *dst = v.get<double>();
    return Ok();
  });
}

BodyFields& BodyFields::Add(std::string name, std::vector<std::string>* dst) {
  return AddCustom(name, [name, dst](const json& v) -> Result<void> {
    if (!v.is_array()) return Fail(TypeError(v, name, "[]string"));
    // Collected aside and moved to dst at the end, so a bad element leaves the target untouched. A
    // null element becomes an empty string: ["a",null] gives "a" and "".
    std::vector<std::string> out;
    for (const json& e : v) {
      if (e.is_null()) {
        out.emplace_back();
        continue;
      }
      if (!e.is_string()) return Fail(TypeError(e, name, "string"));
      out.push_back(e.get<std::string>());
    }
    *dst = std::move(out);
    return Ok();
  });
}

BodyFields& BodyFields::Add(std::string name, std::map<std::string, std::string>* dst) {
  return AddCustom(name, [name, dst](const json& v) -> Result<void> {
    if (!v.is_object()) return Fail(TypeError(v, name, "map[string]string"));
    // Built aside like the string list, with null members turned into empty strings, so a failure
    // never leaves a half-filled map.
    std::map<std::string, std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it->is_null()) {
        out[it.key()] = "";
        continue;
      }
      if (!it->is_string()) return Fail(TypeError(*it, name, "string"));
      out[it.key()] = it->get<std::string>();
    }
    *dst = std::move(out);
    return Ok();
  });
}

// Takes a value of any type as it is. A null leaves dst unchanged, so use Has to tell a null
// member from an absent one.
BodyFields& BodyFields::Add(std::string name, json* dst) {
  return AddCustom(name, [dst](const json& v) -> Result<void> {
    *dst = v;
    return Ok();
  });
}

// Compares with the registered spelling, not the one in the body. True also for a member that was
// null or failed to decode.
bool BodyFields::Has(std::string_view name) const {
  for (const auto& s : seen_) {
    if (s == name) return true;
  }
  return false;
}

// Goes through all members even after an error and returns the first one, so targets may be partly
// filled on failure. Members come in sorted key order: if "z" and "a" are both unknown, the error
// names "a" wherever it stood in the body. A null document succeeds and sets nothing.
Result<void> BodyFields::Decode(const json& obj) {
  if (obj.is_null()) return Ok();
  if (!obj.is_object()) {
    return Fail(Errorf("json: cannot unmarshal {} into an object", TypeName(obj)));
  }
  std::optional<Error> first;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    const Field* field = nullptr;
    for (const Field& f : fields_) {
      if (f.name == key) {
        field = &f;
        break;
      }
    }
    if (!field) {
      // The looser match runs only when no field has the exact name, so an exact match wins
      // whatever the registration order.
      for (const Field& f : fields_) {
        if (EqualFold(f.name, key)) {
          field = &f;
          break;
        }
      }
    }
    if (!field) {
      if (!first) first = Errorf("json: unknown field {}", Quote(key));
      continue;
    }
    // Recorded before the null check, so that an explicit null still counts as present. The Has
    // test keeps names unique when two spellings reach the same field.
    if (!Has(field->name)) seen_.push_back(field->name);
    if (it->is_null()) continue;
    auto r = field->decode(*it);
    if (!r && !first) first = r.error();
  }
  if (first) return Fail(*first);
  return Ok();
}

// Reads one value and ignores whatever follows it, because strict is false: {"a":1} xyz yields the
// object. Empty or blank text gives "EOF" instead of a parser message, which is why whitespace is
// skipped first; parser positions then count from the first non-blank byte.
Result<json> ParseFirstJSON(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
    ++i;
  }
  if (i == text.size()) return Fail(Error("EOF"));
  DomBuilder dom;
  bool ok = json::sax_parse(text.substr(i), &dom, json::input_format_t::json, /*strict=*/false);
  if (!ok) return Fail(Error(dom.error.empty() ? "malformed JSON" : dom.error));
  // root is a member, not a local variable, so without the explicit move the whole tree would be
  // copied.
  return std::move(dom.root);
}

bool readJSON(ResponseWriter& w, Request& r, BodyFields& fields, size_t limit) {
  // Zero selects the default limit; it does not mean unlimited.
  if (limit == 0) limit = kDefaultBodyLimit;
  auto body = r.ReadBodyUpTo(limit);
  if (!body) {
    // Part of an oversized body may still be unread, and on a kept-open connection those bytes
    // would be taken for the next request. The header has to be set before writeError sends the
    // reply.
    if (body.error().Is(kBodyTooLarge)) w.Header().Set("Connection", "close");
    writeError(w, 400, "bad_request", "invalid JSON body: " + body.error().message());
    return false;
  }
  auto value = ParseFirstJSON(*body);
  if (!value) {
    writeError(w, 400, "bad_request", "invalid JSON body: " + value.error().message());
    return false;
  }
  auto decoded = fields.Decode(*value);
  if (!decoded) {
    writeError(w, 400, "bad_request", "invalid JSON body: " + decoded.error().message());
    return false;
  }
  return true;
}

bool readJSON(ResponseWriter& w, Request& r, BodyFields&& fields, size_t limit) {
  // A named rvalue parameter is an lvalue, so this calls the overload above and not itself.
  return readJSON(w, r, fields, limit);
}

}  // namespace zorvik::httpapi
