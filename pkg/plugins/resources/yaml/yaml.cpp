// The yaml resource: construction, file index, source and condition.

#include "pkg/plugins/resources/yaml/yaml.hpp"

#include <functional>
#include <set>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "lib/yamlpath/node.hpp"
#include "lib/yamlpath/path.hpp"
#include "lib/yamlpath/query.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/pathpattern.hpp"

namespace korvatine::plugins::resources::yaml {

namespace yamllib = ::korvatine::yaml;

// Shared with target.cpp.
enum class EngineKind { Default, YamlPath, Unsupported };
EngineKind engineOf(const std::string& engine);
std::string nodeValue(const yamllib::Node& node, const yamlpath::Anchors& anchors);

// The comparison is exact, so "YamlPath" gives Unsupported. Validate() does not look for unknown
// names; source() and condition() report them when they run.
EngineKind engineOf(const std::string& engine) {
  if (engine.empty() || engine == kEngineDefault || engine == kEngineLibfyaml) return EngineKind::Default;
  if (engine == kEngineYamlPath) return EngineKind::YamlPath;
  return EngineKind::Unsupported;
}

// The node as a text: a scalar's text (empty for null), an alias's anchored
// value, and a collection's YAML.
std::string nodeValue(const yamllib::Node& node, const yamlpath::Anchors& anchors) {
  const yamllib::Node* n = anchors.Resolve(node);
  // An alias whose anchor cannot be resolved comes back as "*" and the node's own text, so the
  // result still shows what stood in the file.
  if (n == nullptr) return "*" + node.value;
  if (n->isScalar()) return yamlpath::IsNull(*n) ? "" : n->value;
  auto v = yamllib::ToValue(*n);
  // A collection that cannot be converted reads as an empty text; the caller gets no error.
  if (!v) return "";
  // Stored order keeps a mapping's keys as they stand in the file. The trailing newlines are cut
  // off afterwards, because condition() compares this text exactly with the expected value.
  std::string out = yamllib::Marshal(*v, yamllib::MarshalOptions{2, json::KeyOrder::Stored});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// ----------------------------------------------------------- settings

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // The table is built once, on the first call, and the returned reference stays valid for later
  // callers.
  static const record::Fields<S> f{
      field("DocumentIndex", &S::DocumentIndex)
          .doc("documentindex is the 0-based index of the one document of a multi-document file to read or edit; "
               "every document when absent")
          .omitEmpty(),
      field("Engine", &S::Engine)
          .doc("engine is the engine that reads and edits the file: \"default\" (comments, quoting and layout kept, "
               "missing keys created on request) or \"yamlpath\" (JSONPath-like queries)")
          .omitEmpty(),
      field("File", &S::File)
          .doc("file is the yaml file: a path, a file:// path, a manifest:// path (read only) or, for sources and "
               "conditions, an http(s) address")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several yaml files, each as file").omitEmpty(),
      field("Key", &S::Key)
          .doc("key is the key to read, check or write, such as image.tag or $.image.tag; a backslash keeps a dot "
               "inside a key name")
          .omitEmpty(),
      field("Keys", &S::Keys).doc("keys are several keys to write (targets only)").omitEmpty(),
      field("Value", &S::Value).doc("value is written or expected in place of the source's value").omitEmpty(),
      field("KeyOnly", &S::KeyOnly).doc("keyonly makes a condition check only that the key exists").omitEmpty(),
      field("SearchPattern", &S::SearchPattern)
          .doc("searchpattern treats file and files as glob patterns; files and keys that do not match are skipped")
          .omitEmpty(),
      field("CreateMissingKey", &S::CreateMissingKey)
          .doc("createmissingkey makes a target create the key when it is missing")
          .omitEmpty(),
      field("AppendToArray", &S::AppendToArray)
          .doc("appendtoarray makes a target append the value to the sequence at the key")
          .omitEmpty(),
      field("Comment", &S::Comment).doc("comment is written after the value by a target").omitEmpty(),
  };
  return f;
}

// Key hides Keys when both are set. Validate() rejects that mix, but calls this method before it
// returns, so in that case the selector check looks at Key alone.
std::vector<std::string> Spec::getKeys() const {
  if (!Key.empty()) return {Key};
  return Keys;
}

// Problems are collected rather than returned one by one, so a single run reports them together.
// The keys must already be rewritten, as New() does, because multiMatchDepth() fails on a key
// without a leading "$".
Status Spec::Validate() const {
  std::vector<std::string> errs;
  if (File.empty() && Files.empty()) errs.emplace_back("Invalid spec for yaml resource: both 'file' and 'files' are empty.");
  if (Key.empty() && Keys.empty()) errs.emplace_back("Invalid spec for yaml resource: both 'key' and 'keys' are empty.");
  if (!Key.empty() && !Keys.empty())
    errs.emplace_back("Invalid spec for yaml resource: 'key' and 'keys' are mutually exclusive.");
  if (!File.empty() && !Files.empty())
    errs.emplace_back(
        "Validation error in target of type 'yaml': the attributes `spec.file` and `spec.files` are mutually exclusive");
  // A set drops equal entries, so a smaller set reveals a duplicate: {a, b, a} leaves 2 entries
  // against 3.
  if (std::set<std::string>(Files.begin(), Files.end()).size() != Files.size())
    errs.emplace_back("Validation error in target of type 'yaml': the attributes `spec.files` contains duplicated values");
  // The keys have been through sanitizeYamlPathKey() by now, so "a.b" and "$.a.b" count as
  // duplicates.
  if (std::set<std::string>(Keys.begin(), Keys.end()).size() != Keys.size())
    errs.emplace_back("Validation error in target of type 'yaml': the attribute `spec.keys` contains duplicated values");
  if (Engine == kEngineYamlPath && CreateMissingKey)
    errs.push_back(format(
        "Validation error in target of type 'yaml': engine %q does not support the attributes `spec.createmissingkey`",
        Engine));
  if (Engine == kEngineYamlPath && AppendToArray)
    errs.push_back(format(
        "Validation error in target of type 'yaml': engine %q does not support the attributes `spec.appendtoarray`",
        Engine));
  // A missing key can be created only at one definite place, so keys whose matches come back as a
  // list are refused.
  if (CreateMissingKey) {
    for (const auto& k : getKeys()) {
      auto depth = multiMatchDepth(k);
      // The first test asks whether the key could be split at all, the second looks at the count.
      // "$.a[*].b" has depth 1 and is refused; "$.a.b" has depth 0 and passes.
      if (depth && *depth > 0)
        errs.push_back(format("Validation error in target of type 'yaml': the attribute `spec.createmissingkey` does "
                              "not support the wildcard or recursive selector of key %q",
                              k));
    }
  }
  if (errs.empty()) return {};
  std::string joined;
  for (size_t i = 0; i < errs.size(); ++i) joined += (i ? "\n\n" : "") + errs[i];
  return fail(format("validation error: the provided manifest configuration had the following validation errors:\n%s",
                     joined));
}

// ------------------------------------------------------------------- keys

std::string sanitizeYamlPathKey(const std::string& key) {
  // The key is cut at every dot first, and the second loop joins again the parts that an escaped
  // dot separated. For "a\.b.c" the parts are "a\", "b" and "c"; they become "'a", "b'" and "c",
  // which join to "'a.b'.c" and finally "$.'a.b'.c".
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  std::vector<std::string> out;
  bool open = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string p = parts[i];
    bool escaped = !p.empty() && p.back() == '\\';
    bool last = i + 1 == parts.size();
    if (!open) {
      // A backslash at the very end of the key has no dot after it to escape, so that part is kept
      // as written and no quote is opened.
      if (escaped && !last) {
        p.pop_back();
        out.push_back("'" + p);
        open = true;
      } else {
        out.push_back(p);
      }
    } else if (escaped) {
      // Another escaped dot inside the same name leaves the quote open: "a\.b\.c" gives "'a", "b"
      // and "c'", so the whole name becomes 'a.b.c'.
      p.pop_back();
      out.push_back(p);
    } else {
      out.push_back(p + "'");
      open = false;
    }
  }
  std::string result;
  for (size_t i = 0; i < out.size(); ++i) result += (i ? "." : "") + out[i];
  // A key that already starts with "$." and has no escaped dots comes out unchanged and without a
  // warning, so rewriting a key twice does no harm.
  if (!result.starts_with("$.")) result = "$." + result;
  if (result != key) log::Warningf("current yaml key is %q and should be updated to %q", key, result);
  return result;
}

// The raw texts of the returned steps, joined after "$", give the key back exactly, which
// pathPrefix() builds on. "$.a[0].'b.c'" gives ".a", "[0]" and ".'b.c'", of which the first and
// last are key steps. A lone "$" gives an empty list.
Result<std::vector<pathElement>> splitYamlPathKey(const std::string& key) {
  if (key.empty() || key[0] != '$') return fail(format("path %q must start with %q", key, "$"));
  std::vector<pathElement> out;
  size_t i = 1;
  // An unquoted name runs up to the next "." or "[" or the end of the key.
  auto nameEnd = [&](size_t from) {
    size_t e = from;
    while (e < key.size() && key[e] != '.' && key[e] != '[') ++e;
    return e;
  };
  while (i < key.size()) {
    char c = key[i];
    // Two dots must be tested before one, or the single-dot branch would find an empty name and
    // fail. The step keeps both dots in its raw text and has no name of its own.
    if (c == '.' && i + 1 < key.size() && key[i + 1] == '.') {
      size_t e = nameEnd(i + 2);
      out.push_back(pathElement{key.substr(i, e - i), "", false});
      i = e;
    } else if (c == '.' && i + 1 < key.size() && key[i + 1] == '\'') {
      std::string name;
      size_t j = i + 2;
      bool closed = false;
      for (; j < key.size(); ++j) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // name: 'it\'s' is read as it's.
        if (key[j] == '\\' && j + 1 < key.size()) {
          name += key[++j];
          continue;
        }
        if (key[j] == '\'') {
          closed = true;
          break;
        }
        name += key[j];
      }
      if (!closed) return fail(format("could not find end delimiter for key in path %q", key));
      // Here j stands on the closing quote, so the raw text covers the dot, both quotes and any
      // escapes, while name holds the plain text.
      out.push_back(pathElement{key.substr(i, j + 1 - i), name, true});
      i = j + 1;
    } else if (c == '.') {
      size_t e = nameEnd(i + 1);
      // This catches a key that ends in a dot, such as "$.a." or the bare "$.".
      if (e == i + 1) return fail(format("could not find key by empty name in path %q", key));
      out.push_back(pathElement{key.substr(i, e - i), key.substr(i + 1, e - i - 1), true});
      i = e;
    } else if (c == '[') {
      // The text between the brackets is not interpreted: an index and a wildcard are both kept
      // raw and marked as not being a key step.
      size_t close = key.find(']', i);
      if (close == std::string::npos) return fail(format("could not find closing %q in path %q", "]", key));
      out.push_back(pathElement{key.substr(i, close + 1 - i), "", false});
      i = close + 1;
    } else {
      // Reached when a step starts with neither a dot nor a bracket, as in "$a" or "$.a[0]b".
      return fail(format("invalid character %q at %d in path %q", std::string(1, c), i, key));
    }
  }
  return out;
}

// With the steps of "$.a.b", n = 1 gives "$.a" and n = 0 gives "$". An n past the end gives the
// whole key.
std::string pathPrefix(const std::vector<pathElement>& elements, size_t n) {
  std::string out = "$";
  for (size_t i = 0; i < n && i < elements.size(); ++i) out += elements[i].raw;
  return out;
}

Result<int> multiMatchDepth(const std::string& key) {
  auto elements = splitYamlPathKey(key);
  if (!elements) return fail(elements.error());
  int depth = 0;
  for (size_t i = 0; i < elements->size(); ++i) {
    const std::string& raw = (*elements)[i].raw;
    // A recursive step adds one level and ends the count, whatever follows it: "$.a[*]..b" gives 1
    // + 1 = 2.
    if (raw.starts_with("..")) return depth + 1;
    // A wildcard counts only when another step follows it: "$.a[*].b[*].c" gives 2, while "$.a[*]"
    // gives 0.
    if (raw == "[*]" && i + 1 < elements->size()) ++depth;
  }
  return depth;
}

// The errors themselves are handed on along with the combined text, one bullet per error.
Error errorsToError(const std::vector<Error>& errors) {
  std::string text = format("error detected in condition of type 'yaml': %d error(s) found", errors.size());
  for (const auto& e : errors) text += "\n\t* " + e.message();
  return Error::wrapping(text, errors);
}

// ------------------------------------------------------------------- resource

Yaml::Yaml(Spec spec) : spec_(std::move(spec)), contentRetriever_(std::make_unique<core::text::Text>()) {}

Result<std::unique_ptr<Yaml>> Yaml::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  return New(std::move(*s));
}

// The order matters: keys are rewritten first because Validate() splits them and compares them for
// duplicates, and files are indexed only for settings that passed.
Result<std::unique_ptr<Yaml>> Yaml::New(Spec spec) {
  // The constructor is private, so std::make_unique could not call it from outside the class.
  std::unique_ptr<Yaml> y(new Yaml(std::move(spec)));
  // An empty Key must stay empty. Rewriting would turn it into "$.", and Validate() could no
  // longer tell that it is missing.
  if (!y->spec_.Key.empty()) y->spec_.Key = sanitizeYamlPathKey(y->spec_.Key);
  for (auto& k : y->spec_.Keys) k = sanitizeYamlPathKey(k);
  if (auto st = y->spec_.Validate(); !st) return fail(st.error());
  // Only the number of entries matters until an operation rebuilds the index.
  auto add = [&](const std::string& p) {
    std::string clean = p.starts_with("file://") ? p.substr(7) : p;
    y->files_.emplace(p, file{clean, clean, "", false});
  };
  if (!y->spec_.File.empty()) add(y->spec_.File);
  for (const auto& f : y->spec_.Files) add(f);
  return y;
}

record::Any Yaml::ReportConfig() {
  // The fields are cleared on a copy, so spec_ keeps them for the operations.
  Spec shown = spec_;
  shown.DocumentIndex.reset();
  shown.Comment.clear();
  return record::Any::of(shown);
}

Status Yaml::initFiles(const Resolver& resolver) {
  // The index starts empty on each operation, so entries and contents of an earlier run do not
  // leak into this one.
  files_.clear();
  auto add = [&](const std::string& p) {
    std::string clean = p.starts_with("file://") ? p.substr(7) : p;
    files_.emplace(p, file{clean, clean, "", false});
  };
  if (!spec_.File.empty()) {
    if (spec_.SearchPattern) {
      // Patterns are searched from the resolver's directory. A search without matches is not an
      // error here: the index stays empty and the caller decides what that means.
      auto found = utils::FindFilesMatchingPathPattern(resolver.Dir(), spec_.File);
      if (!found) return fail(format("unable to find file matching %q: %s", spec_.File, found.error().message()));
      for (const auto& p : *found) add(p);
    } else {
      add(spec_.File);
    }
  }
  for (const auto& f : spec_.Files) {
    if (spec_.SearchPattern) {
      auto found = utils::FindFilesMatchingPathPattern(resolver.Dir(), f);
      if (!found) return fail(format("unable to find files matching %q: %s", f, found.error().message()));
      // A path matched by two patterns gets one entry, since emplace leaves an existing key alone.
      for (const auto& p : *found) add(p);
    } else {
      add(f);
    }
  }
  return UpdateAbsoluteFilePath(resolver);
}

Status Yaml::UpdateAbsoluteFilePath(const Resolver& resolver) {
  for (auto& [name, f] : files_) {
    // Resolution starts from the original path, not from filePath, which leaves the configured
    // form available for messages.
    auto resolved = resolver.Resolve(f.originalFilePath);
    if (!resolved) return fail(resolved.error());
    if (*resolved != f.originalFilePath)
      log::Debugf("Relative path detected: changing from %q to %q", url::RedactText(f.originalFilePath),
                  url::RedactText(*resolved));
    f.filePath = *resolved;
  }
  return {};
}

// Needs the paths that initFiles() resolved. It stops at the first file that fails, with the files
// before it already loaded.
Status Yaml::Read(bool checked) {
  for (auto& [name, f] : files_) {
    if (!checked && !contentRetriever_->FileExists(f.filePath))
      return fail(format("%s The specified file %q does not exist", core::result::FAILURE, f.filePath));
    auto content = contentRetriever_->ReadAll(f.filePath);
    if (!content) return fail(content.error());
    // The fresh content replaces whatever the entry held, so changed has to be reset along with
    // it.
    f.content = std::move(*content);
    f.changed = false;
  }
  return {};
}

// The indexes of the documents an operation looks at.
std::vector<size_t> selectedDocuments(const std::optional<int>& index, size_t count);
// An index outside the file, negative ones included, gives an empty list rather than an error.
// With 3 documents, no index gives 0, 1, 2; index 1 gives 1; index 3 gives nothing.
std::vector<size_t> selectedDocuments(const std::optional<int>& index, size_t count) {
  std::vector<size_t> out;
  if (!index) {
    for (size_t i = 0; i < count; ++i) out.push_back(i);
  } else if (*index >= 0 && static_cast<size_t>(*index) < count) {
    out.push_back(static_cast<size_t>(*index));
  }
  return out;
}

Status Yaml::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  // The status and the description are masked, but Information is left as source() set it, because
  // it carries the value itself.
  Status st = redact::Masked(source(resolver, result));
  result.Description = url::RedactText(result.Description);
  return st;
}

Status Yaml::Condition(const Context&, const std::string& input, ScmHandler*, const Resolver& resolver, bool& pass,
                       std::string& message) {
  // The message is masked after condition() has finished, whether it succeeded or failed, since
  // both outcomes can leave a file address in the texts.
  Status st = redact::Masked(condition(input, resolver, pass, message));
  message = url::RedactText(message);
  return st;
}

Status Yaml::Target(const Context&, const std::string& input, ScmHandler*, const Resolver& resolver, bool dryRun,
                    core::result::Target& result) {
  // Masking wraps the dry run as well as the real one, because both fill the same result.
  Status st = redact::Masked(target(input, resolver, dryRun, result));
  result.Description = url::RedactText(result.Description);
  return st;
}

Status Yaml::source(const Resolver& resolver, core::result::Source& result) {
  if (spec_.SearchPattern)
    return fail("validation error in sources of type 'yaml': the attribute `spec.searchpattern` is not supported for source");
  // At this point files_ holds the entries New() indexed, so too many files are refused before any
  // path is resolved or read.
  if (files_.size() > 1) {
    std::string msg =
        "validation error in sources of type 'yaml': the attributes `spec.files` can't contain more than one element "
        "for sources";
    log::Errorf("%s", msg);
    return fail(msg);
  }
  if (!spec_.Value.empty()) log::Warningf("Key 'Value' is not used by source YAML");
  if (spec_.Key.empty())
    return fail("validation error in sources of type 'yaml': the attribute `spec.key` is required, `spec.keys` is only "
                "read by targets");
  // Rebuilding the index gives the entries their resolved paths, which Read() needs.
  if (auto st = initFiles(resolver); !st) return fail(errorf("init files: %w", st.error()));
  if (files_.empty()) return fail("no yaml file found");
  if (files_.size() > 1) return fail("multiple yaml files found, please specify only one file");
  if (auto st = Read(); !st) return fail(errorf("reading yaml file: %w", st.error()));
  const file& f = files_.begin()->second;

  // The optional separates a key that is missing from a key whose value is empty; the latter is a
  // successful source with an empty text.
  std::optional<std::string> found;
  switch (engineOf(spec_.Engine)) {
    case EngineKind::Default: {
      auto path = yamlpath::Path::Compile(spec_.Key);
      if (!path) return fail(errorf("crafting yamlpath query: %w", path.error()));
      auto docs = yamllib::Parse(f.content);
      if (!docs) return fail(errorf("parsing yaml file: %w", docs.error()));
      // The first selected document that yields a value wins, and later ones are not searched.
      for (size_t i : selectedDocuments(spec_.DocumentIndex, docs->size())) {
        const yamllib::Node& body = (*docs)[i].root;
        auto sel = path->Find(body);
        if (!sel) return fail(errorf("searching in yaml document index %d: %w", i, sel.error()));
        // YAML anchors belong to one document, so the lookup is built anew for each of them.
        yamlpath::Anchors anchors(body);
        if (sel->kind == yamlpath::Selection::Kind::Node) {
          found = nodeValue(*sel->node, anchors);
        } else if (sel->kind == yamlpath::Selection::Kind::List && !sel->items.empty()) {
          // The matches of a wildcard, as a YAML sequence.
          Value list = Value::array();
          // A std::function is used because the lambda calls itself: nested lists from several
          // wildcards stay nested in the result, and an item without a match becomes null.
          std::function<Value(const yamlpath::Selection&)> toValue = [&](const yamlpath::Selection& s) -> Value {
            if (s.kind == yamlpath::Selection::Kind::None) return nullptr;
            if (s.kind == yamlpath::Selection::Kind::List) {
              Value a = Value::array();
              for (const auto& item : s.items) a.push_back(toValue(item));
              return a;
            }
            const yamllib::Node* r = anchors.Resolve(*s.node);
            // An alias that cannot be resolved is converted as it stands, and a node that cannot
            // be converted falls back to its text, so an item is not dropped.
            auto v = yamllib::ToValue(r != nullptr ? *r : *s.node);
            return v ? *v : Value(s.node->value);
          };
          for (const auto& item : sel->items) list.push_back(toValue(item));
          std::string out = yamllib::Marshal(list, yamllib::MarshalOptions{2, json::KeyOrder::Stored});
          while (!out.empty() && out.back() == '\n') out.pop_back();
          found = out;
        }
        if (found) break;
      }
      break;
    }
    case EngineKind::YamlPath: {
      auto q = yamlpath::Query::Compile(spec_.Key);
      if (!q) return fail(errorf("crafting yamlpath query: %w", q.error()));
      auto docs = yamllib::Parse(f.content);
      if (!docs) return fail(errorf("parsing yaml file %q: %w", f.originalFilePath, docs.error()));
      for (size_t i : selectedDocuments(spec_.DocumentIndex, docs->size())) {
        auto nodes = q->Find((*docs)[i].root);
        if (nodes.empty()) continue;
        yamlpath::Anchors anchors((*docs)[i].root);
        // Only the first match is used, unlike the default engine, which returns the matches of a
        // wildcard as a sequence.
        const yamllib::Node* n = anchors.Resolve(*nodes.front());
        // A collection or an unresolved alias gives an empty text, but still counts as found.
        // Unlike nodeValue(), this has no special case for null.
        found = n != nullptr && n->isScalar() ? n->value : "";
        break;
      }
      break;
    }
    case EngineKind::Unsupported: return fail(format("unsupported engine %q", spec_.Engine));
  }
  // Also reached when DocumentIndex lies past the last document, since the loop then had nothing
  // to search.
  if (!found) return fail(format("impossible to find any key for the specified path: %s", spec_.Key));
  result.Result = core::result::SUCCESS;
  result.Information = *found;
  result.Description = format("value %q found for key %q in the yaml file %q", *found, spec_.Key, f.originalFilePath);
  return {};
}

Status Yaml::condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) {
  // The outputs are reset first so that each early return means "not met". A success status with
  // pass false is a condition that does not hold; a failed status is one that could not be judged.
  pass = false;
  message.clear();
  if (spec_.KeyOnly && !spec_.Value.empty())
    return fail(
        "validation error in condition of type 'yaml': both `spec.value` and `spec.keyonly` specified while mutually "
        "exclusive. Remove one of these 2 directives");
  if (spec_.Key.empty())
    return fail("validation error in condition of type 'yaml': the attribute `spec.key` is required, `spec.keys` is "
                "only read by targets");
  if (auto st = initFiles(resolver); !st) return fail(errorf("init yaml files: %w", st.error()));
  if (files_.empty()) {
    // With a pattern, finding no file is a condition that does not hold; with fixed paths it is an
    // error.
    if (spec_.SearchPattern) {
      message = "no yaml file found matching criteria";
      return {};
    }
    return fail("no yaml file found");
  }
  if (auto st = Read(); !st) return fail(errorf("reading yaml file: %w", st.error()));

  EngineKind engine = engineOf(spec_.Engine);
  // Ruling this out before the loop lets the else branch below stand for the path-query engine
  // alone.
  if (engine == EngineKind::Unsupported) return fail(format("unsupported yaml engine %q", spec_.Engine));
  // Problems and values are gathered over all files before anything is decided, so one bad file
  // does not hide the problems of the others.
  std::vector<Error> errs;
  std::vector<std::string> values;
  for (const auto& [name, f] : files_) {
    const std::string& fileName = f.originalFilePath;
    if (engine == EngineKind::Default) {
      auto path = yamlpath::Path::Compile(spec_.Key);
      if (!path) {
        errs.emplace_back(format("%q - crafting yamlpath query: %s", fileName, path.error().message()));
        continue;
      }
      auto docs = yamllib::Parse(f.content);
      if (!docs) {
        errs.emplace_back(format("%q - parsing yaml file: %s", fileName, docs.error().message()));
        continue;
      }
      for (size_t i : selectedDocuments(spec_.DocumentIndex, docs->size())) {
        const yamllib::Node& body = (*docs)[i].root;
        auto sel = path->Find(body);
        if (!sel) {
          errs.push_back(errorf("%q - searching in yaml file: %w", fileName, sel.error()));
          continue;
        }
        // Every node a wildcard matched counts as a value of its own.
        std::vector<const yamllib::Node*> matched;
        // Walks the nested lists of a selection down to their nodes. A selection without a match
        // adds nothing, which leaves matched empty.
        std::function<void(const yamlpath::Selection&)> collect = [&](const yamlpath::Selection& s) {
          if (s.kind == yamlpath::Selection::Kind::Node) matched.push_back(s.node);
          for (const auto& item : s.items) collect(item);
        };
        collect(*sel);
        if (matched.empty()) {
          // The error is wrapped with %w so that the KeyOnly branch further down can still
          // recognise it as a missing key.
          errs.push_back(errorf("%q - %w", fileName, ErrKeyNotFound));
          continue;
        }
        yamlpath::Anchors anchors(body);
        for (const yamllib::Node* n : matched) values.push_back(nodeValue(*n, anchors));
      }
    } else {
      auto q = yamlpath::Query::Compile(spec_.Key);
      if (!q) {
        errs.push_back(errorf("%q - crafting yamlpath query: %w", fileName, q.error()));
        continue;
      }
      auto docs = yamllib::Parse(f.content);
      if (!docs) {
        errs.push_back(errorf("%q - parsing yaml file: %w", fileName, docs.error()));
        continue;
      }
      // A missing key is judged per file here, but per document in the default engine. If only the
      // second of two documents has the key, this engine records one value and no error, while the
      // default one records an error too.
      bool any = false;
      for (size_t i : selectedDocuments(spec_.DocumentIndex, docs->size())) {
        yamlpath::Anchors anchors((*docs)[i].root);
        for (const yamllib::Node* n : q->Find((*docs)[i].root)) {
          const yamllib::Node* r = anchors.Resolve(*n);
          values.push_back(r != nullptr && r->isScalar() ? r->value : "");
          any = true;
        }
      }
      if (!any) errs.push_back(errorf("%q - %w", fileName, ErrKeyNotFound));
    }
  }

  std::string fileNames;
  for (const auto& [name, f] : files_) fileNames += (fileNames.empty() ? "" : ",") + f.originalFilePath;

  if (!errs.empty()) {
    // When values are compared, a missing key in one file is enough to fail the whole condition.
    if (!spec_.KeyOnly) return fail(errorsToError(errs));
    // A check for existence tolerates missing keys, but a bad path or unparsable file is still an
    // error.
    for (const auto& e : errs)
      if (!e.is(ErrKeyNotFound)) return fail(errorsToError(errs));
    // With a pattern, one file holding the key is enough. With fixed paths, a single missing key
    // means the condition does not hold.
    if (!spec_.SearchPattern || values.empty()) {
      message = "key not found in yaml file(s)";
      return {};
    }
    pass = true;
    message = format("key %q found in yaml file(s) [%q]", spec_.Key, fileNames);
    return {};
  }
  if (!spec_.KeyOnly) {
    std::string expected = spec_.Value;
    // A non-empty input takes the place of the configured value, and having both is refused as
    // ambiguous. With neither, expected stays empty and the key must hold an empty text.
    if (!source.empty()) {
      if (!spec_.Value.empty())
        return fail(
            "validation error in condition of type 'yaml': input source value detected, while `spec.value` "
            "specified. Add 'disablesourceinput: true' to your manifest to keep ``spec.value`");
      expected = source;
    }
    if (values.empty()) {
      // Nothing was looked at (a documentindex past the last document): that holds nothing.
      message = format("key %q not found in yaml file(s) [%q]", spec_.Key, fileNames);
      return {};
    }
    // Every collected value has to match, and the first that differs is reported. The comparison
    // is on text, so "1.0" and "1.00" are different.
    for (const auto& v : values) {
      if (v != expected) {
        message = format("key %q, is incorrectly set to %q and should be %q", spec_.Key, v, expected);
        return {};
      }
    }
    pass = true;
    message = format("key %q is correctly set to %q", spec_.Key, expected);
    return {};
  }
  if (files_.size() != values.size()) {
    message = format("key %q not found in yaml file(s) [%q]", spec_.Key, fileNames);
    return {};
  }
  pass = true;
  message = format("key %q found in yaml file(s) [%q]", spec_.Key, fileNames);
  return {};
}

}  // namespace korvatine::plugins::resources::yaml
