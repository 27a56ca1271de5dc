#pragma once
// A tracer for tests that keeps every span it hands out, with all that is
// set on it.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::telemetry::testing {

/// One event added to a recording span.
struct Event {
  std::string name;
  Attributes attributes;
};

/// A span that keeps its attributes, errors, events, status and end.
struct RecordingSpan : Span {
  std::string name;
  std::shared_ptr<Span> parent;
  Attributes attributes;
  std::vector<std::string> errors;
  std::vector<Event> events;
  std::string status;
  bool ended = false;

  void setAttribute(const std::string& key, const Value& value) override {
    std::lock_guard lock(mu);
    attributes.emplace_back(key, value);
  }
  void addEvent(const std::string& event, const Attributes& eventAttributes) override {
    std::lock_guard lock(mu);
    events.push_back({event, eventAttributes});
  }
  void recordError(const std::string& text) override {
    std::lock_guard lock(mu);
    errors.push_back(text);
  }
  void setStatusError(const std::string& description) override {
    std::lock_guard lock(mu);
    status = description;
  }
  void End() override {
    std::lock_guard lock(mu);
    ended = true;
  }

  /// The attribute keys in the order they were set.
  std::vector<std::string> keys() const {
    std::lock_guard lock(mu);
    std::vector<std::string> k;
    for (const auto& [key, v] : attributes) k.push_back(key);
    return k;
  }
  /// The first value set for `key`, or null.
  const Value* attribute(const std::string& key) const {
    std::lock_guard lock(mu);
    for (const auto& [k, v] : attributes)
      if (k == key) return &v;
    return nullptr;
  }
  /// The event names in the order they were added.
  std::vector<std::string> eventNames() const {
    std::lock_guard lock(mu);
    std::vector<std::string> n;
    for (const auto& e : events) n.push_back(e.name);
    return n;
  }

 private:
  mutable std::mutex mu;
};

/// Hands out recording spans and keeps them in start order.
struct RecordingTracer : TracerProvider {
  std::vector<std::shared_ptr<RecordingSpan>> spans;

  std::shared_ptr<Span> Start(const std::string& name, const std::shared_ptr<Span>& parent) override {
    auto s = std::make_shared<RecordingSpan>();
    s->name = name;
    s->parent = parent;
    std::lock_guard lock(mu);
    spans.push_back(s);
    return s;
  }
  /// The first span named `name`, or null.
  std::shared_ptr<RecordingSpan> find(const std::string& name) const {
    std::lock_guard lock(mu);
    for (const auto& s : spans)
      if (s->name == name) return s;
    return nullptr;
  }

 protected:
  mutable std::mutex mu;
};

}  // namespace korvatine::core::telemetry::testing
