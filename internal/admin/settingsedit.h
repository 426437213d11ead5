// The panel's settings editor: the rules of a setting, the two redaction
// rules of the settings views, and the change of the custom file (the top
// layer of the configuration; DirectAdmin's directadmin.conf is never
// written).
#ifndef ZORVIK_INTERNAL_ADMIN_SETTINGSEDIT_H_
#define ZORVIK_INTERNAL_ADMIN_SETTINGSEDIT_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/da/changeset.h"
#include "internal/da/kv.h"

namespace zorvik::admin {

// The refusals of PlanSettingsChange that name the request's fault (400
// "invalid"); its other errors are reading errors.
inline constexpr ErrorId kSettingRefused{"setting refused"};

// The 18 keys the panel itself reads, in their fixed order.
const std::vector<std::string>& ZorvikKeys();

// "^[a-z][a-z0-9_]{0,63}$".
bool ValidSettingKey(std::string_view key);
// Any text without a line feed, carriage return or NUL byte (none of them
// can stand in a key=value line); "" is allowed.
bool ValidSettingValue(std::string_view value);

// The panel settings view hides a key whose lower-cased name contains "pass"
// or "secret"; previews of a settings change mask the same keys' values.
bool HiddenInPanelView(std::string_view key);
// The administrator settings view also hides a key containing "key" unless
// it begins with "login_keys".
bool HiddenInAdminView(std::string_view key);

// The change of the custom file at `path` (not empty): its keys (read with
// ReadKVOptional, a read error returned as it is; leading blanks of keys
// dropped, indented comment lines left to the merge) with `set` applied, then
// each key of `unset` removed, merged as mergeKVIntoFile does, in a change
// set titled "Update ZorvikPanel settings" writing the file with mode 0600
// and its owner kept. Refusals, carrying kSettingRefused, before anything
// else is planned: a key failing ValidSettingKey or a value failing
// ValidSettingValue ("invalid setting <key>"), a `port` that is not a whole
// number from 1 to 65535 ("port must be 1-65535").
Result<da::ChangeSet> PlanSettingsChange(std::string_view path,
                                         const std::map<std::string, std::string>& set,
                                         const std::vector<std::string>& unset);

// The preview with the value of every key=value diff line whose key
// HiddenInPanelView replaced by "****".
std::vector<da::PreviewItem> MaskSettingValues(std::vector<da::PreviewItem> items);

// The pairs of `kv` whose key the rule does not hide.
std::map<std::string, std::string> Visible(const da::KV& kv, bool (*hidden)(std::string_view));

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_SETTINGSEDIT_H_
