/*
 * Keeps a process-wide map from search kind to searcher behind one mutex. Installing replaces the
 * whole map, registering overlays one row and hands back an undo, and a lookup returns a copy, so
 * no lock is held while a searcher runs.
 */
#include "pkg/core/engine/search.hpp"

#include <mutex>
#include <optional>

namespace korvatine::core::engine {

namespace {

std::mutex searchMu;

// The caller must hold searchMu for as long as it uses the returned reference.
std::map<std::string, SearchKind>& registered() {
  static std::map<std::string, SearchKind> rows;
  return rows;
}

}  // namespace

const std::vector<std::string>& SearchKindNames() {
  static const std::vector<std::string> names{"azuredevopssearch", "githubsearch", "gitlabsearch"};
  return names;
}

std::optional<SearchKind> FindSearchKind(const std::string& kind) {
  std::lock_guard lock(searchMu);
  auto it = registered().find(kind);
  if (it == registered().end()) return std::nullopt;
  return it->second;
}

void InstallSearchKinds(std::map<std::string, SearchKind> rows) {
  std::lock_guard lock(searchMu);
  registered() = std::move(rows);
}

std::function<void()> RegisterSearchKind(const std::string& kind, SearchKind row) {
  std::lock_guard lock(searchMu);
  auto& rows = registered();
  std::optional<SearchKind> previous;
  if (auto it = rows.find(kind); it != rows.end()) previous = it->second;
  rows[kind] = std::move(row);
  // Nested registrations of one kind must be undone newest first, as each undo puts back the row
  // it saw.
  return [kind, previous] {
    std::lock_guard lock(searchMu);
    if (previous) registered()[kind] = *previous;
    else registered().erase(kind);
  };
}

}  // namespace korvatine::core::engine
