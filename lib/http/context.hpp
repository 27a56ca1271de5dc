#pragma once
// The context a request runs in: whether its caller has given up on it, and
// values that layers of the client attach to it (such as a mark that a POST
// is safe to repeat). A default-made context is the background one: never
// cancelled, no values. Copies share cancellation.

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/errors/errors.hpp"

namespace korvatine::http {

/// The error of work whose context was cancelled.
inline const Error ErrCanceled("context canceled");
/// The error of work whose context's time limit has passed.
inline const Error ErrDeadlineExceeded("context deadline exceeded");

class Context {
 public:
  /// The background context.
  Context() = default;
  static Context Background() { return Context(); }

  /// A child that carries `value` under `key` (shadowing the same key above).
  Context WithValue(std::string key, std::any value) const;
  /// A child that ends when the returned function is called or this one ends.
  std::pair<Context, std::function<void()>> WithCancel() const;
  /// A child that ends `limit` from now (or when this one ends), with ErrDeadlineExceeded.
  Context WithTimeout(std::chrono::nanoseconds limit) const;

  /// The value under `key` nearest to this context, or null.
  const std::any* Value(std::string_view key) const;
  /// ErrCanceled or ErrDeadlineExceeded once the context has ended; an empty error before.
  Error Err() const;
  bool Done() const { return !Err().empty(); }

 private:
  struct Node;
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

}  // namespace korvatine::http
