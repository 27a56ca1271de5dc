// The dockerfile resource: construction, source, condition and target.

#include "pkg/plugins/resources/dockerfile/dockerfile.hpp"

#include <map>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/dockerfile/mobyparser/mobyparser.hpp"
#include "pkg/plugins/resources/dockerfile/simpletextparser/simpletextparser.hpp"

namespace korvatine::plugins::resources::dockerfile {

namespace {

// The path of `file`: an absolute path is taken inside the SCM's checkout
// (JoinRooted), and a path that leaves the checkout is refused.
Result<std::string> resolveFile(const Resolver& resolver, const std::string& file) {
  // With a boundary set, all leading slashes go, so "//sub/Dockerfile" becomes "sub/Dockerfile"
  // and is resolved as a relative path; a path of slashes alone becomes ".". Without a boundary an
  // absolute path is passed on as it stands.
  if (!resolver.Boundary.empty() && file.starts_with("/")) {
    size_t b = file.find_first_not_of('/');
    return resolver.Resolve(b == std::string::npos ? "." : file.substr(b));
  }
  return resolver.Resolve(file);
}

}  // namespace

// The table is built on the first call and shared afterwards. No key is marked required here: a
// missing instruction is refused by getParser, and a missing file by source.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File).doc("file is the Dockerfile; exclusive with files").omitEmpty(),
      field("Files", &S::Files).doc("files are several Dockerfiles; a source takes exactly one").omitEmpty(),
      field("Instruction", &S::Instruction)
          .doc("instruction is a map with the keys keyword (FROM, ARG, ENV or LABEL), matcher and optionally "
               "ignoreUnsetValue, which selects the lines to read or write, or a position text such as FROM[0][0]")
          .omitEmpty(),
      field("Value", &S::Value)
          .doc("value is what a condition on a position instruction compares with")
          .omitEmpty(),
      field("Stage", &S::Stage)
          .doc("stage is the alias of the build stage an instruction map looks in; every stage when empty, and a "
               "source then reads the last matching line")
          .omitEmpty(),
  };
  return f;
}

// The value is handed over at construction because FindInstruction is given only the content and
// the stage.
Result<std::unique_ptr<types::DockerfileParser>> newPositionParser(const std::string& instruction,
                                                                   const std::string& value) {
  return std::unique_ptr<types::DockerfileParser>(new mobyparser::MobyParser(instruction, value));
}

// The type of the instruction alone picks the parser. The file and stage arguments have no name
// because they play no part in the choice; the stage is given to the parser with each later call.
Result<std::unique_ptr<types::DockerfileParser>> getParser(const std::string&, const std::vector<std::string>&,
                                                           const types::Instruction& instruction,
                                                           const std::string& value, const std::string&) {
  if (instruction.is_string()) return newPositionParser(instruction.get<std::string>(), value);
  // A missing instruction also ends here, being neither text nor map.
  if (!instruction.is_object()) return fail(format("parsing error: cannot determine instruction: %v", instruction));
  std::map<std::string, std::string> texts;
  // The line-based parser takes texts only. The boolean true becomes "true", while a number, a
  // list or a nested map fails the whole instruction.
  for (const auto& [key, v] : instruction.items()) {
    if (v.is_string()) texts[key] = v.get<std::string>();
    else if (v.is_boolean()) texts[key] = v.get<bool>() ? "true" : "false";
    else return fail(format("parsing error: cannot determine instruction: %v", instruction));
  }
  auto p = simpletextparser::NewSimpleTextDockerfileParser(std::move(texts));
  if (!p) return fail(p.error());
  return std::unique_ptr<types::DockerfileParser>(new simpletextparser::SimpleTextDockerfileParser(std::move(*p)));
}

// The parser is built before the file keys are looked at, so a bad instruction is reported first.
// Giving neither file nor files is accepted at this point.
Result<std::unique_ptr<Dockerfile>> Dockerfile::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  auto parser = getParser(s->File, s->Files, s->Instruction, s->Value, s->Stage);
  if (!parser) return fail(parser.error());
  std::unique_ptr<Dockerfile> d(new Dockerfile());
  if (!s->File.empty()) {
    if (!s->Files.empty()) return fail("parsing error: spec.file and spec.files are mutually exclusive");
    d->files_ = {s->File};
  } else {
    d->files_ = s->Files;
  }
  if (s->Instruction.is_string()) {
    d->shownInstruction_ = format("%q", s->Instruction.get<std::string>());
  } else {
    // getParser has already refused anything but a text or a map, so this walks the keys of a map.
    // The std::map sorts them, which keeps the messages the same whatever order the manifest uses.
    std::map<std::string, std::string> shown;
    for (const auto& [key, v] : s->Instruction.items()) shown[key] = v.is_string() ? v.get<std::string>() : v.dump();
    d->shownInstruction_ = format("%q", shown);
  }
  d->parser_ = std::move(*parser);
  // The spec is moved only now, since files_ and shownInstruction_ are read from it above.
  d->spec_ = std::move(*s);
  d->contentRetriever_ = std::make_unique<core::text::Text>();
  return d;
}

record::Any Dockerfile::ReportConfig() { return record::Any::of(spec_); }

// The public methods wrap the private ones of the same name in lower case and mask what they
// return. The status and the description are redacted on failure too, but Information is left as
// read, because it is the value itself.
Status Dockerfile::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  Status st = redact::Masked(source(resolver, result));
  result.Description = url::RedactText(result.Description);
  return st;
}

// The message is redacted after the call, so the resolved paths and instruction texts in it pass
// through the same filter.
Status Dockerfile::Condition(const Context&, const std::string&, ScmHandler*, const Resolver& resolver, bool& pass,
                             std::string& message) {
  Status st = redact::Masked(condition(resolver, pass, message));
  message = url::RedactText(message);
  return st;
}

// Redacts the description only; the file list and the new value are left as target set them.
Status Dockerfile::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                          core::result::Target& result) {
  Status st = redact::Masked(target(source, resolver, dryRun, result));
  result.Description = url::RedactText(result.Description);
  return st;
}

// Takes the one file, has the parser read the instruction's value from its content, and fills the
// result only after every check has passed.
Status Dockerfile::source(const Resolver& resolver, core::result::Source& result) {
  if (files_.empty()) return fail("no dockerfile specified");
  if (files_.size() > 1)
    return fail("validation error in sources of type 'dockerfile': the attributes `spec.files` can't contain more "
                "than one element for sources");
  auto path = resolveFile(resolver, files_.front());
  if (!path) return fail(path.error());
  // Checked before reading so that a missing file gets its own message, apart from other read
  // errors.
  if (!contentRetriever_->FileExists(*path)) return fail(format("the file %s does not exist", *path));
  auto content = contentRetriever_->ReadAll(*path);
  if (!content) return fail(errorf("reading dockerfile: %w", content.error()));
  log::Debugf("\n🐋 On (Docker)file %q:\n\n", *path);
  std::string value = parser_->GetInstruction(*content, spec_.Stage);
  // Serves the messages only; the parser is given the stage as configured, even when empty.
  const std::string stage = spec_.Stage.empty() ? std::string("last stage") : format("stage %q", spec_.Stage);
  // An empty value would make every target drop the value of its lines.
  if (value.empty()) return fail(format("no value found for %s in the dockerfile file %q", stage, *path));
  result.Result = core::result::SUCCESS;
  result.Information = value;
  result.Description = format("value %q found for %s in the dockerfile file %q", value, stage, *path);
  return {};
}

// Goes through every file even after a miss, so the message names each one. A file that can't be
// resolved or read ends the loop with an error. As pass starts out true, it counts only when the
// status is good.
Status Dockerfile::condition(const Resolver& resolver, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  std::vector<std::string> messages;
  for (const auto& file : files_) {
    auto path = resolveFile(resolver, file);
    if (!path) return fail(path.error());
    if (!contentRetriever_->FileExists(*path)) return fail(format("the file %s does not exist", *path));
    auto content = contentRetriever_->ReadAll(*path);
    if (!content) return fail(errorf("reading dockerfile: %w", content.error()));
    log::Debugf("\n🐋 On (Docker)file %q:\n\n", *path);
    if (parser_->FindInstruction(*content, spec_.Stage)) {
      messages.push_back(format("key %s found in Dockerfile %q", shownInstruction_, *path));
    } else {
      messages.push_back(format("key %s not found in Dockerfile %q", shownInstruction_, *path));
      // Never set back to true, so one file without the instruction decides the outcome.
      pass = false;
    }
  }
  message = strings::Join(messages, ", ");
  return {};
}

// Runs in two phases: the loop computes the new content of every file and fills the report, then
// the collected contents are written.
Status Dockerfile::target(const std::string& source, const Resolver& resolver, bool dryRun,
                          core::result::Target& result) {
  // Old values aren't gathered, as the lines of several files may hold different ones; the
  // description names the changed lines instead.
  result.Information = "unknown";
  result.NewInformation = source;
  result.Changed = false;
  result.Result = core::result::SUCCESS;
  // Holds the resolved path with the complete new text, so the write phase needs neither the
  // parser nor the resolver.
  struct pending {
    std::string path, content;
  };
  std::vector<pending> writes;
  std::vector<std::string> parts;
  // An empty value would drop the value of every line it is written into
  // ("ARG VERSION=1.0.0" becoming "ARG VERSION").
  if (source.empty())
    return fail(format("no value to write for %s: the source value is empty", shownInstruction_));
  for (const auto& file : files_) {
    // The text retriever would fetch an address, and then write a local file named after it.
    if (core::pathresolver::isRemoteLocation(file))
      return fail(format("URL scheme is not supported for dockerfile target: %q", file));
    auto path = resolveFile(resolver, file);
    if (!path) return fail(path.error());
    if (*path != file) log::Debugf("Relative path detected: changing from %q to %q", file, *path);
    auto content = contentRetriever_->ReadAll(*path);
    if (!content) return fail(content.error());
    log::Debugf("\n🐋 On (Docker)file %q:\n\n", file);
    // Works on the text in memory and returns the new content together with the lines it changed.
    auto replaced = parser_->ReplaceInstructions(*content, source, spec_.Stage);
    if (!replaced) return fail(replaced.error());
    // No changed lines means that the file is neither written nor mentioned. If this holds for
    // every file, the result stays SUCCESS and unchanged.
    if (replaced->Lines.empty()) {
      log::Debugf("no change detected %q, nothing else to do", file);
      continue;
    }
    std::vector<int> numbers;
    // Each entry pairs a line number with its diff; only the numbers go into the description.
    for (const auto& [n, diff] : replaced->Lines) numbers.push_back(n);
    result.Changed = true;
    parts.push_back(format("changed lines %v of file %q", numbers, file));
    // The report lists the resolved path, while the description uses the path as configured.
    result.Files.push_back(*path);
    writes.push_back(pending{*path, std::move(replaced->Content)});
  }
  // Every file is computed before the first is written: a failure leaves all as they were.
  if (!dryRun)
    for (const auto& w : writes)
      if (auto st = contentRetriever_->WriteToFile(w.content, w.path); !st) return st;
  // Follows from the computed changes, not from the writes, so a dry run with pending changes also
  // gives ATTENTION. A failed write returns before this point.
  if (result.Changed) result.Result = core::result::ATTENTION;
  if (!parts.empty()) result.Description = strings::Join(parts, ", ");
  return {};
}

}  // namespace korvatine::plugins::resources::dockerfile
