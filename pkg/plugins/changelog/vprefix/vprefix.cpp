/*
 * Tries a search as given, then with prefixed versions, and returns the first answer even when its
 * list is empty.
 */
#include "pkg/plugins/changelog/vprefix/vprefix.hpp"

namespace korvatine::plugins::changelog::vprefix {

namespace {

std::string prefixed(const std::string& v) {
  if (v.empty() || v[0] == 'v') return v;
  return "v" + v;
}

}  // namespace

std::optional<core::result::Changelogs> Search(const std::string& from, const std::string& to, const Fetch& fetch) {
  if (auto first = fetch(from, to)) return first;
  const std::string vFrom = prefixed(from), vTo = prefixed(to);
  // One changed version is enough to retry: "1.0.0" with "v2.0.0" becomes "v1.0.0" with "v2.0.0".
  if (vFrom == from && vTo == to) return std::nullopt;
  return fetch(vFrom, vTo);
}

}  // namespace korvatine::plugins::changelog::vprefix
