/*
 * Settles which directory a crawler walks and which paths it reports, tests files and names
 * against rules, renders manifest templates, escapes values and probes external tools. RootDir has
 * to run first: its result is the root that SearchDir, TargetPath and MatchPath expect, and it may
 * clear the caller's SCM ID. The functions keep no state between calls; only ManifestTemplate
 * holds something, its parsed template.
 */
#include "pkg/plugins/utils/crawler/crawler.hpp"

#include <unistd.h>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/glob/glob.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/template/template.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"

extern char** environ;

namespace korvatine::plugins::utils::crawler {

namespace log = ::korvatine::core::log;

std::string RootDir(const std::string& specRootDir, const std::string& rootDir, std::string& scmID) {
  // A relative or empty setting leaves both the root and scmID alone; joining the relative part is
  // left to SearchDir.
  if (!specRootDir.starts_with("/")) return rootDir;
  if (!scmID.empty()) {
    log::Warningf("rootdir %q is an absolute path, scmID %q will be ignored", specRootDir, scmID);
    scmID.clear();
  }
  return specRootDir;
}

std::string SearchDir(const std::string& rootDir, const std::string& specRootDir) {
  // An absolute setting is already what RootDir returned, so it must not be joined a second time.
  if (specRootDir.empty() || specRootDir.starts_with("/")) return rootDir;
  return fs::Join(rootDir, specRootDir);
}

std::string TargetPath(const std::string& specRootDir, const std::string& rootDir, const std::string& relPath) {
  if (!specRootDir.starts_with("/")) return relPath;
  return fs::Join(rootDir, relPath);
}

core::versionfilter::Filter VersionFilter(const core::versionfilter::Filter& given) {
  if (!given.IsZero()) return given;
  log::Debugf("no versioning filtering specified, fallback to semantic versioning");
  core::versionfilter::Filter f;
  f.Kind = "semver";
  f.Pattern = "*";
  return f;
}

Result<std::string> RelativePath(const std::string& base, const std::string& path) { return fs::Rel(base, path); }

bool MatchPath(const std::string& rootDir, const std::string& relPath, const std::string& pattern) {
  std::string compared = pattern.starts_with("/") ? fs::Join(rootDir, relPath) : relPath;
  auto m = glob::Match(pattern, compared);
  if (!m) {
    log::Errorf("%s - %q", m.error().message(), pattern);
    return false;
  }
  if (*m) log::Debugf("file path %q matching rule %q", compared, pattern);
  return *m;
}

bool MatchNameVersion(const std::map<std::string, std::string>& names, const std::string& name,
                      const std::string& version) {
  auto it = names.find(name);
  if (it == names.end()) return false;
  const std::string& constraint = it->second;
  // Accepted before any parsing, so a name without a constraint matches even a version such as
  // "latest" that is not semantic.
  if (constraint.empty()) return true;
  auto v = semver::Version::Parse(version);
  if (!v) {
    log::Debugf("%q - %s", version, v.error().message());
    // A version that does not parse can satisfy no range, so only the same text matches: "latest"
    // fits "latest" but not "~1.2".
    return version == constraint;
  }
  auto c = semver::Constraints::Parse(constraint);
  if (!c) {
    log::Debugf("%q %s", c.error().message(), constraint);
    return version == constraint;
  }
  return c->Check(*v);
}

Result<std::string> Render(std::string_view text, const Value& data) {
  // Parses on every call; a template used repeatedly is better kept in a ManifestTemplate.
  tmpl::Template t("manifest");
  if (auto st = t.parse(text); !st) return fail(st.error());
  return t.execute(tmpl::Val::data(data));
}

// A constructor cannot return a status, so the outcome of the parse is stored here and both Render
// overloads return its error before executing anything.
struct ManifestTemplate::Parsed {
  tmpl::Template t{"manifest"};
  Status parsed;
};

ManifestTemplate::ManifestTemplate(std::string_view text) : parsed_(std::make_unique<Parsed>()) {
  parsed_->parsed = parsed_->t.parse(text);
}

ManifestTemplate::ManifestTemplate(std::string_view text, const tmpl::FuncMap& funcs)
    : parsed_(std::make_unique<Parsed>()) {
  // The functions must be registered before the parse, so that they are known when the text naming
  // them is read.
  parsed_->t.funcs(funcs);
  parsed_->parsed = parsed_->t.parse(text);
}

// Defined here because unique_ptr can only delete Parsed where the type is complete.
ManifestTemplate::~ManifestTemplate() = default;

Result<std::string> ManifestTemplate::Render(const Value& data) const {
  if (!parsed_->parsed) return fail(parsed_->parsed.error());
  return parsed_->t.execute(tmpl::Val::data(data));
}

Result<std::string> ManifestTemplate::Render(const tmpl::Val& data) const {
  if (!parsed_->parsed) return fail(parsed_->parsed.error());
  return parsed_->t.execute(data);
}

std::string TemplateLiteral(std::string_view value) {
  // A run of braces that holds "{{" or "}}" is written whole as one quoted
  // action: writing only the pairs would leave a lone "{" before the action
  // written for them, and "{" + "{{" opens an action of its own.
  std::string out;
  out.reserve(value.size());
  size_t i = 0;
  while (i < value.size()) {
    if (value[i] != '{' && value[i] != '}') {
      out += value[i++];
      continue;
    }
    // A run may mix both kinds of brace. In "x{}}y" it is "{}}", which holds a pair and becomes {{
    // "{}}" }}; a run such as "{" or "{}" is copied unchanged.
    size_t end = i;
    while (end < value.size() && (value[end] == '{' || value[end] == '}')) ++end;
    std::string_view run = value.substr(i, end - i);
    if (run.find("{{") != std::string_view::npos || run.find("}}") != std::string_view::npos) {
      // The run consists of braces only, so nothing inside the quoted string needs escaping.
      out += "{{ \"";
      out += run;
      out += "\" }}";
    } else {
      out += run;
    }
    i = end;
  }
  return out;
}

std::string InSingleQuotes(std::string_view value, int indent) {
  return core::pipeline::config::YamlQuote(value, indent);
}

std::string InDoubleQuotes(std::string_view value) {
  std::string quoted = yaml::DoubleQuoted(value);
  // The enclosing quotes are taken off because callers place the text between quotes of their own.
  quoted.pop_back();
  quoted.erase(0, 1);
  return quoted;
}

bool HoldsTemplateSyntax(std::string_view value) {
  return value.find("{{") != std::string_view::npos || value.find("}}") != std::string_view::npos;
}

std::string Scalar(std::string_view value) { return "'" + InSingleQuotes(value) + "'"; }

std::string ShellWord(std::string_view value) { return strings::ShellQuote(value); }

std::string OutsideDryRun(std::string_view command) {
  // The command runs when DRY_RUN is unset or holds anything but "true". When it is skipped, the
  // if statement itself exits with 0, so a dry run counts as success. The command goes in as shell
  // code, so values within it need ShellWord first.
  return "if [ \"$DRY_RUN\" != \"true\" ]; then " + std::string(command) + "; fi";
}

Value VulnerabilityParams(const vulnerability::Spec& spec) {
  // The order matters: TemplateLiteral adds double quotes of its own, which would end the YAML
  // scalar if they were not escaped afterwards.
  auto escaped = [](const std::string& v) { return InDoubleQuotes(TemplateLiteral(v)); };
  Value ignore = Value::array();
  for (const auto& id : spec.Ignore) ignore.push_back(escaped(id));
  return Value::object(
      {{"URL", escaped(spec.URL)}, {"MinSeverity", escaped(spec.MinSeverity)}, {"Ignore", std::move(ignore)}});
}

Result<process::Outcome> RunProbe(const std::vector<std::string>& argv, const std::shared_ptr<process::Runner>& runner,
                                  std::chrono::milliseconds timeout) {
  process::Command cmd;
  cmd.argv = argv;
  // The environment is an array ended by a null pointer, and the pointer to it can itself be null
  // once the environment has been cleared.
  for (char** e = environ; e && *e; ++e) cmd.env.emplace_back(*e);
  cmd.newSession = true;
  cmd.timeout = timeout;
  return (runner ? runner : process::Default())->Run(cmd);
}

bool ProbeTool(const std::vector<std::string>& argv, std::string* output,
               const std::shared_ptr<process::Runner>& runner, std::chrono::milliseconds timeout,
               std::string* errors) {
  auto r = RunProbe(argv, runner, timeout);
  if (!r) {
    log::Debugf("%s", r.error().message());
    return false;
  }
  // A timeout arrives as a successful Result with a flag, not as an error, so it needs its own
  // check. In both early returns the caller's strings stay untouched.
  if (r->timedOut) {
    log::Debugf("%q did not end within %d s", argv.empty() ? std::string() : argv[0],
                std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
    return false;
  }
  // Filled before the exit code is judged, so the caller can still read what a failing tool
  // printed.
  if (output) *output = r->out;
  if (errors) *errors = r->err;
  return r->exitCode == 0;
}

}  // namespace korvatine::plugins::utils::crawler
