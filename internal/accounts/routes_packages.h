// The package routes: the four views (core-table rows) and the save and
// delete writes of the package feature ("feat_packages"). "User packages" are
// always those kept by the account the request acts as.
#ifndef ZORVIK_INTERNAL_ACCOUNTS_ROUTES_PACKAGES_H_
#define ZORVIK_INTERNAL_ACCOUNTS_ROUTES_PACKAGES_H_

namespace zorvik::httpapi {
class Server;
class ResponseWriter;
class Request;
}  // namespace zorvik::httpapi

namespace zorvik::accounts {

// GET /api/reseller/packages: 200 {"packages": [package and its "users"]};
// an unreadable list 500 "internal".
void handleResellerPackages(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/reseller/packages/{name}: 200 {"package", "users"}; a missing
// file 404 "package not found"; other errors 400 "bad_request".
void handleResellerPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// GET /api/admin/reseller-packages: 200 {"packages": [package]}.
void handleAdminResellerPackages(httpapi::Server& s, httpapi::ResponseWriter& w,
                                 httpapi::Request& r);
// GET /api/admin/reseller-packages/{name}: 200 with the bare package.
void handleAdminResellerPackage(httpapi::Server& s, httpapi::ResponseWriter& w,
                                httpapi::Request& r);

// POST /api/reseller/packages and /api/admin/reseller-packages: a
// PackageSpec body (65,536 bytes); every planning error 400 "invalid".
void handleSaveUserPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleSaveResellerPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
// POST .../{name}/delete, no body: a name the list lacks 404 "package not
// found"; any other planning error 400 "invalid".
void handleDeleteUserPackage(httpapi::Server& s, httpapi::ResponseWriter& w, httpapi::Request& r);
void handleDeleteResellerPackage(httpapi::Server& s, httpapi::ResponseWriter& w,
                                 httpapi::Request& r);

}  // namespace zorvik::accounts

#endif  // ZORVIK_INTERNAL_ACCOUNTS_ROUTES_PACKAGES_H_
