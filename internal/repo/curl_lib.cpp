/*
 * Opens a libcurl shared library at run time and turns its symbols into a table of function
 * pointers. LoadCurl keeps one outcome per library name under a mutex; a name not seen before goes
 * through Load, which resolves the functions one by one and then runs the global set-up. The
 * returned pointer stays valid for the life of the process, since the cache is never freed.
 */
#include "internal/repo/curl_lib.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zorvik::repo {

namespace {

struct Loaded {
  CurlApi api;
  std::optional<Error> err;
};

template <typename Fn>
bool Resolve(void* lib, const char* name, Fn*& out, std::optional<Error>& err) {
  // Clears any older message, so that the text read after a null dlsym belongs to this lookup.
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) {
    const char* e = dlerror();
    err = Error(fmt::format("curl: {}", e != nullptr ? e : name));
    return false;
  }
  out = reinterpret_cast<Fn*>(sym);
  return true;
}

std::unique_ptr<Loaded> Load(const std::string& library) {
  auto out = std::make_unique<Loaded>();
  // Kept loaded for the process's life: handles and callbacks may outlive
  // any one client.
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    out->err = Error(fmt::format("curl: {}", e != nullptr ? e : library));
    return out;
  }
  CURLcode (*global_init)(long) = nullptr;
  CurlApi& a = out->api;
  if (!Resolve(lib, "curl_global_init", global_init, out->err) ||
      !Resolve(lib, "curl_easy_init", a.easy_init, out->err) ||
      !Resolve(lib, "curl_easy_setopt", a.easy_setopt, out->err) ||
      !Resolve(lib, "curl_easy_perform", a.easy_perform, out->err) ||
      !Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, out->err) ||
      !Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, out->err) ||
      !Resolve(lib, "curl_easy_strerror", a.easy_strerror, out->err)) {
    return out;
  }
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out->err = Error(fmt::format("curl: cannot set up: {}", a.easy_strerror(rc)));
  }
  return out;
}

}  // namespace

Result<const CurlApi*> LoadCurl(const std::string& library) {
  static std::mutex mu;
  static auto* loaded = new std::map<std::string, std::unique_ptr<Loaded>>;  // never freed
  std::lock_guard l(mu);
  // A new name gets a null slot, which Load fills even on failure, so a later call repeats the
  // stored error without another dlopen.
  auto& slot = (*loaded)[library];
  if (!slot) slot = Load(library);
  if (slot->err) return Fail(*slot->err);
  return &slot->api;
}

}  // namespace zorvik::repo
