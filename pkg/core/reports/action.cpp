#include "pkg/core/reports/action.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "lib/xml/xml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/ci/ci.hpp"

namespace korvatine::core::reports {

namespace {

// A version title read leniently: optional "v", missing minor or patch as 0,
// pre-release and build parts allowed (build parts play no role in order).
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
};

bool isIdentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parseNumber(std::string_view s, size_t& pos, uint64_t& out) {
  size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') pos++;
  if (pos == start) return false;
  auto [p, ec] = std::from_chars(s.data() + start, s.data() + pos, out);
  return ec == std::errc() && p == s.data() + pos;
}

// Dot-separated identifiers of [0-9A-Za-z-]; returns them joined as written.
bool parseIdentifiers(std::string_view s, size_t& pos, std::string_view& out) {
  size_t start = pos;
  while (true) {
    size_t idStart = pos;
    while (pos < s.size() && isIdentChar(s[pos])) pos++;
    if (pos == idStart) return false;
    if (pos < s.size() && s[pos] == '.') {
      pos++;
      continue;
    }
    break;
  }
  out = s.substr(start, pos - start);
  return true;
}

std::optional<Version> parseVersion(std::string_view s) {
  Version v;
  size_t pos = 0;
  if (pos < s.size() && s[pos] == 'v') pos++;
  if (!parseNumber(s, pos, v.major)) return std::nullopt;
  for (uint64_t* part : {&v.minor, &v.patch}) {
    if (pos < s.size() && s[pos] == '.') {
      pos++;
      if (!parseNumber(s, pos, *part)) return std::nullopt;
    }
  }
  if (pos < s.size() && s[pos] == '-') {
    pos++;
    std::string_view pre;
    if (!parseIdentifiers(s, pos, pre)) return std::nullopt;
    // A numeric pre-release identifier may not have leading zeros.
    size_t i = 0;
    while (i <= pre.size()) {
      size_t j = pre.find('.', i);
      if (j == std::string_view::npos) j = pre.size();
      std::string_view id = pre.substr(i, j - i);
      uint64_t ignored;
      if (allDigits(id) && std::from_chars(id.data(), id.data() + id.size(), ignored).ec == std::errc() &&
          id.size() > 1 && id[0] == '0') {
        return std::nullopt;
      }
      i = j + 1;
    }
    v.pre = std::string(pre);
  }
  if (pos < s.size() && s[pos] == '+') {
    pos++;
    std::string_view build;
    if (!parseIdentifiers(s, pos, build)) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return v;
}

int comparePrePart(std::string_view s, std::string_view o) {
  if (s == o) return 0;
  if (s.empty()) return -1;
  if (o.empty()) return 1;
  uint64_t si = 0, oi = 0;
  bool sNum = allDigits(s) && std::from_chars(s.data(), s.data() + s.size(), si).ec == std::errc();
  bool oNum = allDigits(o) && std::from_chars(o.data(), o.data() + o.size(), oi).ec == std::errc();
  if (!sNum && !oNum) return s > o ? 1 : -1;
  if (!sNum) return 1;  // alphanumeric identifiers rank above numeric ones
  if (!oNum) return -1;
  if (si == oi) return 0;
  return si > oi ? 1 : -1;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (true) {
    size_t j = s.find('.', i);
    if (j == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
}

int compareVersions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) return x > y ? 1 : -1;
  }
  if (a.pre.empty() && b.pre.empty()) return 0;
  if (a.pre.empty()) return 1;  // a release ranks above its pre-releases
  if (b.pre.empty()) return -1;
  auto sa = splitDots(a.pre), sb = splitDots(b.pre);
  size_t n = std::max(sa.size(), sb.size());
  for (size_t i = 0; i < n; i++) {
    int d = comparePrePart(i < sa.size() ? sa[i] : std::string_view(), i < sb.size() ? sb[i] : std::string_view());
    if (d != 0) return d;
  }
  return 0;
}

// Changelogs: higher version first; byte order as soon as either title is no version.
bool changelogLess(const ActionTargetChangelog& a, const ActionTargetChangelog& b) {
  auto va = parseVersion(a.Title);
  auto vb = parseVersion(b.Title);
  if (va && vb) return compareVersions(*va, *vb) > 0;
  return a.Title < b.Title;
}

// The stable sort of Go's sort package (insertion sort of blocks of 20, then
// symmetric merges). The changelog order mixes two orderings and is not a
// strict weak order, so the outcome depends on the algorithm; this one keeps
// it the same as in bodies written before.
template <class T, class Less>
class GoStableSorter {
 public:
  GoStableSorter(std::vector<T>& data, Less less) : d_(data), less_(less) {}

  void sort() {
    int n = static_cast<int>(d_.size());
    int blockSize = 20;
    int a = 0, b = blockSize;
    while (b <= n) {
      insertionSort(a, b);
      a = b;
      b += blockSize;
    }
    insertionSort(a, n);
    while (blockSize < n) {
      a = 0;
      b = 2 * blockSize;
      while (b <= n) {
        symMerge(a, a + blockSize, b);
        a = b;
        b += 2 * blockSize;
      }
      if (int m = a + blockSize; m < n) symMerge(a, m, n);
      blockSize *= 2;
    }
  }

 private:
  bool less(int i, int j) { return less_(d_[static_cast<size_t>(i)], d_[static_cast<size_t>(j)]); }
  void swap(int i, int j) { std::swap(d_[static_cast<size_t>(i)], d_[static_cast<size_t>(j)]); }

  void insertionSort(int a, int b) {
    for (int i = a + 1; i < b; i++) {
      for (int j = i; j > a && less(j, j - 1); j--) swap(j, j - 1);
    }
  }

  void swapRange(int a, int b, int n) {
    for (int i = 0; i < n; i++) swap(a + i, b + i);
  }

  void rotate(int a, int m, int b) {
    int i = m - a;
    int j = b - m;
    while (i != j) {
      if (i > j) {
        swapRange(m - i, m, j);
        i -= j;
      } else {
        swapRange(m - i, m + j - i, i);
        j -= i;
      }
    }
    swapRange(m - i, m, i);
  }

  void symMerge(int a, int m, int b) {
    if (m - a == 1) {
      int i = m, j = b;
      while (i < j) {
        int h = static_cast<int>(static_cast<unsigned>(i + j) >> 1);
        if (less(h, a)) {
          i = h + 1;
        } else {
          j = h;
        }
      }
      for (int k = a; k < i - 1; k++) swap(k, k + 1);
      return;
    }
    if (b - m == 1) {
      int i = a, j = m;
      while (i < j) {
        int h = static_cast<int>(static_cast<unsigned>(i + j) >> 1);
        if (!less(m, h)) {
          i = h + 1;
        } else {
          j = h;
        }
      }
      for (int k = m; k > i; k--) swap(k, k - 1);
      return;
    }
    int mid = static_cast<int>(static_cast<unsigned>(a + b) >> 1);
    int n = mid + m;
    int start, r;
    if (m > mid) {
      start = n - b;
      r = mid;
    } else {
      start = a;
      r = m;
    }
    int p = n - 1;
    while (start < r) {
      int c = static_cast<int>(static_cast<unsigned>(start + r) >> 1);
      if (!less(p - c, c)) {
        start = c + 1;
      } else {
        r = c;
      }
    }
    int end = n - start;
    if (start < m && m < end) rotate(start, m, end);
    if (a < start && start < mid) symMerge(a, start, mid);
    if (mid < end && end < b) symMerge(mid, end, b);
  }

  std::vector<T>& d_;
  Less less_;
};

template <class T, class Less>
void goStableSort(std::vector<T>& data, Less less) {
  GoStableSorter<T, Less>(data, less).sort();
}

// Replaces every occurrence of `from` in `s` from position `pos` on by `to`.
void replaceAll(std::string& s, std::string_view from, std::string_view to, size_t pos = 0) {
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

void writeTarget(xml::Encoder& e, const ActionTarget& t) {
  e.Start("details", {{"id", t.ID}});
  if (!t.Title.empty()) e.TextElement("summary", t.Title);
  if (!t.Description.empty()) e.TextElement("p", t.Description);
  for (const auto& c : t.Changelogs) {
    e.Start("details");
    if (!c.Title.empty()) e.TextElement("summary", c.Title);
    if (!c.Description.empty()) e.TextElement("pre", c.Description);
    e.End();
  }
  e.End();
}

void writeAction(xml::Encoder& e, const Action& a, std::string_view element) {
  e.Start(element, {{"id", a.ID}});
  if (!a.PipelineTitle.empty()) e.TextElement("h3", a.PipelineTitle);
  if (!a.Description.empty()) e.TextElement("p", a.Description);
  for (const auto& t : a.Targets) writeTarget(e, t);
  if (a.PipelineURL) e.TextElement("a", a.PipelineURL->Name, {{"href", a.PipelineURL->URL}});
  if (!a.Link.empty()) e.TextElement("link", a.Link);
  e.End();
}

// Reading follows the writer's field mapping; unknown elements are ignored and
// an element met twice keeps its last value.
ActionTargetChangelog readChangelog(const xml::Element& el) {
  ActionTargetChangelog c;
  for (const auto& child : el.children) {
    if (child.name == "summary") {
      c.Title = child.text;
    } else if (child.name == "pre") {
      c.Description = child.text;
    }
  }
  return c;
}

ActionTarget readTarget(const xml::Element& el) {
  ActionTarget t;
  if (const auto* id = el.attr("id")) t.ID = *id;
  for (const auto& child : el.children) {
    if (child.name == "summary") {
      t.Title = child.text;
    } else if (child.name == "p") {
      t.Description = child.text;
    } else if (child.name == "details") {
      t.Changelogs.push_back(readChangelog(child));
    }
  }
  return t;
}

Action readAction(const xml::Element& el) {
  Action a;
  if (const auto* id = el.attr("id")) a.ID = *id;
  for (const auto& child : el.children) {
    if (child.name == "h3") {
      a.PipelineTitle = child.text;
    } else if (child.name == "p") {
      a.Description = child.text;
    } else if (child.name == "details") {
      a.Targets.push_back(readTarget(child));
    } else if (child.name == "a") {
      if (!a.PipelineURL) a.PipelineURL.emplace();
      if (const auto* href = child.attr("href")) a.PipelineURL->URL = *href;
      a.PipelineURL->Name = child.text;
    } else if (child.name == "link") {
      a.Link = child.text;
    }
  }
  return a;
}

// The merge shared by the three levels: the longer list is the base (the
// receiver's only when strictly longer), the other is walked in order and each
// element merged into its match in the base or appended. `merge(baseElement,
// walkedElement, walkedIsReceivers)` merges a match.
template <class T, class Key, class MergeFn>
std::vector<T> mergeLists(const std::vector<T>& receiver, const std::vector<T>& other, Key key, MergeFn merge) {
  bool receiverIsBase = receiver.size() > other.size();
  std::vector<T> base = receiverIsBase ? receiver : other;
  const std::vector<T>& walked = receiverIsBase ? other : receiver;
  for (const auto& w : walked) {
    auto found = std::find_if(base.begin(), base.end(), [&](const T& b) { return key(b) == key(w); });
    if (found != base.end()) {
      merge(*found, w, !receiverIsBase);
    } else {
      base.push_back(w);
    }
  }
  return base;
}

void sortByID(std::vector<Action>& actions) {
  std::stable_sort(actions.begin(), actions.end(), [](const Action& a, const Action& b) { return a.ID < b.ID; });
}

}  // namespace

void ActionTarget::Merge(const ActionTarget& other, bool otherIsNewer) {
  Changelogs = mergeLists(
      Changelogs, other.Changelogs, [](const ActionTargetChangelog& c) -> const std::string& { return c.Title; },
      [](ActionTargetChangelog&, const ActionTargetChangelog&, bool) {});
  if (otherIsNewer) {
    Title = other.Title;
    Description = other.Description;
  }
}

void Action::Merge(const Action& other, bool otherIsNewer) {
  Targets = mergeLists(
      Targets, other.Targets, [](const ActionTarget& t) -> const std::string& { return t.ID; },
      [otherIsNewer](ActionTarget& base, const ActionTarget& walked, bool walkedIsReceivers) {
        // Walked targets are the receiver's when the other list is the base:
        // those are newer exactly when `other` is not.
        base.Merge(walked, walkedIsReceivers ? !otherIsNewer : otherIsNewer);
      });
  if (otherIsNewer) {
    PipelineTitle = other.PipelineTitle;
    Description = other.Description;
  }
  sort();
}

void Actions::Merge(const reports::Actions& other) {
  // This list is the newer one: a walked report of ours is the newer side.
  Actions = mergeLists(
      Actions, other.Actions, [](const Action& a) -> const std::string& { return a.ID; },
      [](Action& base, const Action& walked, bool walkedIsReceivers) { base.Merge(walked, walkedIsReceivers); });
}

void Action::sort() {
  std::stable_sort(Targets.begin(), Targets.end(),
                   [](const ActionTarget& a, const ActionTarget& b) { return a.ID < b.ID; });
  for (auto& t : Targets) goStableSort(t.Changelogs, changelogLess);
}

void Action::updateTargetDescriptions() {
  for (auto& t : Targets) {
    size_t first = t.Description.find("\n\t*");
    if (first == std::string::npos) continue;
    t.Description.replace(first, 3, "\n\n*");
    replaceAll(t.Description, "\n\t*", "\n*", first + 3);
  }
}

std::string Action::String() {
  sort();
  xml::Encoder e("", "    ");
  writeAction(e, *this, "Action");
  return e.str();
}

std::string Action::ToActionsString() {
  sort();
  updateTargetDescriptions();
  xml::Encoder e("", "    ");
  e.Start("Actions");
  writeAction(e, *this, "action");
  e.End();
  return e.str();
}

std::string Actions::String() {
  sortByID(Actions);
  xml::Encoder e("", "    ");
  e.Start("Actions");
  for (const auto& a : Actions) writeAction(e, a, "action");
  e.End();
  return e.str();
}

void Action::UpdatePipelineURL() {
  auto engine = plugins::utils::ci::New();
  if (!engine) {
    log::Debugf("No CI pipeline detected (%s)\n", engine.error().message());
    return;
  }
  PipelineURL = reports::PipelineURL{(*engine)->URL(), (*engine)->Name()};
}

Result<reports::Actions> parseActions(std::string_view text) {
  auto root = xml::ParseFirstElement(text);
  if (!root) return fail(root.error());
  reports::Actions out;
  for (const auto& child : root->children) {
    if (child.name != "action") continue;
    out.Actions.push_back(readAction(child));
    out.Actions.back().sort();
  }
  return out;
}

std::string MergeFromString(std::string_view oldReport, std::string_view newReport) {
  if (oldReport.empty() && !newReport.empty()) return std::string(newReport);
  if (newReport.empty() && !oldReport.empty()) return std::string(oldReport);

  auto oldActions = parseActions(oldReport);
  if (!oldActions) {
    log::Errorf("failed parsing old report: %s", oldActions.error().message());
    return std::string(newReport);
  }
  auto newActions = parseActions(newReport);
  if (!newActions) {
    log::Errorf("failed parsing new report: %s", newActions.error().message());
    return std::string(newReport);
  }
  newActions->Merge(*oldActions);
  return newActions->String();
}

}  // namespace korvatine::core::reports
