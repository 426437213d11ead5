// libcurl, loaded on first use instead of linked: the server never makes an
// outgoing HTTPS request of its own, and a linked libcurl with the libraries
// it pulls in (Kerberos, LDAP, SSH, IDN, HTTP/2, RTMP, compressors) costs
// every process a few MiB of resident memory from the start. Only the
// mirror client (the `repo` command) loads it.
#ifndef ZORVIK_INTERNAL_REPO_CURL_LIB_H_
#define ZORVIK_INTERNAL_REPO_CURL_LIB_H_

#include <curl/curl.h>

#include <string>

#include "internal/base/result.h"

namespace zorvik::repo {

// The installed library (Debian's libcurl4, the OpenSSL flavour).
inline constexpr const char kCurlLibrary[] = "libcurl.so.4";

// The functions the client uses, resolved from the loaded library.
struct CurlApi {
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
};

// Loads `library` (a file name looked up as the dynamic linker does, or a
// path) once per process and name, calls curl_global_init on it, and
// answers its functions; later calls answer the same. Fails, every time,
// with "curl: <dlerror text>" when the library cannot be loaded or lacks a
// function, or "curl: cannot set up: <text>" when its set-up fails.
// Thread-safe.
Result<const CurlApi*> LoadCurl(const std::string& library = kCurlLibrary);

}  // namespace zorvik::repo

#endif  // ZORVIK_INTERNAL_REPO_CURL_LIB_H_
