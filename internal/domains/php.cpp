#include "internal/domains/php.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "internal/base/strings.h"
#include "internal/da/data_owner.h"
#include "internal/da/domains.h"
#include "internal/da/kv.h"
#include "internal/da/patterns.h"
#include "internal/da/tasks.h"
#include "internal/domains/settings.h"

namespace zorvik::domains {
namespace {

using nlohmann::json;

constexpr std::string_view kTemplateName = "php_settings.json";

// Shortest round-trip digits of a double rewritten without an exponent.
std::string FixedFromShortest(double v) {
  std::string s = fmt::format("{}", v);
  size_t e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  int exp = std::atoi(s.c_str() + e + 1);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  int int_len = 0;  // digits before the point in `mant`
  bool seen_point = false;
  for (char c : mant) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    digits.push_back(c);
    if (!seen_point) ++int_len;
  }
  int point = int_len + exp;  // position of the point within `digits`
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." +
          digits.substr(static_cast<size_t>(point));
  }
  return neg ? "-" + out : out;
}

// The text of a scalar template value: true/false "On"/"Off", a number in
// plain decimal, a string unchanged; nullopt for null, objects and arrays.
std::optional<std::string> ScalarText(const json& v) {
  if (v.is_boolean()) return std::string(v.get<bool>() ? "On" : "Off");
  if (v.is_number()) return internal::PlainNumber(v);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

std::map<std::string, std::string> AllowedValues(const json& v) {
  std::map<std::string, std::string> out;
  if (v.is_object()) {
    for (const auto& [value, label] : v.items()) {
      if (auto text = ScalarText(label)) out[value] = *text;
    }
  } else if (v.is_array()) {
    for (const json& item : v) {
      if (auto text = ScalarText(item)) out[*text] = *text;
    }
  }
  return out;
}

std::vector<int64_t> RangeOf(const json& v) {
  std::vector<int64_t> out;
  if (v.is_array()) {
    for (const json& item : v) {
      if (item.is_number_unsigned()) {
        uint64_t u = item.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return {};
        out.push_back(static_cast<int64_t>(u));
      } else if (item.is_number_integer()) {
        out.push_back(item.get<int64_t>());
      } else {
        return {};  // not an array of integers: no range
      }
    }
  } else if (v.is_string()) {
    Cut cut = CutString(v.get_ref<const std::string&>(), "-");
    if (cut.found) out = {da::parseInt(cut.before), da::parseInt(cut.after)};
  }
  return out;
}

// The check of one non-empty value (raw as requested) by its setting's type.
Result<void> CheckValue(const PHPSetting& setting, std::string_view raw, std::string_view value) {
  const std::string& name = setting.Key;
  const bool control = HasControlByte(raw);
  if (setting.Type == "int") {
    const std::optional<int64_t> parsed = ParseInt64(value);
    if (control || !parsed) return Fail(Errorf("{} must be a number", name));
    const int64_t n = *parsed;
    if (setting.Range.size() == 2 && (n < setting.Range[0] || n > setting.Range[1])) {
      return Fail(Errorf("{} must be between {} and {}", name, setting.Range[0], setting.Range[1]));
    }
    return Ok();
  }
  if (setting.Type == "bool") {
    if (control || (value != "On" && value != "Off")) {
      return Fail(Errorf("{} must be On or Off", name));
    }
    return Ok();
  }
  if (setting.Type == "list") {
    if (control || !setting.Values.contains(std::string(value))) {
      return Fail(Errorf("{} has no option {}", name, Quote(value)));
    }
    return Ok();
  }
  if (control || !da::Matches(da::PatternId::kPHPSettingValue, value) ||
      value.find_first_of("\"'") != std::string_view::npos) {
    return Fail(Errorf("{} contains characters that are not allowed", name));
  }
  return Ok();
}

Result<std::string> OverrideFile(const da::Root& root, const da::Account& account,
                                 std::string_view domain) {
  return da::domainFile(root, account.Username, domain, ".php.ini");
}

}  // namespace

namespace internal {

std::string PlainNumber(const json& number) {
  if (number.is_number_unsigned()) return std::to_string(number.get<uint64_t>());
  if (number.is_number_integer()) return std::to_string(number.get<int64_t>());
  return FixedFromShortest(number.get<double>());
}

}  // namespace internal

void to_json(nlohmann::ordered_json& j, const PHPSetting& s) {
  j = nlohmann::ordered_json::object();
  j["key"] = s.Key;
  j["type"] = s.Type;
  j["default"] = s.Default;
  if (!s.Values.empty()) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [value, label] : s.Values) values[value] = label;
    j["values"] = std::move(values);
  }
  if (!s.Range.empty()) j["range"] = s.Range;
  if (!s.Current.empty()) j["current"] = s.Current;
  j["set"] = s.Set;
}

Result<std::vector<PHPSetting>> LoadPHPSettingsTemplate(const da::Root& root) {
  const std::string path = root.Template(kTemplateName);
  std::string text = TRY(da::ReadWholeFile(path));
  auto fail = [&](std::string_view why) { return Fail(Errorf("decode {}: {}", path, why)); };
  json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail("malformed JSON");
  if (!doc.is_object()) return fail("the template is not a JSON object");
  std::vector<PHPSetting> out;
  auto ini = doc.find("ini");
  if (ini == doc.end() || ini->is_null()) return out;
  if (!ini->is_object()) return fail("\"ini\" is not an object");
  for (const auto& [name, entry] : ini->items()) {
    PHPSetting s;
    s.Key = name;
    if (!entry.is_null()) {
      if (!entry.is_object()) return fail(fmt::format("setting {} is not an object", Quote(name)));
      if (auto it = entry.find("default"); it != entry.end()) s.Default = ScalarText(*it).value_or("");
      if (auto it = entry.find("type"); it != entry.end() && !it->is_null()) {
        if (!it->is_string()) {
          return fail(fmt::format("\"type\" of {} is not a string", Quote(name)));
        }
        s.Type = it->get<std::string>();
      }
      if (auto it = entry.find("values"); it != entry.end()) s.Values = AllowedValues(*it);
      if (auto it = entry.find("range"); it != entry.end()) s.Range = RangeOf(*it);
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const PHPSetting& a, const PHPSetting& b) { return a.Key < b.Key; });
  return out;
}

Result<std::vector<PHPSetting>> LoadPHPSettings(const da::Root& root, const da::Account& account,
                                                std::string_view domain) {
  TRY(checkDomainOwned(root, account, domain));
  std::vector<PHPSetting> settings = TRY(LoadPHPSettingsTemplate(root));
  std::string path = TRY(OverrideFile(root, account, domain));
  auto file = da::ReadKVOptional(path);
  da::KV overrides = file ? std::move(*file) : da::KV();  // the view shows an unreadable file empty
  for (PHPSetting& s : settings) {
    if (auto v = overrides.Lookup(s.Key)) {
      s.Current = *v;
      s.Set = true;
    } else {
      s.Current = s.Default;
    }
  }
  return settings;
}

Result<da::ChangeSet> SetPHPSettings(const da::Root& root, const da::Account& account,
                                     std::string_view domain, const PHPValues& values) {
  auto php = account.Features.find("php");
  if (php == account.Features.end() || !php->second) {
    return Fail(Error("PHP is not enabled for this account"));
  }
  std::vector<PHPSetting> settings = TRY(LoadPHPSettings(root, account, domain));
  std::string path = TRY(OverrideFile(root, account, domain));
  // An unreadable file is an error: starting empty would drop its other names.
  da::KV copy = TRY(da::ReadKVOptional(path));

  int changes = 0;
  for (const auto& [name, value] : values) {
    const std::string& key = name;  // a structured binding cannot be captured everywhere
    auto setting = std::find_if(settings.begin(), settings.end(),
                                [&key](const PHPSetting& s) { return s.Key == key; });
    if (setting == settings.end()) return Fail(Errorf("{} is not an editable setting", name));
    if (!value || value->empty()) {
      if (copy.Has(name)) {
        copy.Delete(name);
        ++changes;
      }
      continue;
    }
    std::string_view trimmed = TrimSpace(*value);
    TRY(CheckValue(*setting, *value, trimmed));
    if (auto old = copy.Lookup(name); old && *old == trimmed) continue;
    copy.Set(name, trimmed);
    ++changes;
  }

  da::ChangeSet set;
  set.Title = fmt::format("PHP settings for {}", domain);
  if (changes == 0) return set;
  std::string data = TRY(copy.BytesSorted());
  set.WriteFileOwned(path, std::move(data), 0600, da::ownerOfDataFiles(root),
                     fmt::format("{} setting(s)", changes));
  TRY(set.Enqueue(da::NewTask("rewrite", "httpd", {"user", account.Username})));
  return set;
}

}  // namespace zorvik::domains
