/*
 * Builds errors and answers questions about their chain. Each wrap makes a new outer Error whose
 * text is complete by itself and whose cause is a shared, constant copy, so copying an Error is
 * cheap and never changes the chain. Sentinel and errnum stay on the link where they were set;
 * is() and errnum() walk from the outermost link inwards to find them.
 */
#include "core/error/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace taldrove {

Error Error::of(const Sentinel& s) {
  Error e{std::string(s.text)};
  e.sentinel_ = &s;
  return e;
}

Error Error::sys(std::string_view context, int errnum) {
  std::string msg(context);
  if (!msg.empty()) msg += ": ";
  msg += std::strerror(errnum);
  Error e{std::move(msg)};
  e.errnum_ = errnum;
  return e;
}

Error Error::wrap(std::string_view context, Error cause) {
  std::string msg(context);
  if (!msg.empty()) msg += ": ";
  // The text is copied here, before the cause is moved into the chain below.
  msg += cause.message_;
  Error e{std::move(msg)};
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::withCause(std::string message, Error cause) {
  Error e{std::move(message)};
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::is(const Sentinel& s) const {
  for (const Error* e = this; e; e = e->cause()) {
    // Compares addresses, so another Sentinel with the same text does not match.
    if (e->sentinel_ == &s) return true;
  }
  return false;
}

int Error::errnum() const {
  for (const Error* e = this; e; e = e->cause()) {
    // The outermost number wins; 0 means "none" and is passed over.
    if (e->errnum_ != 0) return e->errnum_;
  }
  return 0;
}

bool Error::notExist() const {
  int n = errnum();
  return n == ENOENT || n == ENOTDIR;
}

bool Error::crossDevice() const { return errnum() == EXDEV; }

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    // Unsigned, so bytes from 0x80 up (UTF-8) are not taken for control characters and pass
    // unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // Two digits at least: byte 0x01 becomes \x01.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace taldrove
