#pragma once
// Errors as values. An Error carries its full message and the identities of
// the errors it wraps, so a caller can ask `err.is(ErrNotFound)` however many
// layers of context were added on the way up.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace korvatine {

class Error {
 public:
  /// An empty error: no message, identity 0. Used only as a placeholder.
  Error() = default;
  /// A new error with its own identity (a sentinel when kept in a variable).
  explicit Error(std::string message);

  /// True for the placeholder made by the default constructor ("no error").
  bool empty() const { return id_ == 0; }

  /// The whole message, as Go's Error() gives it.
  const std::string& message() const { return message_; }
  const std::string& what() const { return message_; }

  /// True when this error is `target` or wraps it anywhere in its chain.
  bool is(const Error& target) const;

  /// The payload of type T attached to this error or to one it wraps, or null.
  template <class T>
  const T* as() const {
    if (payload_ && payloadType_ == std::type_index(typeid(T))) return static_cast<const T*>(payload_.get());
    for (const auto& c : causes()) {
      if (const T* p = c.template as<T>()) return p;
    }
    return nullptr;
  }

  /// A new error of message `message` that carries `payload` (for type matching).
  template <class T>
  static Error withPayload(std::string message, T payload) {
    Error e(std::move(message));
    e.payload_ = std::make_shared<T>(std::move(payload));
    e.payloadType_ = std::type_index(typeid(T));
    return e;
  }

  /// A new error with message `message` that wraps each of `causes`.
  static Error wrapping(std::string message, std::vector<Error> causes);

  /// The errors directly wrapped by this one.
  const std::vector<Error>& causes() const;

  /// Identity: two errors are the same error when one is a copy of the other.
  bool operator==(const Error& other) const { return id_ == other.id_; }

 private:
  std::string message_;
  std::uint64_t id_ = 0;
  std::shared_ptr<const void> payload_;
  std::type_index payloadType_ = std::type_index(typeid(void));
  std::shared_ptr<const std::vector<Error>> causes_;
};

/// The result of an operation that can fail.
template <class T>
using Result = std::expected<T, Error>;
/// The result of an operation that gives nothing but can fail.
using Status = std::expected<void, Error>;

/// Shorthand for returning a failure: `return fail(err);`.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

/// Go's errors.Join: the messages on separate lines; wraps every error given.
/// Returns an empty Error (identity 0) when the list is empty.
Error joinErrors(const std::vector<Error>& errs);

}  // namespace korvatine
