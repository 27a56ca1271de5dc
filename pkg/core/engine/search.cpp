#include "pkg/core/engine/search.hpp"

#include <mutex>

namespace korvatine::core::engine {

namespace {

std::mutex searchMu;

std::map<std::string, SearchKind>& registered() {
  static std::map<std::string, SearchKind> rows;
  return rows;
}

}  // namespace

const std::vector<std::string>& SearchKindNames() {
  static const std::vector<std::string> names{"azuredevopssearch", "githubsearch", "gitlabsearch"};
  return names;
}

const SearchKind* FindSearchKind(const std::string& kind) {
  std::lock_guard lock(searchMu);
  auto it = registered().find(kind);
  return it == registered().end() ? nullptr : &it->second;
}

std::function<void()> RegisterSearchKind(const std::string& kind, SearchKind row) {
  std::lock_guard lock(searchMu);
  registered()[kind] = std::move(row);
  return [kind] {
    std::lock_guard lock(searchMu);
    registered().erase(kind);
  };
}

}  // namespace korvatine::core::engine
