// `manifest upgrade`: the deprecated keys of a YAML manifest renamed in the
// file's own text, so that comments, order, quoting and layout stay and a
// manifest without any deprecated key is left as it is.

#include <algorithm>
#include <cerrno>

#include "lib/diff/diff.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/schema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::config {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One replacement of the bytes [start, end) of the file.
struct Splice {
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// The pair of `mapping` whose key is `key`; below an entry's `spec` keys
// match without regard to case, as the schema check and the decoding do.
const yaml::Pair* findPair(const yaml::Node& mapping, const std::string& key, bool anyCase) {
  for (const auto& p : mapping.pairs)
    if (p.key.isScalar() && (anyCase ? equalFold(p.key.value, key) : p.key.value == key)) return &p;
  return nullptr;
}

// Whether the token at `depth` of `location` lies below an entry's `spec` key.
bool belowSpec(const std::vector<std::string>& location, size_t depth) {
  return location.size() > 2 && location[2] == "spec" && depth > 2;
}

// The mapping that `location` leads to in `root`, or null.
const yaml::Node* walk(const yaml::Node& root, const std::vector<std::string>& location) {
  const yaml::Node* node = &root;
  for (size_t i = 0; i < location.size(); ++i) {
    const std::string& token = location[i];
    if (node->isMapping()) {
      const yaml::Pair* p = findPair(*node, token, belowSpec(location, i));
      if (p == nullptr) return nullptr;
      node = &p->value;
    } else if (node->isSequence()) {
      if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos || token.size() > 9) return nullptr;
      size_t index = std::stoul(token);
      if (index >= node->items.size()) return nullptr;
      node = &node->items[index];
    } else {
      return nullptr;
    }
  }
  return node->isMapping() ? node : nullptr;
}

// A scalar's new text in the style it was written in.
std::string styled(const yaml::Node& scalar, const std::string& value) {
  if (scalar.style == yaml::Style::SingleQuoted) return yaml::SingleQuoted(value);
  if (scalar.style == yaml::Style::DoubleQuoted || yaml::NeedsQuotes(value)) return yaml::DoubleQuoted(value);
  return value;
}

// `conditionids: [a]` means `dependson: ["condition#a"]` with
// `disableconditions: true`, as the target's own validation migrates it.
Status conditionIDs(const std::string& text, const yaml::Node& entry, const yaml::Pair& pair,
                    std::vector<Splice>& edits) {
  const yaml::Node& list = pair.value;
  if (!list.isSequence()) return fail("\"conditionids\" is not a list");
  for (const auto& item : list.items) {
    if (!item.isScalar()) return fail("\"conditionids\" holds an item that is not a text");
    edits.push_back(Splice{item.start, item.end, styled(item, "condition#" + item.value)});
  }
  if (const yaml::Pair* disable = findPair(entry, "disableconditions", false)) {
    if (!disable->value.isScalar()) return fail("\"disableconditions\" is not a flag");
    edits.push_back(Splice{disable->value.start, disable->value.end, "true"});
  } else if (entry.style == yaml::Style::Flow) {
    edits.push_back(Splice{list.end, list.end, ", disableconditions: true"});
  } else {
    // A new line after the list's last line, at the key's own indentation.
    size_t lineEnd = text.find('\n', list.end);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    if (lineEnd > 0 && text[lineEnd - 1] == '\r') --lineEnd;
    std::string indent(static_cast<size_t>(pair.key.column), ' ');
    edits.push_back(Splice{lineEnd, lineEnd, "\n" + indent + "disableconditions: true"});
  }
  return {};
}

// The edits that rename the deprecated keys of document `index` of the file
// `text` (the rendered text `rendered` tells which keys they are).
Result<std::vector<Splice>> renames(const std::string& text, const std::string& rendered, size_t index) {
  auto found = FindDeprecatedKeys(rendered);
  if (!found) return fail(found.error());
  std::vector<DeprecatedKey> keys;
  for (auto& k : *found)
    if (static_cast<size_t>(k.Document) == index && k.Key != k.Replacement) keys.push_back(std::move(k));
  if (keys.empty()) return std::vector<Splice>{};
  auto documents = yaml::Parse(text);
  if (!documents)
    return fail(errorf("its text is not YAML before rendering (%w), so its deprecated keys cannot be renamed in "
                       "place; update the manifest by hand",
                       documents.error()));
  if (index >= documents->size()) return fail("its documents differ from the rendered ones; update the manifest by hand");
  const yaml::Node& root = (*documents)[index].root;
  std::vector<Splice> edits;
  for (const auto& k : keys) {
    std::string where = k.Location.empty() ? k.Key : strings::Join(k.Location, ".") + "." + k.Key;
    const yaml::Node* mapping = walk(root, k.Location);
    bool anyCase = belowSpec(k.Location, k.Location.size());
    const yaml::Pair* pair = mapping ? findPair(*mapping, k.Key, anyCase) : nullptr;
    if (pair == nullptr)
      return fail(format("the deprecated key %s is not written as such in the manifest (a template, a partial file "
                         "or a YAML alias makes it); update the manifest by hand",
                         where));
    if (findPair(*mapping, k.Replacement, anyCase) != nullptr) {
      log::Warningf("%q and %q are both set at %s, which ignores %q: remove it by hand", k.Key, k.Replacement,
                    where, k.Key);
      continue;
    }
    if (k.Key == "conditionids" && k.Location.size() == 2 && k.Location[0] == "targets")
      if (auto st = conditionIDs(text, *mapping, *pair, edits); !st)
        return fail(format("the deprecated key %s: %s; update the manifest by hand", where, st.error().message()));
    edits.push_back(Splice{pair->key.start, pair->key.end, k.Replacement});
  }
  return edits;
}

}  // namespace

Result<std::string> Config::upgradedText(const std::string& current) const {
  // A CUE manifest is compared with its document as decoded; SaveOnDisk never rewrites it.
  if (!stream_ || stream_->isCue) return yaml::MarshalManifest(Spec, YAMLSetIdent);
  auto edits = renames(current, stream_->rendered, index_);
  if (!edits) return fail(errorf("upgrading manifest %q: %w", filename_, edits.error()));
  std::sort(edits->begin(), edits->end(), [](const Splice& a, const Splice& b) { return a.start > b.start; });
  std::string out = current;
  for (const auto& e : *edits) out.replace(e.start, e.end - e.start, e.text);
  if (!edits->empty())
    if (auto back = yaml::Parse(out); !back)
      return fail(errorf("upgrading manifest %q: the renamed text does not read back: %w", filename_, back.error()));
  return out;
}

Result<bool> Config::IsManifestDifferentThanOnDisk() const {
  // A pipe was read once, when loaded: only a file's own text can be upgraded.
  auto current = fs::ReadRegularFile(filename_);
  if (!current) return fail(current.error());
  auto updated = upgradedText(*current);
  if (!updated) return fail(updated.error());
  if (*current == *updated) {
    log::Infof("%s No Korvatine manifest change required", result::SUCCESS);
    return false;
  }
  // Shown as a manifest is shown: query values that carry keys are masked.
  std::string d = url::RedactQuerySecrets(diff::Diff(filename_ + "(old)", filename_ + "(updated)", *current, *updated));
  log::Infof("%s Korvatine manifest change required\n%s", result::ATTENTION, stream_ ? stream_->redact(d) : d);
  return true;
}

Status Config::SaveOnDisk() {
  if (filename_.empty()) return fail("saving manifest: the document has no manifest file");
  if (stream_ && stream_->hasPartials)
    return fail(format("saving manifest %q: partial files were rendered with it, so its content is not the "
                       "manifest's alone; update the manifest by hand",
                       filename_));
  if (stream_ && stream_->isCue)
    return fail(format("saving manifest %q: a CUE manifest is not rewritten as YAML; update the manifest by hand",
                       filename_));
  if (!fs::Exists(filename_)) return fail(fs::PathError("open", filename_, ENOENT));
  auto current = fs::ReadRegularFile(filename_);
  if (!current) return fail(current.error());
  auto updated = upgradedText(*current);
  if (!updated) return fail(updated.error());
  if (*updated == *current) return {};
  return fs::WriteFile(filename_, *updated);
}

}  // namespace korvatine::core::pipeline::config
