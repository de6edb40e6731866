#pragma once
// Errors are values. An Error carries its full message ("context: cause"), the
// wrapped cause (so callers can look for a sentinel anywhere in the chain) and
// the system error number where one exists.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace taldrove {

// A named error value that other errors may wrap; compared by identity.
struct Sentinel {
  std::string_view text;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error that is the sentinel itself.
  static Error of(const Sentinel& s);
  // "context: strerror(errnum)", carrying errnum.
  static Error sys(std::string_view context, int errnum);
  // "context: cause.message()", keeping the cause in the chain.
  static Error wrap(std::string_view context, Error cause);
  // A message of its own (formats such as "%w: detail") with `cause` kept in the chain.
  static Error withCause(std::string message, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is the sentinel.
  bool is(const Sentinel& s) const;
  // The sentinel this error is (not its causes), or null.
  const Sentinel* sentinel() const { return sentinel_; }
  // The first system error number in the chain, or 0.
  int errnum() const;

  // Classifications over the chain.
  bool notExist() const;     // ENOENT, ENOTDIR
  bool crossDevice() const;  // EXDEV

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  const Sentinel* sentinel_ = nullptr;
  int errnum_ = 0;
};

// A value or the error that stopped it. Never dropped unread: a call whose
// failure does not matter says so with `(void)` and a comment giving the
// reason, so a lost failure is a compile error rather than a surprise.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  // The monadic operations of std::expected answer a plain expected.
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}  // NOLINT(google-explicit-constructor)
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> fail(const Sentinel& s) { return std::unexpected(Error::of(s)); }
inline std::unexpected<Error> failWrap(std::string_view context, Error cause) {
  return std::unexpected(Error::wrap(context, std::move(cause)));
}
inline std::unexpected<Error> failSys(std::string_view context, int errnum) {
  return std::unexpected(Error::sys(context, errnum));
}

// %q of the message formats: a double-quoted text with backslash escapes.
std::string quote(std::string_view s);

}  // namespace taldrove

// Early return on failure: `auto v = TRY(f());`. Works for Result<void> too.
#define TRY(expr)                                                             \
  ({                                                                          \
    auto&& try_result_ = (expr);                                              \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                           \
  })
