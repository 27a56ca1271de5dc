#pragma once
// The table of kinds of a pipeline part (resources, SCMs, actions): the
// built-in rows, installed at start by the kind tables above core, plus rows
// registered while the program runs, the latest registration of a kind
// winning until it is undone.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvatine::core::pipeline {

template <class Row>
class KindTable {
 public:
  /// The built-in rows with the registered ones laid over them.
  std::map<std::string, Row> All(const std::map<std::string, Row>& builtins) {
    std::map<std::string, Row> out = builtins;
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [kind, rows] : extra_)
      if (!rows.empty()) out[kind] = rows.back().second;
    return out;
  }

  /// The row of `kind` as All would give it, without copying the table.
  std::optional<Row> Find(const std::map<std::string, Row>& builtins, const std::string& kind) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (auto it = extra_.find(kind); it != extra_.end() && !it->second.empty()) return it->second.back().second;
    }
    if (auto it = builtins.find(kind); it != builtins.end()) return it->second;
    return std::nullopt;
  }

  /// Sets the built-in rows (pkg/kinds does, once, at start).
  void Install(std::map<std::string, Row> builtins) {
    std::lock_guard<std::mutex> lock(mu_);
    builtins_ = std::make_shared<const std::map<std::string, Row>>(std::move(builtins));
  }
  /// All over the installed built-in rows.
  std::map<std::string, Row> All() { return All(*installed()); }
  /// Find over the installed built-in rows.
  std::optional<Row> Find(const std::string& kind) { return Find(*installed(), kind); }

  /// Adds a row for `kind`; the function returned takes it out again (once).
  /// The table must outlive that function (kindTable's does).
  std::function<void()> Register(const std::string& kind, Row row) {
    std::lock_guard<std::mutex> lock(mu_);
    int id = ++next_;
    extra_[kind].emplace_back(id, std::move(row));
    auto once = std::make_shared<std::once_flag>();
    return [this, kind, id, once] {
      std::call_once(*once, [&] {
        std::lock_guard<std::mutex> l(mu_);
        std::erase_if(extra_[kind], [id](const auto& p) { return p.first == id; });
      });
    };
  }

 private:
  std::shared_ptr<const std::map<std::string, Row>> installed() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!builtins_) builtins_ = std::make_shared<const std::map<std::string, Row>>();
    return builtins_;
  }

  std::mutex mu_;
  std::shared_ptr<const std::map<std::string, Row>> builtins_;
  std::map<std::string, std::vector<std::pair<int, Row>>> extra_;
  int next_ = 0;
};

/// The one table of rows of type `Row` in the program.
template <class Row>
KindTable<Row>& kindTable() {
  static KindTable<Row> t;
  return t;
}

}  // namespace korvatine::core::pipeline
