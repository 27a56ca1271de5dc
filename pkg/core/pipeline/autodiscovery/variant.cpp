#include "pkg/core/pipeline/autodiscovery/variant.hpp"

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "lib/unicode/unicode.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"

namespace korvatine::core::pipeline::autodiscovery {

const record::Fields<Track>& Track::fields() {
  using record::field;
  static const record::Fields<Track> f{
      field("Name", &Track::Name).doc("name of the track: a letter or digit, then letters, digits, \".\" and \"-\"")
          .required(),
      field("VersionFilter", &Track::VersionFilter)
          .doc("version filter of this track's pipelines, in place of the crawler's")
          .omitEmpty(),
      field("Age", &Track::Age).doc("release-age window of this track's pipelines, in place of the crawler's").omitEmpty(),
      field("Wait", &Track::Wait)
          .doc("false: later tracks do not wait for this track's pending updates")
          .omitEmpty(),
  };
  return f;
}

const record::Fields<Group>& Group::fields() {
  using record::field;
  static const record::Fields<Group> f{
      field("Name", &Group::Name).doc("name of the group; \"default\" is reserved").required(),
      field("Only", &Group::Only)
          .doc("rules, in the crawler's own format, of the dependencies this group updates together")
          .required()
          .schemaOverride(Value::object({{"items", Value::object({{"type", "object"}})}, {"minItems", 1}})),
  };
  return f;
}

const record::Fields<VariantSpec>& VariantSpec::fields() {
  using record::field;
  static const record::Fields<VariantSpec> f{
      field("Tracks", &VariantSpec::Tracks)
          .doc("rollout tracks: each repeats the crawl with its own version filter or age window, a later track "
               "waiting for the pending updates of the earlier ones")
          .omitEmpty(),
      field("Groups", &VariantSpec::Groups)
          .doc("dependency groups: the dependencies matching a group's rules are updated in one pipeline")
          .omitEmpty(),
  };
  return f;
}

namespace {

std::string folded(const std::string& s) { return unicode::toLower(s); }

// The member equal to `key` without regard to case, the last in byte order; null when none.
const Value* findFolded(const Value& map, const std::string& key) {
  const Value* found = nullptr;
  std::string foundKey;
  const std::string want = folded(key);
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (folded(it.key()) != want) continue;
    if (found == nullptr || it.key() > foundKey) {
      found = &it.value();
      foundKey = it.key();
    }
  }
  return found;
}

void removeFolded(Value& map, const std::string& key) {
  const std::string want = folded(key);
  std::vector<std::string> doomed;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (folded(it.key()) == want) doomed.push_back(it.key());
  for (const auto& k : doomed) map.erase(k);
}

// Replaces every spelling of `key` by `key` itself holding `value`.
void setKey(Value& map, const std::string& key, Value value) {
  removeFolded(map, key);
  map[key] = std::move(value);
}

record::DecodeOptions strictKeys() {
  record::DecodeOptions o;
  o.rejectUnknown = true;
  return o;
}

struct decodedTrack {
  Track track;
  /// Setting name → the value as written in the track.
  Value settings = Value::object();
};

// One track; `name` is set once the name is known.
Result<decodedTrack> decodeTrack(const std::string& kind, const Value& entry, std::set<std::string>& used,
                                 std::string& name) {
  auto m = asMap(entry);
  if (!m) return fail("must be a map");
  decodedTrack out;
  if (auto st = record::decode(*m, out.track, strictKeys()); !st) {
    name = out.track.Name;
    return fail(st.error());
  }
  if (auto st = validateVariantName(out.track.Name, used); !st) return fail(st.error());
  name = out.track.Name;
  for (const auto& setting : trackSettingKeys)
    if (const Value* v = findFolded(*m, setting); v != nullptr && !v->is_null()) out.settings[setting] = *v;
  if (out.settings.empty()) return fail(format("must set %q or %q", "versionfilter", "age"));
  for (const auto& setting : trackSettingKeys)
    if (out.settings.contains(setting) && !crawlerSupports(kind, setting))
      return fail(format("%q isn't supported by the %q crawler", setting, kind));
  if (out.track.VersionFilter) {
    auto [filter, st] = out.track.VersionFilter->Init();
    if (st) st = filter.Validate();
    if (!st) return fail(errorf("%s: %w", "versionfilter", st.error()));
  }
  if (out.track.Age)
    if (auto st = out.track.Age->Validate(); !st) return fail(errorf("%s: %w", "age", st.error()));
  return out;
}

Result<std::vector<decodedTrack>> decodeTracks(const std::string& kind, const Value& value) {
  auto list = asList(value);
  if (!list) return fail(format("%q must be a list", "tracks"));
  if (list->empty()) return fail(format("%q must not be empty", "tracks"));
  std::vector<decodedTrack> tracks;
  std::vector<std::string> errs;
  std::set<std::string> used;
  for (size_t i = 0; i < list->size(); ++i) {
    std::string name;
    auto t = decodeTrack(kind, (*list)[i], used, name);
    if (t) {
      tracks.push_back(std::move(*t));
      continue;
    }
    errs.push_back(name.empty() ? format("%s[%d]: %s", "tracks", i, t.error().message())
                                : format("%s[%d] %q: %s", "tracks", i, name, t.error().message()));
  }
  if (!errs.empty()) return fail(strings::Join(errs, "\n"));
  return tracks;
}

Result<std::vector<Group>> decodeGroups(const Value& value) {
  std::vector<Group> groups;
  if (auto st = record::decode(value, groups, strictKeys()); !st)
    return fail(errorf("%q: %w", "groups", st.error()));
  if (groups.empty()) return fail(format("%q must not be empty", "groups"));
  std::vector<std::string> errs;
  std::set<std::string> used;
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    if (auto st = validateVariantName(g.Name, used); !st)
      errs.push_back(format("%s[%d]: %s", "groups", i, st.error().message()));
    else if (folded(g.Name) == "default")
      errs.push_back(format("%s[%d]: name %q is reserved for the dependencies matching no group", "groups", i,
                            "default"));
    else if (g.Only.empty())
      errs.push_back(format("%s[%d] %q: %q must not be empty", "groups", i, g.Name, "only"));
  }
  if (!errs.empty()) return fail(strings::Join(errs, "\n"));
  return groups;
}

Value listOf(const std::vector<Value>& items) {
  Value out = Value::array();
  for (const auto& v : items) out.push_back(v);
  return out;
}

}  // namespace

std::optional<Value> asMap(const Value& v) {
  if (!v.is_object()) return std::nullopt;
  return v;
}

std::optional<Value> asList(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  return v;
}

std::optional<Value> popKey(Value& map, const std::string& key) {
  if (!map.is_object()) return std::nullopt;
  const Value* found = findFolded(map, key);
  if (found == nullptr) return std::nullopt;
  Value out = *found;
  removeFolded(map, key);
  return out;
}

Result<Value> ruleList(const Value& map, const std::string& key) {
  const Value* v = map.is_object() ? findFolded(map, key) : nullptr;
  if (v == nullptr || v->is_null()) return Value::array();
  auto list = asList(*v);
  if (!list) return fail(format("%q must be a list", key));
  return *list;
}

std::optional<Value> mergeRules(const Value& crawlerRule, const Value& groupRule) {
  Value merged = crawlerRule;
  for (auto it = groupRule.begin(); it != groupRule.end(); ++it) {
    const Value* mine = findFolded(merged, it.key());
    if (mine == nullptr) {
      merged[it.key()] = it.value();
    } else if (*mine != it.value()) {
      return std::nullopt;
    }
  }
  return merged;
}

Result<Value> intersectRules(const Value& crawlerOnly, const Value& groupOnly) {
  if (crawlerOnly.empty()) return groupOnly;
  Value out = Value::array();
  for (const auto& c : crawlerOnly) {
    if (!c.is_object()) return fail(format("crawler %q rules must be maps", "only"));
    for (const auto& g : groupOnly) {
      if (!g.is_object()) return fail(format("%q rules must be maps", "only"));
      if (auto merged = mergeRules(c, g)) out.push_back(std::move(*merged));
    }
  }
  if (out.empty())
    return fail(format("no %q rule can be combined with the crawler %q rules: each one sets a field the crawler sets "
                       "to another value",
                       "only", "only"));
  return out;
}

Status validateVariantName(const std::string& name, std::set<std::string>& used) {
  static const auto variantNameRegex = regexp::Regexp::MustCompile("^[A-Za-z0-9][A-Za-z0-9.-]*$");
  if (name.empty()) return fail("\"name\" is required");
  if (!variantNameRegex.MatchString(name))
    return fail(format("name %q must start with a letter or a digit, and only contain letters, digits, \".\" and \"-\"",
                       name));
  if (!used.insert(name).second) return fail(format("name %q is used more than once", name));
  return {};
}

bool structHasSetting(const std::vector<record::FieldShape>& fields, const std::string& setting) {
  const std::string want = folded(setting);
  for (const auto& f : fields) {
    // An embedded record's keys are the record's own.
    if (f.info.embedded) {
      if (structHasSetting(f.nested, setting)) return true;
      continue;
    }
    if (folded(f.info.yamlKey.empty() ? f.info.name : f.info.yamlKey) == want) return true;
  }
  return false;
}

bool crawlerSupports(const std::string& kind, const std::string& setting) {
  const auto& specs = GetAutodiscoverySpecsMapping();
  auto it = specs.find(kind);
  if (it == specs.end()) return true;
  auto shapes = it->second.fieldShapes();
  if (!shapes) return true;
  return structHasSetting(*shapes, setting);
}

Result<std::vector<crawlerVariant>> expandCrawlerSpec(const std::string& kind, const Value& options,
                                                      const autodiscovery::GroupBy& groupBy) {
  Variant plain;
  plain.GroupBy = groupBy;
  const std::vector<crawlerVariant> unchanged{{options, plain}};

  auto copy = asMap(options);
  if (!copy) return unchanged;
  auto tracksValue = popKey(*copy, "tracks");
  auto groupsValue = popKey(*copy, "groups");
  if (!tracksValue && !groupsValue) return unchanged;
  if (kind == "plugin" || kind.ends_with(".wasm"))
    return fail(format("%q and %q aren't supported by WASM plugins", "tracks", "groups"));

  std::vector<decodedTrack> tracks;
  if (tracksValue) {
    auto decoded = decodeTracks(kind, *tracksValue);
    if (!decoded) return fail(decoded.error());
    tracks = std::move(*decoded);
  }
  for (const auto& setting : trackSettingKeys) {
    if (findFolded(*copy, setting) == nullptr) continue;
    for (const auto& t : tracks)
      if (t.settings.contains(setting))
        return fail(format("%q is set both on the crawler and in track %q: set it in each track instead", setting,
                           t.track.Name));
  }

  std::vector<Group> groups;
  if (groupsValue) {
    auto decoded = decodeGroups(*groupsValue);
    if (!decoded) return fail(decoded.error());
    groups = std::move(*decoded);
  }
  auto ignore = ruleList(*copy, "ignore");
  if (!ignore) return fail(ignore.error());
  auto only = ruleList(*copy, "only");
  if (!only) return fail(only.error());

  std::vector<Value> effectiveOnly;
  for (const auto& g : groups) {
    auto merged = intersectRules(*only, listOf(g.Only));
    if (!merged) return fail(errorf("group %q: %w", g.Name, merged.error()));
    effectiveOnly.push_back(std::move(*merged));
  }

  if (tracks.empty()) tracks.emplace_back();
  std::vector<crawlerVariant> out;
  for (size_t j = 0; j < tracks.size(); ++j) {
    const auto& t = tracks[j];
    auto withTrack = [&] {
      Value o = *copy;
      for (auto it = t.settings.begin(); it != t.settings.end(); ++it) setKey(o, it.key(), it.value());
      return o;
    };
    auto variant = [&](std::string group, autodiscovery::GroupBy by) {
      Variant v;
      v.Group = std::move(group);
      v.Track = t.track.Name;
      v.Rank = static_cast<int>(j);
      v.NoWait = t.track.Wait.has_value() && !*t.track.Wait;
      v.GroupBy = std::move(by);
      return v;
    };
    Value accumulated = *ignore;
    for (size_t k = 0; k < groups.size(); ++k) {
      Value o = withTrack();
      setKey(o, "only", effectiveOnly[k]);
      setKey(o, "ignore", accumulated);
      out.push_back({std::move(o), variant(groups[k].Name, GroupBy(GroupBy::All))});
      for (const auto& rule : groups[k].Only) accumulated.push_back(rule);
    }
    Value o = withTrack();
    if (!groups.empty()) setKey(o, "ignore", accumulated);
    out.push_back({std::move(o), variant("", groupBy)});
  }
  return out;
}

}  // namespace korvatine::core::pipeline::autodiscovery
