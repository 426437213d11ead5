/*
 * Builds immutable error nodes and reads them back along the cause chain. Wrap and WithId put a
 * new node in front of a copy of this error, which stays unchanged; Is and Errno search from the
 * front until something matches or the chain ends.
 */
#include "internal/base/result.h"

#include <cerrno>
#include <cstring>

namespace zorvik {

Error::Error(std::string message)
    : node_(std::make_shared<Node>(Node{std::move(message), nullptr, 0, nullptr})) {}

Error::Error(const ErrorId& id)
    : node_(std::make_shared<Node>(Node{id.text, &id, 0, nullptr})) {}

Error Error::Wrap(std::string_view context) const {
  std::string msg(context);
  msg += ": ";
  msg += message();
  return Error(std::make_shared<Node>(
      Node{std::move(msg), nullptr, 0, std::make_shared<const Error>(*this)}));
}

// Copies only this node's own errno; a deeper one is still found, because this error becomes the
// cause.
Error Error::WithId(const ErrorId& id) const {
  return Error(std::make_shared<Node>(
      Node{message(), &id, node_->err, std::make_shared<const Error>(*this)}));
}

bool Error::Is(const ErrorId& id) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->id == &id) return true;
  }
  return false;
}

int Error::Errno() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->err != 0) return e->node_->err;
  }
  return 0;
}

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  std::string msg(op);
  if (!path.empty()) {
    msg += ' ';
    msg += path;
  }
  msg += ": ";
  msg += ErrnoText(err);
  return Error(std::make_shared<Node>(Node{std::move(msg), nullptr, err, nullptr}));
}

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  // Lowers the first letter unless a second capital follows: "No such file" becomes "no such
  // file", but a leading acronym keeps its case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

bool IsNotExist(const Error& e) { return e.Errno() == ENOENT || e.Is(kNotFound); }

}  // namespace zorvik
