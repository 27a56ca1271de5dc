/*
 * Writes pipeline reports as an XML body, reads such a body back and merges the reports of two
 * runs. MergeFromString drives the whole path: parseActions builds sorted actions from each text,
 * the newer list's Merge takes in the older one, and String writes the result. Merging runs down
 * three levels, actions, targets and changelogs, through one shared helper, so which side is newer
 * has to be passed along on the way down. Rendering sorts the members themselves, so it changes
 * the object it is called on.
 */
#include "pkg/core/reports/action.hpp"

#include <algorithm>

#include "lib/ci/ci.hpp"
#include "lib/redact/redact.hpp"
#include "lib/semver/semver.hpp"
#include "lib/xml/xml.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::reports {

namespace {

// Changelogs: higher version first; byte order as soon as either title is no version.
bool changelogLess(const ActionTargetChangelog& a, const ActionTargetChangelog& b) {
  // An empty result from Parse means the title is no version. Mixing in byte order can form a
  // cycle: 1.2.0 goes before latest and latest before v1.10.0 by bytes, yet v1.10.0 goes before
  // 1.2.0 as the higher version.
  auto va = semver::Version::Parse(a.Title);
  auto vb = semver::Version::Parse(b.Title);
  if (va && vb) return va->Compare(*vb) > 0;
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

  // Sorts blocks of 20, then merges neighbouring runs of doubling length. With 45 elements the
  // blocks are 0-20, 20-40 and 40-45; the first pass merges the first two, the second merges 0-40
  // with 40-45.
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

  // Exchanges the adjacent runs [a, m) and [m, b) by swapping pieces of equal length until the
  // remainders match in length. Both runs must be non-empty, or the loop never ends. For A B C D E
  // with m = 2 the steps give D E C A B, then C E D A B, then C D E A B.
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

  // Merges the sorted runs [a, m) and [m, b) in place: a binary search finds the piece around m to
  // rotate, then both halves are merged the same way. For 1 3 5 | 2 4 the search ends with start 1
  // and end 4, the rotation gives 1 2 3 5 4, and merging the halves 1 | 2 and 3 5 | 4 completes
  // the order.
  void symMerge(int a, int m, int b) {
    if (m - a == 1) {
      int i = m, j = b;
      while (i < j) {
        int h = static_cast<int>(static_cast<unsigned>(i + j) >> 1);
        // Finds the first element of the right run that is not less than the single left one,
        // which therefore stays in front of its equals.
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
        // Here equals are passed over, so the single right element lands behind them; the two
        // searches together keep the sort stable.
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
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would be found at each position
  // and the loop would not end.
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// The id attribute is written even when empty, while empty titles and texts leave out their
// element. A changelog is a details element without an id, one level below its target.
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
      // Nesting tells the two kinds of details apart: directly under an action it is a target,
      // under a target it is a changelog.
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
      // Created only once, so a second link element without an href replaces the name but keeps
      // the address read before.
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
  // On equal lengths the other list is the base. Unmatched elements go to the end, so the result
  // is not sorted. The search also covers these additions, so a key repeated in the walked list
  // merges into the one appended before.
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

const record::Fields<ActionTargetChangelog>& ActionTargetChangelog::fields() {
  using record::field;
  static const record::Fields<ActionTargetChangelog> f{
      field("Title", &ActionTargetChangelog::Title).json("title").omitEmptyJSON(),
      field("Description", &ActionTargetChangelog::Description).json("description").omitEmptyJSON(),
  };
  return f;
}

const record::Fields<ActionTarget>& ActionTarget::fields() {
  using record::field;
  static const record::Fields<ActionTarget> f{
      field("ID", &ActionTarget::ID),
      field("Title", &ActionTarget::Title),
      field("Description", &ActionTarget::Description),
      field("Changelogs", &ActionTarget::Changelogs),
  };
  return f;
}

const record::Fields<PipelineURL>& PipelineURL::fields() {
  using record::field;
  static const record::Fields<PipelineURL> f{
      field("URL", &PipelineURL::URL),
      field("Name", &PipelineURL::Name),
  };
  return f;
}

const record::Fields<Action>& Action::fields() {
  using record::field;
  // The dash as JSON name keeps DryRun out of JSON; YAML output does not use these names.
  static const record::Fields<Action> f{
      field("ID", &Action::ID).json("id").omitEmptyJSON(),
      field("Title", &Action::Title).json("title").omitEmptyJSON(),
      field("PipelineTitle", &Action::PipelineTitle).json("pipelineTitle").omitEmptyJSON(),
      field("Description", &Action::Description).json("description").omitEmptyJSON(),
      field("Targets", &Action::Targets).json("targets").omitEmptyJSON(),
      field("PipelineURL", &Action::PipelineURL).json("pipelineURL").omitEmptyJSON(),
      field("Link", &Action::Link).json("actionUrl").omitEmptyJSON(),
      field("DryRun", &Action::DryRun).json("-"),
  };
  return f;
}

void ActionTarget::Merge(const ActionTarget& other, bool otherIsNewer) {
  Changelogs = mergeLists(
      Changelogs, other.Changelogs, [](const ActionTargetChangelog& c) -> const std::string& { return c.Title; },
      [](ActionTargetChangelog&, const ActionTargetChangelog&, bool) {});
  // Copied even when empty, so a newer run can clear an old description.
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
  // Unmatched targets were appended at the end, so the order has to be restored here.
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
    // Only the first item gets the blank line; the others follow on single newlines. Both strings
    // are 3 characters long, so first + 3 lies just behind the replaced text: in "changed\n\t*
    // one\n\t* two" first is 7 and the search resumes at 10.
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
  // The body is published: no registered secret nor address credential goes along.
  return redact::Text(e.str());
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
  auto engine = ci::New();
  if (!engine) {
    log::Debugf("No CI pipeline detected (%s)\n", engine.error().message());
    return;
  }
  // Qualified because inside Action the plain name means the member.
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
  // Both shortcuts return the text as it is, neither parsed nor sorted. Two empty texts pass both
  // and then fail in parsing, which logs an error and returns the empty new report.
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
  // Must be called on the new list, because Actions::Merge treats its receiver as the newer side;
  // the other way round the old titles would win.
  newActions->Merge(*oldActions);
  return newActions->String();
}

}  // namespace korvatine::core::reports
