/*
 * Runs a WebAssembly module as an autodiscovery crawler. New turns the options into a wasm
 * manifest holding the module's location, checksum, allowed hosts and directories;
 * DiscoverManifests then starts an instance, passes it a JSON document and reads a list of
 * manifests from its JSON answer. While it runs, the module can call two host functions,
 * registered at program start, that build a docker source spec or a version pattern. Crawl
 * failures go back to the caller with a prefix naming the step, whereas a host function that fails
 * logs the reason at debug level and gives the module no answer.
 */
#include "pkg/plugins/autodiscovery/plugin/plugin.hpp"

#include <unistd.h>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::autodiscovery::plugin {

namespace log = ::korvatine::core::log;

namespace {

// The names offered to each module instance. They must match the names registered just below, so a
// new host function has to be added in both places.
const std::vector<std::string> kHostFunctions = {"generate_docker_source_spec", "versionfilter_greater_than_pattern"};

// Registered at start-up so that the runner child of the program has them too.
const bool registered = [] {
  wasm::RegisterHostFunction("generate_docker_source_spec", generateDockerSourceSpec);
  wasm::RegisterHostFunction("versionfilter_greater_than_pattern", versionFilterGreaterThanPattern);
  return true;
}();

// Falls back to "." when the directory can't be read or its path doesn't fit the buffer; relative
// allowed paths then stay relative.
std::string currentDir() {
  char buf[4096];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

// Input of generate_docker_source_spec, for example {"Image": "nginx", "Tag": "1.25"}.
struct dockerSpecInput {
  std::string Image;
  std::string Tag;
  static const record::Fields<dockerSpecInput>& fields() {
    static const record::Fields<dockerSpecInput> f{record::field("Image", &dockerSpecInput::Image),
                                                   record::field("Tag", &dockerSpecInput::Tag)};
    return f;
  }
};

// Input of versionfilter_greater_than_pattern: a filter object and the version pattern to build
// on.
struct greaterThanInput {
  core::versionfilter::Filter VersionFilter;
  std::string Pattern;
  static const record::Fields<greaterThanInput>& fields() {
    static const record::Fields<greaterThanInput> f{
        record::field("VersionFilter", &greaterThanInput::VersionFilter),
        record::field("Pattern", &greaterThanInput::Pattern)};
    return f;
  }
};

/// The JSON object of a host function's input, or none (logged).
template <class T>
std::optional<T> readInput(const std::string* input) {
  // A null pointer means that the module's input could not be read; it ends like malformed JSON,
  // with a debug line and no value.
  if (!input) {
    log::Debugf("reading input string: %s", "no such block");
    return std::nullopt;
  }
  auto parsed = json::Parse(*input);
  if (!parsed) {
    log::Debugf("unmarshalling input string: %s", parsed.error().message());
    return std::nullopt;
  }
  // JSON null goes on to the decoder like an object; arrays, strings, numbers and booleans are
  // refused here.
  if (!parsed->is_object() && !parsed->is_null()) {
    log::Debugf("unmarshalling input string: %s", "json: cannot unmarshal " + std::string(parsed->type_name()) +
                                                      " into Go value of type struct");
    return std::nullopt;
  }
  auto decoded = record::decodeAs<T>(*parsed);
  if (!decoded) {
    log::Debugf("unmarshalling input string: %s", decoded.error().message());
    return std::nullopt;
  }
  return *decoded;
}

// Answers keep ">" and "&" as they are (no HTML escapes): a module reads
// them as data, and a version filter pattern stays readable.
std::optional<std::string> encodeAnswer(const Value& v) {
  try {
    // An indent of -1 writes everything on one line. The strict handler throws on invalid UTF-8,
    // which the catch below turns into no answer instead of letting an exception reach the wasm
    // call.
    return v.dump(-1, ' ', false, Value::error_handler_t::strict);
  } catch (const std::exception& e) {
    log::Debugf("marshaling output string: %s", e.what());
    return std::nullopt;
  }
}

// Writes the filter key by key, so a field added to the filter type stays invisible to modules
// until it is added here too.
Value filterValue(const core::versionfilter::Filter& f) {
  Value v = Value::object();
  v["Kind"] = f.Kind;
  v["Pattern"] = f.Pattern;
  v["Strict"] = f.Strict;
  v["Regex"] = f.Regex;
  v["ReplaceAll"] = Value::object();
  v["ReplaceAll"]["Pattern"] = f.ReplaceAll.Pattern;
  v["ReplaceAll"]["Replacement"] = f.ReplaceAll.Replacement;
  return v;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  using record::field;
  using S = Spec;
  // For AllowedPaths and Timeout, unset differs from empty or zero: the defaults are filled in
  // with value_or where they are used, so a Timeout of 0 survives as "no limit".
  static const record::Fields<S> f{
      field("Spec", &S::Options).doc("options handed unchanged to the module").omitEmpty(),
      field("AllowedPaths", &S::AllowedPaths)
          .doc("directories the module may read, as host[:guest]; default .:/mnt")
          .omitEmpty(),
      field("AllowHosts", &S::AllowHosts).doc("hosts the module may reach over HTTP").omitEmpty(),
      field("Timeout", &S::Timeout).doc("time limit in milliseconds; default 60000, 0 for none").omitEmpty(),
      field("Sha256", &S::Sha256).doc("expected SHA-256 of the module; checked before it is loaded").omitEmpty(),
  };
  return f;
}

// Maps host directories to the paths a module sees. With base /repo, "data:/in" gives /repo/data
// -> /in. Without a colon the entry serves as both, so "data" gives /repo/data -> data: only the
// host side is made absolute.
std::map<std::string, std::string> allowedPathMap(const std::vector<std::string>& entries, const std::string& base) {
  std::map<std::string, std::string> out;
  for (const auto& entry : entries) {
    std::string host = entry, guest = entry;
    // Splits at the first colon, so a host path can't contain one, while a guest path may.
    if (auto colon = entry.find(':'); colon != std::string::npos) {
      host = entry.substr(0, colon);
      guest = entry.substr(colon + 1);
    }
    if (!host.starts_with("/")) {
      log::Debugf("Relative path %q detected, converting to absolute path based on working directory %q\n", host,
                  base);
      host = fs::Join(base, host);
    }
    // Keyed by host directory: if two entries name the same one, the later guest path replaces the
    // earlier.
    out[host] = guest;
  }
  return out;
}

// Only decodes and stores settings; a missing or broken module shows up later, in
// DiscoverManifests. Null options count as an empty object.
Result<std::unique_ptr<Plugin>> Plugin::New(const Value& options, const std::string& rootDir,
                                            const std::string& scmID, const std::string& actionID,
                                            const std::string& location) {
  auto spec = record::decodeAs<Spec>(options.is_null() ? Value::object() : options);
  if (!spec) return fail(spec.error());
  std::unique_ptr<Plugin> p(new Plugin());
  // Anything without one of these lower-case prefixes is taken as a file path.
  if (location.starts_with("http://") || location.starts_with("https://"))
    p->manifest_.url = location;
  else
    p->manifest_.path = location;
  p->manifest_.sha256 = spec->Sha256;
  log::Debugf("Configuring plugin allowed hosts: %v\n", spec->AllowHosts);
  p->manifest_.allowedHosts = spec->AllowHosts;
  // The working directory stands in for an empty root only when paths are resolved; the module is
  // still told the empty rootdir it was given.
  std::string base = rootDir.empty() ? currentDir() : rootDir;
  auto entries = spec->AllowedPaths.value_or(std::vector<std::string>{".:/mnt"});
  for (const auto& [host, guest] : allowedPathMap(entries, base)) {
    log::Debugf("Adding allowed path %q -> %q to plugin manifest\n", host, guest);
    p->manifest_.allowedPaths[host] = guest;
  }
  // Moves the decoded options away, so every read of spec has to come before this line.
  p->spec_ = std::move(*spec);
  p->rootDir_ = rootDir;
  p->scmID_ = scmID;
  p->actionID_ = actionID;
  return p;
}

// Builds the text passed to the module, in the form
// {"scmid":"x","actionid":"","rootdir":"/repo","spec":{...}}. Only the free options go under
// "spec"; hosts, paths, timeout and checksum are not passed on. Sorted keys make equal options
// give equal text.
Result<std::string> Plugin::inputDocument() const {
  // A struct in field order; the free options as a map, keys sorted.
  std::string out = "{\"scmid\":";
  json::AppendString(out, scmID_);
  out += ",\"actionid\":";
  json::AppendString(out, actionID_);
  out += ",\"rootdir\":";
  json::AppendString(out, rootDir_);
  auto spec = json::Marshal(spec_.Options, json::KeyOrder::Sorted);
  if (!spec) return fail(spec.error());
  out += ",\"spec\":" + *spec + "}";
  return out;
}

// Separates "found nothing" from a bad answer: JSON null, a missing list and a null list all give
// an empty result, while empty output or a wrong type is an error.
Result<std::vector<std::string>> parsePluginOutput(const std::string& output) {
  if (output.empty()) return fail("unexpected end of JSON input");
  auto parsed = json::Parse(output);
  if (!parsed) return fail(parsed.error());
  if (parsed->is_null()) return std::vector<std::string>{};
  if (!parsed->is_object())
    return fail(format("json: cannot unmarshal %s into Go value of type plugin.pluginOutput", parsed->type_name()));
  // Keys match without regard to case; an exact match wins.
  const Value* list = nullptr;
  // For {"Manifests": ["a"], "manifests": ["b"]} the result is b: the exact key ends the loop, and
  // a key differing in case is kept only until then, the first such key winning.
  for (const auto& [key, value] : parsed->items()) {
    if (key == "manifests") {
      list = &value;
      break;
    }
    if (!list && record::detail::lower(key) == "manifests") list = &value;
  }
  std::vector<std::string> manifests;
  if (!list || list->is_null()) return manifests;
  if (!list->is_array())
    return fail(format("json: cannot unmarshal %s into Go struct field pluginOutput.manifests of type []string",
                       list->type_name()));
  for (const auto& item : *list) {
    // One item that isn't a string fails the whole answer, so a partial list is never returned.
    if (!item.is_string())
      return fail(format("json: cannot unmarshal %s into Go struct field pluginOutput.manifests of type string",
                         item.type_name()));
    manifests.push_back(item.get<std::string>());
  }
  return manifests;
}

Result<std::vector<std::string>> Plugin::DiscoverManifests() {
  // Works on a copy, so the timeout set below doesn't alter the stored manifest and each call
  // starts from the same settings.
  wasm::Manifest manifest = manifest_;
  uint64_t timeout = spec_.Timeout.value_or(kDefaultTimeoutMs);
  if (timeout != 0) manifest.timeout = std::chrono::milliseconds(timeout);

  wasm::Options options;
  options.hostFunctions = kHostFunctions;
  options.logLevel = log::Level();
  // Lines the module prints are redacted before they reach the progress output.
  options.console = [](const std::string& line) {
    log::progress().Write(redact::Text(line) + "\n");
  };
  // Only the info level is kept; every other level, warnings and errors included, is logged as
  // debug.
  options.log = [](wasm::engine::Level level, const std::string& text) {
    if (level == wasm::engine::Level::Info) log::Infof("%s", text);
    else log::Debugf("%s", text);
  };
  auto instance = wasm::Plugin::New(manifest, std::move(options));
  if (!instance) return fail(errorf("creating plugin: %w", instance.error()));
  auto input = inputDocument();
  if (!input) return fail(errorf("formatting plugin input data: %w", input.error()));
  auto output = instance->Call("_start", *input);
  if (!output) {
    // Loading can still fail at the call, after the instance was created. Such an error gets the
    // same prefix as a failed creation, so users see one message for a module that can't be
    // loaded.
    if (output.error().is(wasm::ErrLoad)) return fail(errorf("creating plugin: %w", output.error()));
    return fail(errorf("calling plugin: %w", output.error()));
  }
  auto manifests = parsePluginOutput(*output);
  if (!manifests) return fail(errorf("unable to parse autodiscovery plugin output: %w", manifests.error()));
  return *manifests;
}

// Answers with the source spec derived from an image and tag, or with nothing if the input is
// unusable or no spec can be derived.
std::optional<std::string> generateDockerSourceSpec(const std::string* input) {
  log::Debugf("Calling generate_docker_source_spec wasm host function");
  auto in = readInput<dockerSpecInput>(input);
  if (!in) return std::nullopt;
  auto spec = resources::dockerimage::NewDockerImageSpecFromImage(in->Image, in->Tag, {});
  if (!spec) {
    log::Debugf("no source spec generated for image %q and tag %q", in->Image, in->Tag);
    return std::nullopt;
  }
  Value v = Value::object();
  // An empty list is written as null rather than [], so a module has to accept both null and an
  // array here.
  if (spec->Architectures.empty()) {
    v["Architectures"] = nullptr;
  } else {
    v["Architectures"] = Value::array();
    for (const auto& a : spec->Architectures) v["Architectures"].push_back(a);
  }
  v["Architecture"] = spec->Architecture;
  v["Image"] = spec->Image;
  v["Tag"] = spec->Tag;
  v["Username"] = spec->InlineKeyChain.Username;
  v["Password"] = spec->InlineKeyChain.Password;
  v["Token"] = spec->InlineKeyChain.Token;
  v["VersionFilter"] = filterValue(spec->VersionFilter);
  v["TagFilter"] = spec->TagFilter;
  v["Age"] = Value::object();
  v["Age"]["Minimum"] = spec->Age.Minimum;
  v["Age"]["Maximum"] = spec->Age.Maximum;
  return encodeAnswer(v);
}

// Answers {"pattern": "..."} with the pattern the given filter derives from the input's Pattern.
// The answer's key is lower case, unlike the capitalised keys of the other host function's answer.
std::optional<std::string> versionFilterGreaterThanPattern(const std::string* input) {
  log::Debugf("Calling versionfilter_greater_than_pattern wasm host function");
  auto in = readInput<greaterThanInput>(input);
  if (!in) return std::nullopt;
  // The filter exactly as received: no defaults, so a kind must be given.
  auto pattern = in->VersionFilter.GreaterThanPattern(in->Pattern);
  if (!pattern) {
    log::Debugf("generating greater than pattern: %s", pattern.error().message());
    return std::nullopt;
  }
  Value v = Value::object();
  v["pattern"] = *pattern;
  return encodeAnswer(v);
}

}  // namespace korvatine::plugins::autodiscovery::plugin
