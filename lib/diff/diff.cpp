#include "lib/diff/diff.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace korvatine::diff {

namespace {

using Index = std::ptrdiff_t;

// Lines are compared as small integers: equal lines get the same number.
struct Interned {
  std::vector<int> oldIds, newIds;
  int distinct = 0;
};

Interned intern(const std::vector<std::string_view>& oldLines, const std::vector<std::string_view>& newLines) {
  Interned out;
  std::unordered_map<std::string_view, int> ids;
  ids.reserve(oldLines.size() + newLines.size());
  auto idOf = [&](std::string_view line) {
    auto [it, added] = ids.try_emplace(line, static_cast<int>(ids.size()));
    return it->second;
  };
  out.oldIds.reserve(oldLines.size());
  for (auto line : oldLines) out.oldIds.push_back(idOf(line));
  out.newIds.reserve(newLines.size());
  for (auto line : newLines) out.newIds.push_back(idOf(line));
  out.distinct = static_cast<int>(ids.size());
  return out;
}

// Myers' linear-space search: find a point on an optimal path through the
// middle of the edit graph, split there, and repeat on both halves.
class Myers {
 public:
  Myers(const std::vector<int>& a, const std::vector<int>& b, std::vector<char>& deleted, std::vector<char>& inserted)
      : a_(a), b_(b), deleted_(deleted), inserted_(inserted) {
    const Index n = static_cast<Index>(a.size()), m = static_cast<Index>(b.size());
    // Diagonals k = x - y run from -m to n, with one sentinel slot on each side.
    forward_.assign(static_cast<size_t>(n + m + 3), 0);
    backward_.assign(static_cast<size_t>(n + m + 3), 0);
    offset_ = m + 1;
    // Past this many rounds the search settles for the furthest point found,
    // which bounds the time on huge inputs with few common lines.
    costLimit_ = std::max<Index>(4096, static_cast<Index>(2 * std::sqrt(static_cast<double>(n + m))));
  }

  void run() {
    struct Range {
      Index xoff, xlim, yoff, ylim;
    };
    std::vector<Range> pending{{0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())}};
    while (!pending.empty()) {
      auto [xoff, xlim, yoff, ylim] = pending.back();
      pending.pop_back();
      while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) ++xoff, ++yoff;
      while (xoff < xlim && yoff < ylim && a_[xlim - 1] == b_[ylim - 1]) --xlim, --ylim;
      if (xoff == xlim || yoff == ylim) {
        for (Index x = xoff; x < xlim; ++x) deleted_[x] = 1;
        for (Index y = yoff; y < ylim; ++y) inserted_[y] = 1;
        continue;
      }
      auto [xmid, ymid] = middle(xoff, xlim, yoff, ylim);
      if ((xmid == xoff && ymid == yoff) || (xmid == xlim && ymid == ylim)) {
        // A split that makes no progress: give the range up as one change
        // rather than loop.
        for (Index x = xoff; x < xlim; ++x) deleted_[x] = 1;
        for (Index y = yoff; y < ylim; ++y) inserted_[y] = 1;
        continue;
      }
      pending.push_back({xmid, xlim, ymid, ylim});
      pending.push_back({xoff, xmid, yoff, ymid});
    }
  }

 private:
  static constexpr Index kNoForward = -1;
  static constexpr Index kNoBackward = PTRDIFF_MAX;

  Index& fd(Index k) { return forward_[static_cast<size_t>(k + offset_)]; }
  Index& bd(Index k) { return backward_[static_cast<size_t>(k + offset_)]; }

  // The range has a difference at both ends (the caller trimmed equal
  // prefix and suffix), so the search runs at least one round.
  std::pair<Index, Index> middle(Index xoff, Index xlim, Index yoff, Index ylim) {
    const Index dmin = xoff - ylim, dmax = xlim - yoff;
    const Index fmid = xoff - yoff, bmid = xlim - ylim;
    const bool odd = ((fmid - bmid) & 1) != 0;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    fd(fmid) = xoff;
    bd(bmid) = xlim;
    for (Index cost = 1;; ++cost) {
      // Forward: one more edit from the top-left corner on every diagonal.
      if (fmin > dmin) fd(--fmin - 1) = kNoForward; else ++fmin;
      if (fmax < dmax) fd(++fmax + 1) = kNoForward; else --fmax;
      for (Index d = fmax; d >= fmin; d -= 2) {
        const Index fromLeft = fd(d - 1), fromAbove = fd(d + 1);
        // A step right (a deletion) from diagonal d-1, or down (an insertion)
        // from d+1; the further one wins, a deletion on a tie.
        const bool rightOk = fromLeft != kNoForward && fromLeft + 1 <= xlim;
        const bool downOk = fromAbove != kNoForward && fromAbove - d <= ylim;
        Index x;
        if (rightOk && (!downOk || fromLeft >= fromAbove)) {
          x = fromLeft + 1;
        } else if (downOk) {
          x = fromAbove;
        } else {
          fd(d) = kNoForward;
          continue;
        }
        Index y = x - d;
        while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y;
        fd(d) = x;
        if (odd && bmin <= d && d <= bmax && bd(d) <= x) return {x, y};
      }
      // Backward: one more edit from the bottom-right corner.
      if (bmin > dmin) bd(--bmin - 1) = kNoBackward; else ++bmin;
      if (bmax < dmax) bd(++bmax + 1) = kNoBackward; else --bmax;
      for (Index d = bmax; d >= bmin; d -= 2) {
        const Index fromBelow = bd(d - 1), fromRight = bd(d + 1);
        const bool upOk = fromBelow != kNoBackward && fromBelow - d >= yoff;
        const bool leftOk = fromRight != kNoBackward && fromRight - 1 >= xoff;
        Index x;
        if (upOk && (!leftOk || fromBelow < fromRight)) {
          x = fromBelow;
        } else if (leftOk) {
          x = fromRight - 1;
        } else {
          bd(d) = kNoBackward;
          continue;
        }
        Index y = x - d;
        while (x > xoff && y > yoff && a_[x - 1] == b_[y - 1]) --x, --y;
        bd(d) = x;
        if (!odd && fmin <= d && d <= fmax && fd(d) != kNoForward && x <= fd(d)) return {x, y};
      }
      if (cost >= costLimit_) return furthest(xoff, xlim, yoff, ylim, fmin, fmax, bmin, bmax);
    }
  }

  // The point, forward or backward, that got furthest from its corner.
  std::pair<Index, Index> furthest(Index xoff, Index xlim, Index yoff, Index ylim, Index fmin, Index fmax, Index bmin,
                                   Index bmax) {
    Index fBest = -1, fx = xoff;
    for (Index d = fmax; d >= fmin; d -= 2) {
      Index x = fd(d);
      if (x == kNoForward) continue;
      if (x + (x - d) > fBest) fBest = x + (x - d), fx = x;
    }
    Index bBest = PTRDIFF_MAX, bx = xlim;
    for (Index d = bmax; d >= bmin; d -= 2) {
      Index x = bd(d);
      if (x == kNoBackward) continue;
      if (x + (x - d) < bBest) bBest = x + (x - d), bx = x;
    }
    if (fBest >= 0 && (bBest == PTRDIFF_MAX || fBest - (xoff + yoff) >= (xlim + ylim) - bBest)) {
      return {fx, fBest - fx};
    }
    return {bx, bBest - bx};
  }

  const std::vector<int>& a_;
  const std::vector<int>& b_;
  std::vector<char>& deleted_;
  std::vector<char>& inserted_;
  std::vector<Index> forward_, backward_;
  Index offset_ = 0;
  Index costLimit_ = 0;
};

// Lines that occur nowhere on the other side can never match: they are
// changes, and leaving them out of the search shrinks it (to nothing for
// texts without a common line).
void markChanges(const Interned& in, std::vector<char>& deleted, std::vector<char>& inserted) {
  std::vector<int> inOld(static_cast<size_t>(in.distinct), 0), inNew(static_cast<size_t>(in.distinct), 0);
  for (int id : in.oldIds) inOld[static_cast<size_t>(id)] = 1;
  for (int id : in.newIds) inNew[static_cast<size_t>(id)] = 1;

  std::vector<int> a, b;
  std::vector<size_t> aPos, bPos;
  for (size_t i = 0; i < in.oldIds.size(); ++i) {
    if (inNew[static_cast<size_t>(in.oldIds[i])]) {
      a.push_back(in.oldIds[i]);
      aPos.push_back(i);
    } else {
      deleted[i] = 1;
    }
  }
  for (size_t j = 0; j < in.newIds.size(); ++j) {
    if (inOld[static_cast<size_t>(in.newIds[j])]) {
      b.push_back(in.newIds[j]);
      bPos.push_back(j);
    } else {
      inserted[j] = 1;
    }
  }

  std::vector<char> aDeleted(a.size(), 0), bInserted(b.size(), 0);
  Myers(a, b, aDeleted, bInserted).run();
  for (size_t i = 0; i < a.size(); ++i)
    if (aDeleted[i]) deleted[aPos[i]] = 1;
  for (size_t j = 0; j < b.size(); ++j)
    if (bInserted[j]) inserted[bPos[j]] = 1;
}

// Slides each run of changed lines of one side over equal lines: first as far
// up as it goes, then as far down, merging with runs it meets; it ends at the
// lowest place, or at the lowest place where it sits next to a change on the
// other side. This picks the same script among equal ones as GNU diff.
void slideRuns(const std::vector<int>& ids, std::vector<char>& changed, const std::vector<char>& otherChanged) {
  const size_t n = ids.size();
  // changesBefore[u]: changed lines of the other side just before its u-th
  // unchanged line (or, for the last entry, after its last one).
  std::vector<size_t> changesBefore{0};
  for (char c : otherChanged) {
    if (c) ++changesBefore.back();
    else changesBefore.push_back(0);
  }

  size_t i = 0, unchangedBefore = 0;
  while (true) {
    while (i < n && !changed[i]) ++i, ++unchangedBefore;
    if (i == n) break;
    size_t start = i, end = i;
    while (end < n && changed[end]) ++end;
    size_t u = unchangedBefore;  // unchanged lines before the run
    constexpr size_t kNone = SIZE_MAX;
    size_t alignedEnd;
    size_t length;
    do {
      length = end - start;
      while (start > 0 && ids[start - 1] == ids[end - 1]) {
        changed[--start] = 1;
        changed[--end] = 0;
        --u;
        while (start > 0 && changed[start - 1]) --start;
      }
      alignedEnd = changesBefore[u] > 0 ? end : kNone;
      while (end < n && ids[start] == ids[end]) {
        changed[start++] = 0;
        changed[end++] = 1;
        ++u;
        while (end < n && changed[end]) ++end;
        if (changesBefore[u] > 0) alignedEnd = end;
      }
    } while (end - start != length);
    if (alignedEnd != kNone) {
      while (end > alignedEnd) {
        changed[--start] = 1;
        changed[--end] = 0;
        --u;
      }
    }
    i = end;
    unchangedBefore = u;
  }
}

void appendRange(std::string& out, size_t begin, size_t count) {
  // An empty range names the line before it, as `patch` expects.
  if (count == 0) {
    out += std::to_string(begin) + ",0";
  } else if (count == 1) {
    out += std::to_string(begin + 1);
  } else {
    out += std::to_string(begin + 1) + "," + std::to_string(count);
  }
}

void appendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  if (!line.empty() && line.back() == '\n') {
    out += line;
  } else {
    out += line;
    out += '\n';
    out += kNoNewlineMarker;
    out += '\n';
  }
}

}  // namespace

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::vector<Change> Compare(const std::vector<std::string_view>& oldLines, const std::vector<std::string_view>& newLines) {
  Interned in = intern(oldLines, newLines);
  std::vector<char> deleted(oldLines.size(), 0), inserted(newLines.size(), 0);
  markChanges(in, deleted, inserted);
  slideRuns(in.oldIds, deleted, inserted);
  slideRuns(in.newIds, inserted, deleted);

  std::vector<Change> changes;
  size_t i = 0, j = 0;
  const size_t n = oldLines.size(), m = newLines.size();
  while (i < n || j < m) {
    if ((i < n && deleted[i]) || (j < m && inserted[j])) {
      Change c;
      c.oldBegin = i;
      while (i < n && deleted[i]) ++i;
      c.oldEnd = i;
      c.newBegin = j;
      while (j < m && inserted[j]) ++j;
      c.newEnd = j;
      changes.push_back(c);
    } else {
      ++i, ++j;
    }
  }
  return changes;
}

std::string Diff(std::string_view fromName, std::string_view toName, std::string_view oldText,
                 std::string_view newText) {
  if (oldText == newText) return "";
  const auto oldLines = SplitLines(oldText), newLines = SplitLines(newText);
  const auto changes = Compare(oldLines, newLines);
  const size_t context = kContextLines;

  std::string out;
  out += "--- ";
  out += fromName;
  out += "\n+++ ";
  out += toName;
  out += "\n";

  for (size_t first = 0; first < changes.size();) {
    // Changes whose unchanged gap is at most twice the context share a hunk.
    size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].oldBegin - changes[last].oldEnd <= 2 * context) ++last;
    const Change& head = changes[first];
    const Change& tail = changes[last];
    const size_t before = std::min(context, head.oldBegin);
    const size_t after = std::min(context, oldLines.size() - tail.oldEnd);
    const size_t oldBegin = head.oldBegin - before, newBegin = head.newBegin - before;
    const size_t oldEnd = tail.oldEnd + after, newEnd = tail.newEnd + after;

    out += "@@ -";
    appendRange(out, oldBegin, oldEnd - oldBegin);
    out += " +";
    appendRange(out, newBegin, newEnd - newBegin);
    out += " @@\n";

    size_t at = oldBegin;
    for (size_t k = first; k <= last; ++k) {
      const Change& c = changes[k];
      for (; at < c.oldBegin; ++at) appendLine(out, ' ', oldLines[at]);
      for (size_t x = c.oldBegin; x < c.oldEnd; ++x) appendLine(out, '-', oldLines[x]);
      for (size_t y = c.newBegin; y < c.newEnd; ++y) appendLine(out, '+', newLines[y]);
      at = c.oldEnd;
    }
    for (; at < oldEnd; ++at) appendLine(out, ' ', oldLines[at]);
    first = last + 1;
  }
  return out;
}

}  // namespace korvatine::diff
