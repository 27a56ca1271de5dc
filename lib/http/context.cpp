/*
 * Builds contexts as a chain of nodes, each holding its parent alive; a null chain is the
 * background context. Deriving adds a node and leaves the parent unchanged, and lookups walk from
 * the newest node upwards.
 */
#include "lib/http/context.hpp"

#include <atomic>
#include <optional>

namespace korvatine::http {

struct Context::Node {
  std::shared_ptr<const Node> parent;
  bool hasValue = false;
  std::string key;
  std::any value;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

Context Context::WithValue(std::string key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->hasValue = true;
  n->key = std::move(key);
  n->value = std::move(value);
  return Context(std::move(n));
}

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancelled = std::make_shared<std::atomic<bool>>(false);
  // The returned function holds the flag rather than the node, so it can still be called after the
  // context is gone.
  auto flag = n->cancelled;
  return {Context(std::move(n)), [flag] { flag->store(true); }};
}

Context Context::WithTimeout(std::chrono::nanoseconds limit) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->deadline = std::chrono::steady_clock::now() + limit;
  return Context(std::move(n));
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get())
    if (n->hasValue && n->key == key) return &n->value;
  return nullptr;
}

Error Context::Err() const {
  // The nearest ended node decides the error, and within a node cancellation comes before the
  // deadline.
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->cancelled && n->cancelled->load()) return ErrCanceled;
    if (n->deadline && std::chrono::steady_clock::now() >= *n->deadline) return ErrDeadlineExceeded;
  }
  return Error();
}

}  // namespace korvatine::http
