/*
 * Checks that an edited YAML text differs from the old one by the recorded changes and nothing
 * else. Changes maps nodes of the old tree to what should have happened to them. Verify pairs old
 * and new documents by position and lets a Comparer walk each pair: a node without a change must
 * match its counterpart, and a node with one must show exactly that change, while its untouched
 * children go back on the list to be compared.
 */
#include "lib/yamlpath/verify.hpp"

#include "lib/format/format.hpp"

namespace korvatine::yamlpath {

namespace {

bool isPlain(const yaml::Node& n) { return n.isScalar() && n.style == yaml::Style::Plain; }

// A plain scalar without a tag that reads as something else than its text
// (a number, a boolean, null, a merge key): quoting it would change it.
bool typed(const yaml::Node& n) {
  return isPlain(n) && n.tag.empty() && (n.value == "<<" || !yaml::ResolvePlainScalar(n.value).is_string());
}

// The new subtree that AddToMapping writes for `v`.
bool holdsNew(const yaml::Node& n, const NewValue& v, size_t from) {
  const yaml::Node* at = &n;
  for (size_t i = from; i < v.keys.size(); ++i) {
    if (!at->isMapping() || at->pairs.size() != 1 || !at->pairs[0].key.isScalar() || at->pairs[0].key.value != v.keys[i])
      return false;
    at = &at->pairs[0].value;
  }
  if (v.inSequence) {
    if (!at->isSequence() || at->items.size() != 1) return false;
    at = &at->items[0];
  }
  return at->isScalar() && at->value == v.scalar;
}

// The same text, or plain spellings of one value ("" and "null", "~").
bool sameScalar(const yaml::Node& a, const yaml::Node& b) {
  if (typed(a) || typed(b)) {
    // One side is typed and the other is plain text, as with 80 against a quoted "80": the value
    // would have changed its type.
    if (!typed(a) || !typed(b)) return false;
    return a.value == b.value || (a.value != "<<" && b.value != "<<" &&
                                  yaml::ResolvePlainScalar(a.value).dump() == yaml::ResolvePlainScalar(b.value).dump());
  }
  return a.value == b.value;
}

class Comparer {
 public:
  // Keeps a reference to the recorded changes and not a copy, so they must outlive the Comparer.
  explicit Comparer(const Changes& changes) : changes_(changes.all()) {}

  // Walks both trees side by side with a stack of its own.
  bool same(const yaml::Node& a0, const yaml::Node& b0) {
    // The order of the pairs does not matter, since one mismatch fails the whole comparison, and a
    // deeply nested document does not deepen the call stack.
    std::vector<std::pair<const yaml::Node*, const yaml::Node*>> todo{{&a0, &b0}};
    while (!todo.empty()) {
      auto [a, b] = todo.back();
      todo.pop_back();
      // Changes are found by node address, so they must have been recorded against the very tree
      // passed as the old one. The lookup comes before the kind check because a replacement may
      // turn an alias into a scalar.
      auto c = changes_.find(a);
      if (c != changes_.end()) {
        if (!changed(*a, *b, c->second, todo)) return false;
        continue;
      }
      if (a->kind != b->kind || a->tag != b->tag || a->anchor != b->anchor) return false;
      // Two summaries are compared by digest in place of their children; a summary against a full
      // node counts as a difference.
      if (a->summary || b->summary) {
        if (!a->summary || !b->summary || a->digest != b->digest) return false;
        continue;
      }
      switch (a->kind) {
        case yaml::NodeKind::Alias:
          if (a->value != b->value) return false;
          break;
        case yaml::NodeKind::Scalar:
          if (!sameScalar(*a, *b)) return false;
          break;
        case yaml::NodeKind::Sequence:
          if (a->items.size() != b->items.size()) return false;
          for (size_t i = 0; i < a->items.size(); ++i) todo.emplace_back(&a->items[i], &b->items[i]);
          break;
        case yaml::NodeKind::Mapping:
          if (a->pairs.size() != b->pairs.size()) return false;
          // Pairs are matched by position, so reordered keys count as a change.
          for (size_t i = 0; i < a->pairs.size(); ++i) {
            todo.emplace_back(&a->pairs[i].key, &b->pairs[i].key);
            todo.emplace_back(&a->pairs[i].value, &b->pairs[i].value);
          }
          break;
      }
    }
    return true;
  }

 private:
  bool changed(const yaml::Node& a, const yaml::Node& b, const Changes::Change& c,
               std::vector<std::pair<const yaml::Node*, const yaml::Node*>>& todo) {
    switch (c.kind) {
      case Changes::Change::Kind::Replace:
        // The anchor stays: aliases elsewhere may stand for it.
        return b.isScalar() && b.value == c.value && (a.kind == yaml::NodeKind::Alias || b.anchor == a.anchor);
      // The new item must be the last one: "[1, 2]" with 3 appended has to become "[1, 2, 3]",
      // with the first two compared as usual.
      case Changes::Change::Kind::Append: {
        if (!a.isSequence() || !b.isSequence() || b.items.size() != a.items.size() + 1) return false;
        if (a.tag != b.tag || a.anchor != b.anchor) return false;
        const yaml::Node& last = b.items.back();
        if (!last.isScalar() || last.value != c.value) return false;
        for (size_t i = 0; i < a.items.size(); ++i) todo.emplace_back(&a.items[i], &b.items[i]);
        return true;
      }
      case Changes::Change::Kind::Add: {
        if (!a.isMapping()) return holdsNew(b, c.add, 0);  // the document's new content
        if (!b.isMapping() || a.tag != b.tag || a.anchor != b.anchor) return false;
        // Needs at least one key, as front() on an empty list is undefined.
        const std::string& first = c.add.keys.front();
        // The position of the pair that already has the first key, or the number of pairs when
        // there is none. If the key occurs twice, the last one counts.
        size_t holder = a.pairs.size();
        for (size_t i = 0; i < a.pairs.size(); ++i)
          if (a.pairs[i].key.isScalar() && a.pairs[i].key.value == first) holder = i;
        // With two pairs, a new key must give three; filling an existing key keeps two.
        size_t want = a.pairs.size() + (holder == a.pairs.size() ? 1 : 0);
        if (b.pairs.size() != want) return false;
        for (size_t i = 0; i < a.pairs.size(); ++i) {
          todo.emplace_back(&a.pairs[i].key, &b.pairs[i].key);
          if (i == holder) {
            // The value under an existing key must now be the added content and nothing more; its
            // old value is not compared.
            if (!holdsNew(b.pairs[i].value, c.add, 1)) return false;
          } else {
            todo.emplace_back(&a.pairs[i].value, &b.pairs[i].value);
          }
        }
        if (holder == a.pairs.size()) {
          const yaml::Pair& added = b.pairs.back();
          if (!added.key.isScalar() || added.key.value != first || !holdsNew(added.value, c.add, 1)) return false;
        }
        return true;
      }
    }
    return false;
  }

  const std::map<const yaml::Node*, Changes::Change>& changes_;
};

}  // namespace

// A node holds one change at a time: recording another for the same node, of whatever kind,
// replaces the first.
void Changes::Replace(const yaml::Node* node, std::string value) {
  changes_[node] = Change{Change::Kind::Replace, std::move(value), {}};
}

void Changes::Append(const yaml::Node* sequence, std::string value) {
  changes_[sequence] = Change{Change::Kind::Append, std::move(value), {}};
}

// Without a mapping to add to, the change is recorded on the root, whose content the new subtree
// then becomes unless it is a mapping already.
void Changes::Add(const yaml::Node* mapping, const yaml::Node* root, NewValue value) {
  changes_[mapping != nullptr ? mapping : root] = Change{Change::Kind::Add, {}, std::move(value)};
}

// Compares the document counts first, so the loop can index both lists together. The document
// number in the message counts from 0.
Status Verify(const std::vector<yaml::Document>& before, const std::vector<yaml::Document>& after,
              const Changes& changes) {
  if (before.size() != after.size())
    return fail(format("the new text holds %d document(s) instead of %d", after.size(), before.size()));
  Comparer c(changes);
  for (size_t i = 0; i < before.size(); ++i)
    if (!c.same(before[i].root, after[i].root))
      return fail(format("document %d of the new text holds more changes than intended", i));
  return {};
}

}  // namespace korvatine::yamlpath
