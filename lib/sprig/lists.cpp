// List and dictionary functions.

#include <algorithm>
#include <cmath>

#include "lib/format/format.hpp"
#include "lib/sprig/internal.hpp"

namespace korvatine::sprig::detail {

namespace {

// The items of a list argument; other kinds fail with `what` ("Cannot push on type %s").
Result<std::vector<Val>> listItems(const Val& v, std::string_view what) {
  // A nil map is let through to the next check, so it's reported by its kind and not as a nil
  // dereference.
  if (v.isNil() && v.kind() != Val::Kind::Map) return fail(nilDereference());
  if (v.kind() != Val::Kind::List) return fail(format(what, v.kindName()));
  std::vector<Val> items;
  items.reserve(v.items().size());
  // The result is a vector of the caller's own, so functions can insert or reverse without
  // reordering the argument. Unboxing here lets later comparisons see the plain values.
  for (const auto& x : v.items()) items.push_back(x.unboxed());
  return items;
}

bool inList(const std::vector<Val>& haystack, const Val& needle) {
  for (const auto& h : haystack) {
    // Equality is deep, so two separate lists with equal items match. The scan is linear, which
    // makes uniq and without quadratic in the worst case.
    if (tmpl::deepEqual(h, needle)) return true;
  }
  return false;
}

// Registers `name` and `mustName`, which behave the same here: a failure
// stops the template either way.
void both(FuncMap& m, const std::string& name, const std::string& mustName, const Function& f) {
  m[name] = f;
  m[mustName] = f;
}

Val deepCopy(const Val& v) {
  switch (v.kind()) {
    case Val::Kind::List: {
      std::vector<Val> items;
      for (const auto& x : v.items()) items.push_back(deepCopy(x));
      // The element type is passed on because a list built without one could differ from its
      // source in type.
      return Val::list(std::move(items), v.type().elem());
    }
    case Val::Kind::Map: {
      // A nil map stays nil and doesn't turn into an empty one.
      if (!v.mapData()) return v;
      std::map<std::string, Val> entries;
      for (const auto& [k, x] : v.mapData()->entries) entries[k] = deepCopy(x);
      // Keeping the element type matters to dig, which accepts only maps whose elements are of
      // kind Any.
      return Val::map(std::move(entries), v.mapData()->elem);
    }
    default: return v;
  }
}

// mergo's deep merge of map[string]interface{} values, in place.
void mergeMaps(tmpl::MapData& dst, const tmpl::MapData& src, bool overwrite) {
  // For each source key there are two stages: nested maps and lists are handled first, then the
  // final test decides whether the source value replaces what the destination held. Kinds are
  // tested on unboxed values, while the boxed form is what gets stored.
  for (const auto& [key, srcBoxed] : src.entries) {
    Val srcElement = srcBoxed.unboxed();
    auto dit = dst.entries.find(key);
    bool dstValid = dit != dst.entries.end();
    Val dstElement = dstValid ? dit->second.unboxed() : Val();
    // A nil value or nil map replaces the destination entry only when overwriting. Otherwise the
    // key is skipped, and if it was absent it stays absent.
    if (srcElement.kind() == Val::Kind::Nil || (srcElement.kind() == Val::Kind::Map && !srcElement.mapData())) {
      if (overwrite) dst.entries[key] = srcBoxed;
      continue;
    }
    if (srcElement.kind() == Val::Kind::Map) {
      if (dstValid && dstElement.kind() == Val::Kind::Map && dstElement.mapData()) {
        // Merging {a: {x: 1}} with {a: {x: 2, y: 3}} gives {a: {x: 1, y: 3}}, or x as 2 with
        // overwrite. The nested result isn't written back to the entry, so this relies on the
        // unboxed value and the stored one sharing the same MapData.
        mergeMaps(*dstElement.mapData(), *srcElement.mapData(), overwrite);
      }
    } else if (srcElement.kind() == Val::Kind::List) {
      // Lists are replaced as a whole and not joined item by item.
      if (!(overwrite || dst.entries.empty())) {
        // The destination keeps its own value (or gets an empty list for now).
        if (!dstValid || dstElement.isNil()) dst.entries[key] = Val::list({}, srcElement.type().elem()).boxed();
      } else {
        dst.entries[key] = srcBoxed;
      }
    }
    // This looks at the value read before the list branch, so an empty list just put in for a
    // missing key still counts as absent and is replaced below. Zero values count as empty too:
    // {a: 0} merged with {a: 5} gives 5 even without overwrite.
    bool dstNonEmpty = dstValid && !empty(dstElement);
    if (dstNonEmpty) {
      // With a non-empty destination the list branch has already settled the outcome, and two maps
      // have already been merged. Going on would replace the merged map with the source's map when
      // overwriting.
      if (srcElement.kind() == Val::Kind::List) continue;
      if (srcElement.kind() == Val::Kind::Map && dstElement.kind() == Val::Kind::Map) continue;
    }
    // With overwrite a zero source value still wins, so an empty string replaces a 1.
    if (overwrite || !dstValid || !dstNonEmpty) dst.entries[key] = srcBoxed;
  }
}

Val mergeInto(Val dst, const std::vector<Dict>& srcs, bool overwrite) {
  // A nil destination can't take entries, so a new map is used. The caller must take the returned
  // value, as the argument isn't filled in that case.
  if (!dst.mapData()) dst = Val::map();
  // Sources are applied from left to right. Without overwrite the first non-empty value for a
  // plain key wins, and with it the last one does.
  for (const auto& s : srcs) {
    if (s.data()) mergeMaps(*dst.mapData(), *s.data(), overwrite);
  }
  return dst;
}

Result<Val> digFromDict(const Val& dict, const Val& def, const std::vector<std::string>& ks, size_t i) {
  const tmpl::MapData* d = dict.mapData();
  // A nil map along the path counts as a missing key and gives the default.
  if (!d) return def;
  auto it = d->entries.find(ks[i]);
  if (it == d->entries.end()) return def;
  // The value at the last key is returned as found, even if it's nil or empty; the default covers
  // missing keys, not empty values. This also keeps i below ks.size(), given that ks starts with
  // at least one key.
  if (i + 1 == ks.size()) return it->second.unboxed();
  Val step = it->second.unboxed();
  // A step that exists but isn't a map of Any is an error, not a reason to use the default. With
  // keys a and b, {a: {}} gives the default and {a: 5} fails.
  if (step.kind() != Val::Kind::Map || step.type().elem().kind() != Type::Kind::Any) {
    return fail(interfaceConversion(step, "map[string]interface {}"));
  }
  return digFromDict(step, def, ks, i + 1);
}

}  // namespace

void addLists(FuncMap& m) {
  auto list = fn([](Rest<Val> v) { return Val::list(std::vector<Val>(v.begin(), v.end())); });
  m["list"] = list;
  m["tuple"] = list;

  auto push = fn([](Val l, Val v) -> Result<Val> {
    auto items = listItems(l, "Cannot push on type %s");
    if (!items) return fail(items.error());
    // The item goes in as one element, so pushing a list nests it; concat is the one that joins
    // lists.
    items->push_back(v);
    return Val::list(std::move(*items));
  });
  both(m, "push", "mustPush", push);
  both(m, "append", "mustAppend", push);
  both(m, "prepend", "mustPrepend", fn([](Val l, Val v) -> Result<Val> {
         auto items = listItems(l, "Cannot prepend on type %s");
         if (!items) return fail(items.error());
         items->insert(items->begin(), v);
         return Val::list(std::move(*items));
       }));
  both(m, "chunk", "mustChunk", fn([](int size, Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot chunk type %s");
         if (!items) return fail(items.error());
         // Tested after the list itself, so a wrong type is reported first. It also keeps zero out
         // of the division and negative sizes out of the unsigned casts.
         if (size <= 0) return fail("runtime error: makeslice: len out of range");
         size_t n = items->size();
         // Division rounded up: 5 items in chunks of 2 give (5 - 1) / 2 + 1 = 3. Zero is treated
         // apart because n - 1 would wrap round.
         size_t cs = n == 0 ? 0 : (n - 1) / static_cast<size_t>(size) + 1;
         std::vector<Val> out;
         for (size_t i = 0; i < cs; ++i) {
           size_t begin = i * static_cast<size_t>(size);
           // The last chunk may be short: in that example it begins at 4 and ends at 5, not 6.
           size_t end = std::min(n, begin + static_cast<size_t>(size));
           out.push_back(Val::list(std::vector<Val>(items->begin() + static_cast<std::ptrdiff_t>(begin),
                                                    items->begin() + static_cast<std::ptrdiff_t>(end))));
         }
         return Val::list(std::move(out), Type::list(Type::Kind::Any));
       }));
  both(m, "last", "mustLast", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find last on type %s");
         if (!items) return fail(items.error());
         if (items->empty()) return Val::nil();
         return items->back();
       }));
  both(m, "first", "mustFirst", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find first on type %s");
         if (!items) return fail(items.error());
         if (items->empty()) return Val::nil();
         return items->front();
       }));
  both(m, "rest", "mustRest", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find rest on type %s");
         if (!items) return fail(items.error());
         // An empty list gives nil, while a list of one item gives an empty list. The same holds
         // for initial.
         if (items->empty()) return Val::nil();
         return Val::list(std::vector<Val>(items->begin() + 1, items->end()));
       }));
  both(m, "initial", "mustInitial", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find initial on type %s");
         if (!items) return fail(items.error());
         if (items->empty()) return Val::nil();
         return Val::list(std::vector<Val>(items->begin(), items->end() - 1));
       }));
  m["sortAlpha"] = fn([](Val l) {
    if (l.kind() != Val::Kind::List) return std::vector<std::string>{strval(l)};
    // Items are sorted as texts with nil ones dropped, so the result can be shorter than the
    // input. The order is by bytes: "10" comes before "9", and "B" before "a".
    auto s = strslice(l);
    std::sort(s.begin(), s.end());
    return s;
  });
  both(m, "reverse", "mustReverse", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find reverse on type %s");
         if (!items) return fail(items.error());
         std::reverse(items->begin(), items->end());
         return Val::list(std::move(*items));
       }));
  both(m, "compact", "mustCompact", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot compact on type %s");
         if (!items) return fail(items.error());
         std::vector<Val> out;
         for (const auto& x : *items) {
           // Zero and false are dropped along with nil, empty texts and empty collections.
           if (!empty(x)) out.push_back(x);
         }
         return Val::list(std::move(out));
       }));
  both(m, "uniq", "mustUniq", fn([](Val l) -> Result<Val> {
         auto items = listItems(l, "Cannot find uniq on type %s");
         if (!items) return fail(items.error());
         std::vector<Val> out;
         for (const auto& x : *items) {
           // Comparing with the items kept so far preserves first occurrences in order: 1, 2, 1
           // becomes 1, 2.
           if (!inList(out, x)) out.push_back(x);
         }
         return Val::list(std::move(out));
       }));
  both(m, "without", "mustWithout", fn([](Val l, Rest<Val> omit) -> Result<Val> {
         auto items = listItems(l, "Cannot find without on type %s");
         if (!items) return fail(items.error());
         std::vector<Val> omitted;
         // Unboxed to match the form that listItems gives, so both sides of the comparison are
         // plain values.
         for (const auto& o : omit) omitted.push_back(o.unboxed());
         std::vector<Val> out;
         for (const auto& x : *items) {
           if (!inList(omitted, x)) out.push_back(x);
         }
         return Val::list(std::move(out));
       }));
  both(m, "has", "mustHas", fn([](Val needle, Val haystack) -> Result<bool> {
         // Nil holds nothing, so the answer is false and not the nil dereference that listItems
         // would report.
         if (haystack.isNil() && haystack.kind() != Val::Kind::Map) return false;
         auto items = listItems(haystack, "Cannot find has on type %s");
         if (!items) return fail(items.error());
         return inList(*items, needle.unboxed());
       }));
  both(m, "slice", "mustSlice", fn([](Val l, Rest<Val> indices) -> Result<Val> {
         auto items = listItems(l, "list should be type of slice or array but %s");
         if (!items) return fail(items.error());
         // This comes before the indices are read, so an empty list gives nil even with indices
         // out of range.
         if (items->empty()) return Val::nil();
         int n = static_cast<int>(items->size());
         int start = indices.empty() ? 0 : toInt(indices[0]);
         int end = indices.size() < 2 ? n : toInt(indices[1]);
         // The end is exclusive and may equal n: 1 and 3 on a four-item list give the second and
         // third items. Without this check the iterators below could leave the vector. An index
         // that doesn't convert counts as 0.
         if (start < 0 || end < start || end > n) return fail("reflect.Value.Slice: slice index out of bounds");
         return Val::list(std::vector<Val>(items->begin() + start, items->begin() + end), l.type().elem());
       }));
  m["concat"] = fn([](Rest<Val> lists) -> Result<Val> {
    std::vector<Val> res;
    for (const auto& l : lists) {
      // One argument that isn't a list fails the whole call, nil included.
      auto items = listItems(l, "Cannot concat type %s as list");
      if (!items) return fail(items.error());
      res.insert(res.end(), items->begin(), items->end());
    }
    return Val::list(std::move(res));
  });
}

void addDicts(FuncMap& m) {
  m["dict"] = fn([](Rest<Val> v) {
    std::map<std::string, Val> d;
    for (size_t i = 0; i < v.size(); i += 2) {
      std::string key = strval(v[i]);
      // A last key without a value gets an empty text. When a key is repeated, its last value
      // stays.
      d[key] = i + 1 < v.size() ? v[i + 1] : Val(std::string());
    }
    return Dict(Val::map(std::move(d)));
  });
  m["get"] = fn([](Dict d, std::string key) {
    if (d.data()) {
      auto it = d.data()->entries.find(key);
      // A stored nil comes back as nil; the empty text below stands for a missing key or a nil
      // dict.
      if (it != d.data()->entries.end()) return it->second.unboxed();
    }
    return Val(std::string());
  });
  m["set"] = fn([](Dict d, std::string key, Val value) -> Result<Dict> {
    if (!d.data()) return fail("assignment to entry in nil map");
    // Writes into the dict's own data and returns the dict, so calls can be chained.
    d.data()->entries[key] = value.boxed();
    return d;
  });
  m["unset"] = fn([](Dict d, std::string key) {
    if (d.data()) d.data()->entries.erase(key);
    return d;
  });
  // Tests presence, not content, so a key holding nil or an empty text counts.
  m["hasKey"] = fn([](Dict d, std::string key) { return d.data() && d.data()->entries.count(key) > 0; });
  m["pluck"] = fn([](std::string key, Rest<Dict> dicts) {
    std::vector<Val> res;
    for (const auto& d : dicts) {
      if (!d.data()) continue;
      auto it = d.data()->entries.find(key);
      // Dicts without the key add nothing, so positions in the result needn't match those of the
      // arguments.
      if (it != d.data()->entries.end()) res.push_back(it->second);
    }
    return res;
  });
  m["keys"] = fn([](Rest<Dict> dicts) {
    std::vector<std::string> k;
    for (const auto& d : dicts) {
      if (!d.data()) continue;
      // A key found in several dicts is listed once for each of them.
      for (const auto& [key, v] : d.data()->entries) k.push_back(key);
    }
    return k;
  });
  m["pick"] = fn([](Dict d, Rest<std::string> keys) {
    std::map<std::string, Val> res;
    if (d.data()) {
      for (const auto& k : keys) {
        auto it = d.data()->entries.find(k);
        // Requested keys that are missing are left out, not filled with a default.
        if (it != d.data()->entries.end()) res[k] = it->second;
      }
    }
    return Dict(Val::map(std::move(res)));
  });
  m["omit"] = fn([](Dict d, Rest<std::string> keys) {
    std::map<std::string, Val> res;
    if (d.data()) {
      for (const auto& [k, v] : d.data()->entries) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) res[k] = v;
      }
    }
    return Dict(Val::map(std::move(res)));
  });
  // The returned function holds the flag by value, since it's called long after this lambda has
  // returned.
  auto merge = [](bool overwrite) {
    return fn([overwrite](Dict dst, Rest<Dict> srcs) {
      return mergeInto(dst.v, std::vector<Dict>(srcs.begin(), srcs.end()), overwrite);
    });
  };
  both(m, "merge", "mustMerge", merge(false));
  both(m, "mergeOverwrite", "mustMergeOverwrite", merge(true));
  m["values"] = fn([](Dict d) {
    std::vector<Val> res;
    if (d.data()) {
      for (const auto& [k, v] : d.data()->entries) res.push_back(v);
    }
    return res;
  });
  m["dig"] = fn([](Rest<Val> ps) -> Result<Val> {
    // Arguments are one or more keys, then the default, then the dict. The minimum of three
    // ensures digFromDict gets at least one key.
    if (ps.size() < 3) return fail("dig needs at least three arguments");
    const Val& dict = ps.back();
    if (dict.kind() != Val::Kind::Map || dict.type().elem().kind() != Type::Kind::Any) {
      return fail(interfaceConversion(dict, "map[string]interface {}"));
    }
    Val def = ps[ps.size() - 2];
    std::vector<std::string> ks;
    // Written as i + 2 < size to stop before the default and the dict without an unsigned
    // subtraction.
    for (size_t i = 0; i + 2 < ps.size(); ++i) {
      if (ps[i].kind() != Val::Kind::String) return fail(interfaceConversion(ps[i], "string"));
      ks.push_back(ps[i].str());
    }
    return digFromDict(dict, def, ks, 0);
  });
  both(m, "deepCopy", "mustDeepCopy", fn([](Val v) -> Result<Val> {
         // A nil map passes and is returned as it is by deepCopy.
         if (v.isNil() && v.kind() != Val::Kind::Map) return fail("deepCopy error: copy: nil value");
         return deepCopy(v);
       }));
}

}  // namespace korvatine::sprig::detail
