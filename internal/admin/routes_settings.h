// The settings routes:
//   GET  /api/admin/zorvik-settings  handleZorvikSettingsGet  (host tools)
//   POST /api/admin/zorvik-settings  handleZorvikSettingsSet  (host tools)
//   GET  /api/admin/settings         handleAdminSettings      (core table row)
// all behind requireLevel("admin").
#ifndef ZORVIK_INTERNAL_ADMIN_ROUTES_SETTINGS_H_
#define ZORVIK_INTERNAL_ADMIN_ROUTES_SETTINGS_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::admin {

// 200 {"override_path", "da_conf_path", "custom", "directadmin", "effective",
// "sources", "zorvik_keys"}: the custom file, directadmin.conf (both read as
// far as they can be) and the configuration in force, without the keys
// HiddenInPanelView hides.
void handleZorvikSettingsGet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// Body {"set": key to value, "unset": keys} (64 KiB): PlanSettingsChange of
// the custom file through the commit step, audited as "zorvik_settings",
// with the values of hidden keys masked in the preview of the dry run and of
// the reply. No custom file: 400 "invalid" "no custom config file is
// configured (--custom)"; a refusal 400 "invalid"; an unreadable file 500
// "internal". A request that is no dry run, made while writes were on,
// reloads the configuration afterwards whatever the apply answered.
void handleZorvikSettingsSet(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// 200 {"effective", "sources", "local", "runtime", "override_path",
// "da_conf_path"}: the configuration in force, directadmin.conf and
// DirectAdmin's runtime file, without the keys HiddenInAdminView hides.
void handleAdminSettings(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);

}  // namespace zorvik::admin

#endif  // ZORVIK_INTERNAL_ADMIN_ROUTES_SETTINGS_H_
