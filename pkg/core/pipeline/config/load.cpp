/*
 * Turns one manifest file and its partials into the list of pipeline configs to run. New joins the
 * partials and the manifest into one text, keeping track of which lines came from which file, then
 * renders it and decodes it into specs, through loadCue for CUE and unmarshalConfigSpec for the
 * rest. Each spec is then given its defaults, validated and filtered by pipeline ID and labels.
 * The configs of one load share a single manifestStream with the rendered text, the secret texts
 * and the flags of that load.
 */
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "lib/cue/cue.hpp"
#include "lib/diff/diff.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hash/hash.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/schema.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::pipeline::config {

namespace {

// The most a manifest read from a pipe may hold.
constexpr size_t kMaxPipedManifestBytes = size_t{16} << 20;

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The slash is kept, so "/m.yaml" gives "/" instead of an empty path.
  return core::pathresolver::cleanPath(path.substr(0, slash + 1));
}

// The rendering context of the manifest, rooted at the working directory.
Result<Template> rendering(const ManifestLoadOptions& load, const std::vector<manifestFragment>& fragments) {
  auto cwd = fs::Getwd();
  if (!cwd) return fail(cwd.error());
  Template t;
  t.ManifestFile = load.ManifestFile;
  t.ValuesFiles = load.ValuesFiles;
  t.ValuesInline = load.ValuesInline;
  t.SecretsFiles = load.SecretsFiles;
  t.Fragments = fragments;
  t.FileSystemRoot = *cwd;
  return t;
}

// A CUE position "<name>:<line>:<col>: " at the start of `message`, given
// in the concatenated text, told as the line of the file it came from.
std::string locateCueError(const std::string& message, const std::string& name,
                           const std::vector<manifestFragment>& fragments) {
  // The colon is part of the prefix, so a longer file name that merely starts with `name` does not
  // match.
  if (!message.starts_with(name + ":")) return message;
  size_t start = name.size() + 1, end = start;
  while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
  // Without digits followed by a colon there is no position to translate, and the message is
  // returned unchanged.
  if (end == start || end >= message.size() || message[end] != ':') return message;
  int line = std::atoi(message.substr(start, end - start).c_str());
  for (const auto& f : fragments) {
    if (line >= f.firstLine && line <= f.lastLine())
      return format("%s:%d%s", f.file, line - f.firstLine + 1, message.substr(end));
  }
  return message;
}

// Evaluates a CUE manifest (with the run's values unless templating is
// disabled) and decodes it into one document.
Result<config::Spec> loadCue(const ManifestLoadOptions& load, const std::string& manifest, const std::string& text,
                             const std::vector<manifestFragment>& fragments, std::vector<std::string>& secretTexts) {
  // An error whose message needs no rewriting is passed on as it is; otherwise the new message
  // wraps it, so that the original error can still be matched.
  auto located = [&](const Error& err) {
    std::string message = locateCueError(err.message(), manifest, fragments);
    return message == err.message() ? err : Error::wrapping(message, {err});
  };
  cue::Instance instance;
  if (load.DisableTemplating) {
    // Nothing is rendered on this path, so `secretTexts` is left as the caller gave it.
    instance = cue::Compile(text, manifest);
  } else {
    auto made = rendering(load, fragments);
    if (!made) return fail(made.error());
    Template& t = *made;
    auto compiled = t.NewCueTemplate(text);
    if (!compiled) return fail(compiled.error());
    instance = std::move(*compiled);
    // rendering() sets only the names of the secrets files, so the secrets can be collected only
    // after NewCueTemplate has run.
    secretTexts = secretLeaves(t.Secrets);
    if (TemplatingDiff) {
      // Both sides of the diff go through the CUE formatter, so that a mere difference in layout
      // does not show up as a templating change.
      auto raw = cue::Format(text, manifest);
      if (!raw) {
        log::Errorf("Error formatting %q for diff: %s", manifest, located(raw.error()).message());
        return fail(located(raw.error()));
      }
      auto templated = instance.Format();
      if (!templated) {
        log::Errorf("Error formatting %q (templated) for diff: %s", manifest, located(templated.error()).message());
        return fail(located(templated.error()));
      }
      // This stream exists only for its redact(), which needs the secret texts to be set before
      // the diff is passed through it.
      manifestStream shown;
      shown.secretTexts = secretTexts;
      std::string d = shown.redact(diff::Diff("raw manifest", "templated manifest", *raw, *templated));
      if (!d.empty()) log::Debugf("Golang templating change detected:\n%s\n\n---\n", d);
      else log::Debugf("no Golang templating detected");
    }
  }
  auto value = instance.Decode();
  if (!value) return fail(located(value.error()));
  config::Spec spec;
  // Keys match as written, as in YAML manifests: a key matched without
  // regard to case could feed a field and its deprecated twin at once.
  if (auto st = record::decode(*value, spec, record::DecodeOptions{.exactKeys = true}); !st) return fail(st.error());
  return spec;
}

}  // namespace

// Appends one spec to `specs` for each document that is not empty. The documents are collected
// aside first, so when any of them fails to parse or decode, `specs` is left untouched.
Status unmarshalConfigSpec(std::string_view text, std::vector<config::Spec>& specs) {
  auto docs = yaml::Parse(text);
  if (!docs) return fail(docs.error());
  std::vector<config::Spec> decoded;
  for (const auto& doc : *docs) {
    // Filled by ToValue and read by the decoder through a pointer in `options`, so it has to live
    // until this document is decoded.
    std::map<std::string, std::string> texts;
    auto value = yaml::ToValue(doc.root, texts);
    if (!value) return fail(value.error());
    // A document with nothing in it ("---" at the end of a stream) describes no pipeline.
    if (value->is_null()) continue;
    record::DecodeOptions options{.exactKeys = true, .scalarsToText = true};
    options.scalarTexts = &texts;
    config::Spec spec;
    if (auto st = record::decode(*value, spec, options); !st) return fail(st.error());
    decoded.push_back(std::move(spec));
  }
  for (auto& s : decoded) specs.push_back(std::move(s));
  return {};
}

// Loads the manifest named in `load` and returns the configs that pass validation and the filters.
// An empty `pipelineIDs` or `labels` means no filtering, and the result may be empty without being
// an error.
Result<std::vector<Config>> New(const ManifestLoadOptions& load, const ManifestOptions& defaults,
                                const std::vector<std::string>& pipelineIDs,
                                const std::map<std::string, std::string>& labels) {
  const std::string& manifest = load.ManifestFile;
  size_t slash = manifest.rfind('/');
  std::string baseName = slash == std::string::npos ? manifest : manifest.substr(slash + 1);

  // Read once, for the checksum and the text: a pipe ("--config <(...)")
  // gives its content only once. Only regular files and pipes are read, so
  // a link to a device or a FIFO without writer fails instead of never ending.
  auto manifestContent = fs::ReadRegularFileOrPipe(manifest, kMaxPipedManifestBytes);
  if (!manifestContent) {
    if (manifestContent.error().message().starts_with("open ")) log::Debugf("Can't open file %q", manifest);
    return fail(manifestContent.error());
  }
  // Taken before the content is moved into the joined text below, and over the manifest alone, so
  // partials and rendering have no effect on it.
  const std::string checksum = hash::Sha256Hex(*manifestContent);

  std::vector<manifestFragment> fragments;
  std::string text;
  bool hasPartials = false;
  const std::string manifestDir = dirOf(manifest);
  for (const auto& partial : load.PartialFiles) {
    // The read comes before the directory check, so a partial that cannot be read fails the load
    // even if its directory would have ruled it out.
    auto content = fs::ReadRegularFile(partial);
    if (!content) return fail(format("loading Korvatine partial manifest %q: %v", partial, content.error()));
    if (dirOf(partial) == manifestDir) {
      log::Debugf("Partial content detected from: %q", partial);
      text += appendFragment(fragments, partial, std::move(*content));
      hasPartials = true;
    } else {
      log::Debugf("Ignoring partial from a different directory: %q", partial);
    }
  }

  log::Infof("Loading Pipeline %q", manifest);
  // The manifest goes last, after the partials, so its lines in the joined text are shifted by all
  // of theirs; `fragments` holds what is needed to shift them back.
  text += appendFragment(fragments, manifest, std::move(*manifestContent));

  size_t dot = baseName.rfind('.');
  // The dot is part of the extension, and a name without a dot has an empty one, which is accepted
  // only for a pipe.
  std::string ext = dot == std::string::npos ? "" : baseName.substr(dot);
  const bool isCue = ext == ".cue";
  // A pipe ("/dev/fd/63", "/dev/stdin") has no extension of its own; the
  // read above took only a pipe among the files that are not regular ones.
  struct stat st {};
  const bool piped = ::stat(manifest.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  if (isCue) {
    if (!Experimental) return fail("cuelang support is experimental, please use '--experimental' flag to enable it");
  } else if (!piped && ext != ".yaml" && ext != ".yml" && ext != ".json" && ext != ".tpl" && ext != ".tmpl") {
    log::Debugf("file extension '%s' not supported for file '%s'", ext, manifest);
    return fail(ErrConfigFileTypeNotSupported);
  }

  // With templating disabled nothing replaces this copy, and the text is decoded as written.
  std::string rendered = text;
  std::vector<std::string> secretTexts;
  std::vector<config::Spec> specs;
  if (isCue) {
    auto spec = loadCue(load, manifest, text, fragments, secretTexts);
    if (!spec) return fail(spec.error());
    specs.push_back(std::move(*spec));
  } else if (!load.DisableTemplating) {
    auto made = rendering(load, fragments);
    if (!made) return fail(made.error());
    Template& t = *made;
    auto out = t.NewStringTemplate(text);
    if (!out) return fail(out.error());
    rendered = std::move(*out);
    // As in loadCue, the secrets are there only once the template has been rendered.
    secretTexts = secretLeaves(t.Secrets);
    // Only shown at debug level, and a diff of a large manifest is costly.
    if (TemplatingDiff && log::IsDebug()) {
      manifestStream shown;
      shown.secretTexts = secretTexts;
      std::string d = shown.redact(diff::Diff("raw manifest", "templated manifest", text, rendered));
      if (!d.empty()) log::Debugf("Golang templating change detected:\n%s\n\n---\n", d);
      else log::Debugf("no Golang templating detected");
    }
  }

  // loadCue has already decoded its single spec; the other formats, JSON included, are read by the
  // YAML decoder.
  if (!isCue) {
    if (auto st = unmarshalConfigSpec(rendered, specs); !st) return fail(st.error());
  }
  // Runs after decoding has succeeded and returns no status, so schema problems are passed on but
  // do not stop the load.
  if (load.CheckSchema && !isCue) {
    if (load.SchemaCheck) load.SchemaCheck(manifest, rendered);
    else reportSchemaProblems(manifest, rendered, load.SchemaProblems);
  }

  // One stream is shared by every config of this load, not copied for each.
  auto stream = std::make_shared<manifestStream>();
  stream->hasPartials = hasPartials;
  stream->isCue = isCue;
  stream->secretTexts = std::move(secretTexts);
  if (!isCue) stream->rendered = rendered;

  std::vector<Config> accepted;
  Error lastErr;
  for (size_t k = 0; k < specs.size(); ++k) {
    Config c(manifest, std::move(specs[k]));
    // Counts the decoded specs from 0, so an empty YAML document takes no number; the second spec
    // of "m.yaml" gets the ID "m.yaml#1".
    c.index_ = k;
    c.stream_ = stream;
    c.SetManifestID(format("%s#%d", manifest, k));
    auto& spec = c.Spec;

    // The ID is the one written, else the hash of the name, else the file checksum. This has to
    // come before the name is defaulted from the file name below, or the checksum would never be
    // used.
    if (spec.PipelineID.empty()) {
      log::Debugf("pipelineid undefined, we'll try to generate one");
      if (!spec.Name.empty()) {
        log::Debugf("using pipeline name to generate the pipelineid");
        spec.PipelineID = hash::Sha256Hex(spec.Name);
      } else {
        log::Debugf("pipeline name undefined, we'll use the manifest file checksum");
        spec.PipelineID = checksum;
      }
    }
    if (spec.Version.empty()) spec.Version = version::Version;
    // Merge fills only what is unset, so the manifest's own option wins over the default.
    spec.Options.Merge(defaults);

    if (auto st = c.EnsureLocalScm(); !st) {
      log::Errorf("No local scm configured %s", st.error().message());
      lastErr = st.error();
      continue;
    }
    lastErr = Error();

    if (!spec.PullRequests.empty()) {
      if (!spec.Actions.empty()) {
        log::Errorf("Skipping manifest %q:\n\t%s", manifest,
                    "the `pullrequests` and `actions` keywords are mutually exclusive. Please use only `actions` as "
                    "`pullrequests` is deprecated");
        continue;
      }
      log::Warningf(
          "The `pullrequests` keyword is deprecated in favor of `actions`, please update this manifest. Korvatine "
          "will continue the execution while trying to translate `pullrequests` to `actions`.");
      // Done before Validate, so that the translated actions are validated like any others.
      spec.Actions = std::move(spec.PullRequests);
      spec.PullRequests.clear();
    }

    if (spec.Name.empty()) spec.Name = unicode::toTitle(baseName);

    // Validation comes before both filters, so a manifest that would be filtered out is still
    // checked.
    if (auto st = c.Validate(); !st) {
      log::Errorf("manifest configuration failed: %s", st.error().message());
      lastErr = st.error();
      continue;
    }

    if (!pipelineIDs.empty() &&
        std::find(pipelineIDs.begin(), pipelineIDs.end(), spec.PipelineID) == pipelineIDs.end()) {
      log::Debugf("Manifest ID %q not referenced in the pipeline filter, skipping.", spec.PipelineID);
      continue;
    }

    if (!labels.empty() && !IsMatchingLabel(spec.Labels, labels)) {
      // A spec with crawlers is kept despite its labels, but loses its own sources, conditions and
      // targets so that only its autodiscovery is left.
      if (!spec.AutoDiscovery.Crawlers) {
        log::Debugf("Manifest ID %q labels %v did not match filter labels %v, skipping.", spec.PipelineID,
                    spec.Labels, labels);
        continue;
      }
      log::Debugf("Manifest ID %q labels %v did not match filter labels %v, only its autodiscovery runs.",
                  spec.PipelineID, spec.Labels, labels);
      spec.Sources.clear();
      spec.Conditions.clear();
      spec.Targets.clear();
    }

    accepted.push_back(std::move(c));
  }
  if (!lastErr.empty()) return fail(lastErr);
  return accepted;
}

}  // namespace korvatine::core::pipeline::config
