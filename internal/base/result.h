// Errors as values: the project's Error type, Result<T> and the TRY macros.
//
// An Error carries its full message text (context joined to its cause by ": "),
// an optional identity for sentinels (kNotFound, ...) tested with Is(), an
// optional errno, and the cause chain it wraps. Errors are cheap to copy: the
// chain is shared and immutable.
#ifndef ZORVIK_INTERNAL_BASE_RESULT_H_
#define ZORVIK_INTERNAL_BASE_RESULT_H_

#include <version>
#if defined(__cpp_lib_expected)
#include <expected>
#else
// clang before 16 lacks conditionally trivial special members, so libstdc++
// 12's <expected> declares nothing under it; the fuzz build (clang 14) takes
// tl::expected instead, which offers the same interface for what Result uses.
#include <tl/expected.hpp>
#endif
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace zorvik {

// Identity of a sentinel error. Compare by address; the text is the message of
// an error made directly from the sentinel.
struct ErrorId {
  const char* text;
};

// Refusals: the request cannot be done as asked, the caller's business and
// not the system's fault. Handlers and planners tag an error with one of them
// (`Fail(kNotFound)`, `Errorf(...).WithId(kExists)`); the HTTP layer's error
// map (internal/httpapi/errors.h) turns each into its status and code.
//
// "not found": the object a caller asked for does not exist (a data-tree
// record, an account, a file that callers treat as optional).
inline constexpr ErrorId kNotFound{"not found"};
// "invalid": the request's values are refused (an error without any tag is
// answered the same way).
inline constexpr ErrorId kInvalid{"invalid"};
// "already exists": the object to create is there already.
inline constexpr ErrorId kExists{"already exists"};
// "busy": another operation holds what the request needs; try again later.
inline constexpr ErrorId kBusy{"busy"};
// "limit reached": a quota or a count the account may not pass.
inline constexpr ErrorId kLimit{"limit reached"};
// "forbidden": the caller may not do this (a right, a login key's
// restrictions, a path outside what it may touch).
inline constexpr ErrorId kForbidden{"forbidden"};

// "internal error": a fault, not a refusal: something failed that the caller
// could not have avoided (the process runner tags a program that failed with
// it). An error that carries an errno and no refusal is a fault as well.
inline constexpr ErrorId kFault{"internal error"};

class [[nodiscard]] Error {
 public:
  // An error with a plain message and no identity.
  explicit Error(std::string message);
  // The sentinel itself, with its own text.
  Error(const ErrorId& id);  // NOLINT: implicit on purpose, `return Fail(kNotFound)`.

  // A new error whose message is `context + ": " + this->message()` and whose
  // cause is this error. Identity and errno stay reachable through Is/Errno.
  Error Wrap(std::string_view context) const;
  // An error with the same message and chain that also carries `id`.
  Error WithId(const ErrorId& id) const;

  const std::string& message() const { return node_->message; }
  // The identity of this error itself (not of its causes), or nullptr.
  const ErrorId* Id() const { return node_->id; }
  // True when this error or any error it wraps carries `id`.
  bool Is(const ErrorId& id) const;
  // The first errno found along the chain, or 0.
  int Errno() const;
  // The wrapped cause, or nullptr.
  const Error* Cause() const { return node_->cause.get(); }

  // Builders.
  static Error FromErrno(std::string_view op, std::string_view path, int err);

 private:
  struct Node {
    std::string message;
    const ErrorId* id = nullptr;
    int err = 0;
    std::shared_ptr<const Error> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The operating system's text for an errno in the conventional lower-case form
// ("no such file or directory"), as error messages of this system quote it.
std::string ErrnoText(int err);

// "op path: reason", as the system's file operations report failures; Errno()
// returns `err`. With an empty path the form is "op: reason".
inline Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::FromErrno(op, path, err);
}

// True when the error (or its chain) reports a missing file (ENOENT) or is
// kNotFound.
bool IsNotExist(const Error& e);

template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// Wraps `cause` behind a formatted context: "context: cause".
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return cause.Wrap(fmt::format(f, std::forward<Args>(args)...));
}

#if defined(__cpp_lib_expected)
template <typename T>
using Result = std::expected<T, Error>;

// `return Fail(err);` from a function returning Result<T>.
using Fail = std::unexpected<Error>;
#else
template <typename T>
using Result = tl::expected<T, Error>;
using Fail = tl::unexpected<Error>;
#endif

// Ok() for Result<void>.
inline Result<void> Ok() { return {}; }

namespace internal {
template <typename T>
T UnwrapForTry(Result<T>&& r) {
  return std::move(*r);
}
inline void UnwrapForTry(Result<void>&&) {}
}  // namespace internal

}  // namespace zorvik

// TRY(expr): evaluates a Result; returns its error from the enclosing function,
// else yields the value (GNU statement expression).
#define TRY(expr)                                                   \
  ({                                                                \
    auto _zorvik_try_r = (expr);                                    \
    if (!_zorvik_try_r)                                             \
      return ::zorvik::Fail(std::move(_zorvik_try_r).error());      \
    ::zorvik::internal::UnwrapForTry(std::move(_zorvik_try_r));     \
  })

// TRYF(expr, "context {}", args...): as TRY, but wraps the error with the
// formatted context first.
#define TRYF(expr, ...)                                             \
  ({                                                                \
    auto _zorvik_try_r = (expr);                                    \
    if (!_zorvik_try_r)                                             \
      return ::zorvik::Fail(_zorvik_try_r.error().Wrap(             \
          ::fmt::format(__VA_ARGS__)));                             \
    ::zorvik::internal::UnwrapForTry(std::move(_zorvik_try_r));     \
  })

#endif  // ZORVIK_INTERNAL_BASE_RESULT_H_
