/*
 * Loads the values a manifest template is rendered with, from plain files, encrypted files and
 * inline texts. Each input is decoded into a mapping and merged over the ones before it, first
 * within its group and then across groups, where secrets override values and inline texts override
 * both. Decrypted leaves are registered for masking as soon as their file is read. The first input
 * that cannot be read or decoded ends the loading with an error.
 */
#include <algorithm>
#include <cstdlib>
#include <set>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/merge/merge.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/sops/sops.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::config {

namespace {

// "dir/a.yaml" gives "a.yaml", a path without a slash comes back whole, and one ending in a slash
// gives an empty name.
std::string lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A decoded values document must be a mapping; an empty one is an empty map.
Result<Value> asMapping(Value v, std::string_view what) {
  if (v.is_null()) return Value::object();
  if (!v.is_object()) return fail(format("%s must be a YAML mapping, not a %s", what, v.type_name()));
  return v;
}

}  // namespace

std::optional<std::string> Template::getenv(const std::string& name) const {
  // A configured lookup replaces the process environment entirely: a name it does not know is not
  // searched for in the process.
  if (LookupEnv) return LookupEnv(name);
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

namespace {
// Walks nested mappings and lists down to their scalars. Booleans, nulls and empty strings are
// left out, and the set drops duplicates.
void collectLeaves(const Value& v, std::set<std::string>& out) {
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) collectLeaves(item, out);
  } else if (v.is_string()) {
    if (!v.get_ref<const std::string&>().empty()) out.insert(v.get<std::string>());
  } else if (v.is_number()) {
    // Numbers are kept in their printed form, so 5432 is collected as "5432".
    out.insert(v.dump());
  }
}
}  // namespace

std::vector<std::string> secretLeaves(const Value& secrets) {
  std::set<std::string> leaves;
  collectLeaves(secrets, leaves);
  std::vector<std::string> out(leaves.begin(), leaves.end());
  // Longest first, so that a leaf containing another comes before it: "ab", "abc" and "zz" become
  // "abc", "ab", "zz". The stable sort keeps the set's byte order among equal lengths.
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

Value mergeValueFile(const std::vector<Value>& maps) {
  Value out = Value::object();
  for (const auto& m : maps) {
    if (m.is_null()) continue;
    if (!m.is_object()) {
      log::Errorf("merging values files: %w", Error(format("cannot merge a %s into a map", m.type_name())));
      // Something that is not a mapping is logged and passed over, and the maps after it are still
      // merged.
      continue;
    }
    merge::Override(out, m);
  }
  return out;
}

// The destination is touched only after reading, decoding and the mapping check have all
// succeeded, so a failure leaves it as it was.
Status Template::readFile(const std::string& path, Value& destination, bool secret) {
  std::string name = lastElement(path);
  size_t dot = name.rfind('.');
  // The extension keeps its dot and is compared case-sensitively: "values.YAML" is refused, and so
  // is a name without a dot.
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  if (ext != ".yml" && ext != ".yaml" && ext != ".json") {
    auto err = Error(format("wrong file extension %q for file %q", ext, name));
    log::Errorf("%s", err.message());
    return fail(err);
  }

  // A bare file name is looked up in the template's file system.
  std::string open = path;
  if (path.find('/') == std::string::npos && !FileSystemRoot.empty()) open = FileSystemRoot + "/" + path;
  // A link to a device or a FIFO would be read without end or wait forever.
  auto content = fs::ReadRegularFile(open);
  if (!content) return fail(content.error());

  Value decoded;
  if (secret) {
    sops::Options options;
    if (LookupEnv) options.lookupEnv = LookupEnv;
    auto clear = sops::decrypt(*content, ext == ".json" ? sops::Format::Json : sops::Format::Yaml, options);
    if (!clear) return fail(clear.error());
    decoded = std::move(*clear);
    // Masked in every text that leaves the process, wherever the value ends up.
    for (const auto& leaf : secretLeaves(decoded)) secrets::Register(leaf);
  } else {
    auto v = yaml::Decode(*content);
    if (!v) return fail(v.error());
    decoded = std::move(*v);
  }
  auto map = asMapping(std::move(decoded), format("the content of %q", path));
  if (!map) return fail(map.error());
  if (!destination.is_object()) destination = Value::object();
  // Replaces whole top-level keys; nested mappings are not merged here but by the caller.
  for (auto it = map->begin(); it != map->end(); ++it) destination[it.key()] = std::move(it.value());
  return {};
}

Result<Value> Template::readValuesFiles(const std::vector<std::string>& files, bool secret) {
  Value merged = Value::object();
  for (const auto& file : files) {
    // Each file gets its own mapping so that nested keys can be merged. With {x: 1, y: 2} followed
    // by {y: 20} under one key the result is {x: 1, y: 20}; reading straight into the merged
    // mapping would lose x.
    Value one = Value::object();
    if (auto st = readFile(file, one, secret); !st) return fail(st.error());
    // Both are mappings: merged in place rather than through copies.
    merge::Override(merged, one);
  }
  return merged;
}

Result<Value> Template::readValuesInline(const std::vector<std::string>& texts) {
  Value merged = Value::object();
  for (const auto& text : texts) {
    auto v = yaml::Decode(text);
    if (!v) return fail(errorf("failed to parse inline value: %w", v.error()));
    auto map = asMapping(std::move(*v), "an inline value");
    if (!map) return fail(errorf("failed to parse inline value: %w", map.error()));
    merge::Override(merged, *map);
  }
  return merged;
}

Result<Value> Template::readAllValues() {
  auto values = readValuesFiles(ValuesFiles, false);
  if (!values) return fail(values.error());
  // Stored before the secrets are read, so if those fail the new Values are in place while Secrets
  // keeps its previous content.
  Values = std::move(*values);
  auto secrets = readValuesFiles(SecretsFiles, true);
  if (!secrets) return fail(secrets.error());
  Secrets = std::move(*secrets);
  auto inline_ = readValuesInline(ValuesInline);
  if (!inline_) return fail(inline_.error());
  // All three are mappings: one copy of the values, the others merged over it.
  Value all = Values;
  // The order of these two merges sets the precedence: a key in all three inputs ends with its
  // inline value.
  merge::Override(all, Secrets);
  merge::Override(all, *inline_);
  return all;
}

}  // namespace korvatine::core::pipeline::config
