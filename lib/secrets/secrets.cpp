/*
 * Keeps a process-wide, two-way table between secret values and random handles. Register fills
 * both maps under the exclusive lock; Resolve and Mask read them under the shared lock. Entries
 * are never removed, so a handle stays valid until the process ends.
 */
#include "lib/secrets/secrets.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include "lib/format/format.hpp"

namespace korvatine::secrets {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::string, std::less<>> byHandle;
  std::map<std::string, std::string, std::less<>> byValue;
  // Every log line asks; most processes never register anything.
  std::atomic<bool> any{false};
};

Registry& registry() {
  static Registry r;
  return r;
}

std::string newHandle() {
  std::random_device rd;
  std::string h(kHandlePrefix);
  // Four 32-bit draws, zero-padded to eight hex digits each, give 32 digits.
  for (int i = 0; i < 4; ++i) h += format("%08x", static_cast<unsigned>(rd()));
  return h;
}

}  // namespace

std::string Register(std::string_view value) {
  if (value.empty()) return "";
  auto& r = registry();
  std::unique_lock lock(r.mu);
  if (auto it = r.byValue.find(value); it != r.byValue.end()) return it->second;
  std::string handle = newHandle();
  while (r.byHandle.count(handle)) handle = newHandle();
  r.byHandle.emplace(handle, std::string(value));
  r.byValue.emplace(std::string(value), handle);
  // Short values leave the flag alone, so they do not cost Mask its early return.
  if (value.size() >= kMinimumMaskedLength) r.any = true;
  return handle;
}

std::optional<std::string> Resolve(std::string_view handle) {
  if (!handle.starts_with(kHandlePrefix)) return std::nullopt;
  auto& r = registry();
  std::shared_lock lock(r.mu);
  if (auto it = r.byHandle.find(handle); it != r.byHandle.end()) return it->second;
  return std::nullopt;
}

std::string Mask(std::string_view text) {
  auto& r = registry();
  // Returns without touching the lock while nothing maskable is registered.
  if (!r.any) return std::string(text);
  std::string out(text);
  std::shared_lock lock(r.mu);
  // Longest first, so that a value holding another is masked whole.
  std::vector<const std::string*> values;
  // The pointers refer to keys inside the map, so the shared lock must be held until the replacing
  // is done.
  for (const auto& [value, handle] : r.byValue)
    if (value.size() >= kMinimumMaskedLength) values.push_back(&value);
  std::sort(values.begin(), values.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const std::string* v : values) {
    // The search resumes behind the four asterisks just written.
    for (size_t at = out.find(*v); at != std::string::npos; at = out.find(*v, at + 4)) out.replace(at, v->size(), "****");
  }
  return out;
}

}  // namespace korvatine::secrets
