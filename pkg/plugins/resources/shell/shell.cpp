// The shell resource: settings, the script file, running the interpreter,
// and the three operations judged by the success criterion.

#include "pkg/plugins/resources/shell/shell.hpp"

#include <algorithm>
#include <set>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"
#include "pkg/plugins/resources/shell/success/checksum/checksum.hpp"
#include "pkg/plugins/resources/shell/success/console/console.hpp"
#include "pkg/plugins/resources/shell/success/exitcode/exitcode.hpp"

namespace korvatine::plugins::resources::shell {

// ----------------------------------------------------------- settings

const record::Fields<SpecChangedIf>& SpecChangedIf::fields() {
  using C = SpecChangedIf;
  static const record::Fields<C> f{
      field("Kind", &C::Kind)
          .doc("kind is the success criterion: console/output (default), exitcode or file/checksum")
          .omitEmptyYAML(),
      field("Spec", &C::Spec).doc("spec holds the criterion's own settings").omitEmptyYAML(),
  };
  return f;
}

// The shape of `spec` depends on `kind`, so the schema offers one alternative per criterion. A new
// criterion needs an entry here as well as a branch in InitChangedIf.
Value SpecChangedIf::JSONSchema() {
  return *core::jsonschema::AppendOneOfToJsonSchema(
      record::reflectSchema<SpecChangedIf>(),
      {{std::string(kConsoleOutput), record::jsonSchema<success::console::Spec>()},
       {std::string(kExitCode), record::jsonSchema<success::exitcode::Spec>()},
       {std::string(kFileChecksum), record::jsonSchema<success::checksum::Spec>()}});
}

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // The variable names in the text for `environments` repeat those in DefaultUnixEnvVariables, so
  // the two have to change together.
  static const record::Fields<S> f{
      field("Command", &S::Command).doc("command is the shell command to run").required().omitEmptyYAML(),
      field("Environments", &S::Environments)
          .doc("environments are the variables the command sees; without it PATH, HOME, USER, LOGNAME, SHELL, LANG "
               "and LC_ALL")
          .omitEmptyYAML(),
      field("ChangedIf", &S::ChangedIf)
          .doc("changedif is the success criterion of the command")
          .omitEmptyYAML(),
      field("Shell", &S::Shell)
          .doc("shell is the interpreter with its options, split at white space; /bin/sh when empty")
          .omitEmptyYAML(),
      field("WorkDir", &S::WorkDir)
          .doc("workdir is the working directory of the command, relative to the scm checkout or the current "
               "directory")
          .omitEmptyYAML(),
  };
  return f;
}

// ------------------------------------------------------------- helpers

std::string command::Cmd() const {
  // A one-line form for logs and reports, such as "/bin/sh /tmp/x.sh"; the process itself is
  // started from separate arguments.
  std::string out;
  for (const auto& w : Interpreter) out += w + " ";
  return out + Script;
}

// Inside single quotes a POSIX shell takes every character literally, but a single quote cannot be
// escaped there. Each one therefore closes the quotes, adds an escaped quote and opens them again:
// it's becomes 'it'\''s'. An empty value becomes '', which is still one word.
std::string quoteShellWord(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Result<std::string> newShellScript(const std::string& text) {
  auto bin = core::tmp::InitBin();
  if (!bin) return fail(bin.error());
  // Named by the hash of its text, so the same command reuses one path and different commands do
  // not overwrite each other.
  std::string path = fs::Join(*bin, hash::Sha256Hex(text) + ".sh");
  // Owner read and write are enough: the interpreter gets the file as an argument and reads it, so
  // no execute bit is needed.
  if (auto st = fs::WriteFileNoFollow(path, text, 0600); !st) return fail(st.error());
  return path;
}

std::string formatShellBlock(const std::string& text) {
  // Empty text gives two adjacent marker lines, without a blank line between them.
  return "----\n" + (text.empty() ? std::string() : text + "\n") + "----";
}

namespace {

// Splits without regard to quotes: bash -c 'a b' gives four words, the last two being 'a and b'.
// Runs of white space give no empty words, and a blank text gives an empty list.
std::vector<std::string> splitWhiteSpace(const std::string& s) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) words.push_back(std::move(cur));
      // A moved-from string has an unspecified content, so it is emptied before the next word is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

// The later of two entries with one name wins, as it does where the
// environment is read by name.
std::vector<std::string> dedupEnvironment(const std::vector<std::string>& env) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  // Walking from the end makes the last entry of a name the first one seen; the reversal
  // afterwards restores the order. A=1, B=2, A=3 gives B=2, A=3. This is why the variables that
  // `run` appends win over configured ones.
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (seen.insert(it->substr(0, it->find('='))).second) out.push_back(*it);
  std::reverse(out.begin(), out.end());
  return out;
}

const char* stageName(int stage) {
  // The numbers follow the order of the Stage enum, which `run` casts to int; reordering that enum
  // would give commands the wrong stage name.
  switch (stage) {
    case 0: return "source";
    case 1: return "condition";
    default: return "target";
  }
}

}  // namespace

// Fails only when the runner reports an error. A nonzero exit code is an ordinary result here,
// left for the success criterion to judge.
Result<commandResult> nativeCommandExecutor::ExecuteCommand(const command& cmd) {
  const std::string line = cmd.Cmd();
  log::Debugf("\tcommand: %s\n", line);
  process::Command c;
  c.argv = cmd.Interpreter;
  c.argv.push_back(cmd.Script);
  c.env = dedupEnvironment(cmd.Env);
  c.dir = cmd.Dir;
  auto o = runner_->Run(c);
  if (!o) return fail(o.error());
  log::Debugf("Environment variables\n");
  for (const auto& name : environmentNames(cmd.Env)) log::Debugf("\t* %s\n", name);
  commandResult r;
  r.ExitCode = o->exitCode;
  r.Stdout = std::move(o->out);
  // Drops a single final newline, so that the output of `echo 1.2` is the bare value 1.2. Further
  // newlines and the error output stay as printed.
  if (!r.Stdout.empty() && r.Stdout.back() == '\n') r.Stdout.pop_back();
  r.Stderr = std::move(o->err);
  r.Cmd = line;
  return r;
}

// ------------------------------------------------------------- resource

Shell::Shell(Spec spec) : executor_(std::make_unique<nativeCommandExecutor>()), spec_(std::move(spec)) {}

Result<std::unique_ptr<Shell>> Shell::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->Command.empty()) return fail(ErrEmptyCommand);
  if (s->WorkDir.starts_with(core::pathresolver::kManifestScheme))
    return fail(format("workdir %q is not allowed: the shell resource does not support %q paths", s->WorkDir,
                       core::pathresolver::kManifestScheme));
  // Kept apart from the settings, whose own list stays unset when the defaults apply; `run` relies
  // on that to tell the two cases apart.
  Environments inForce = s->Environments ? *s->Environments : DefaultUnixEnvVariables();
  if (auto st = inForce.Validate(); !st) return fail(st.error());
  std::unique_ptr<Shell> sh(new Shell(std::move(*s)));
  sh->interpreter_ = sh->spec_.Shell.empty() ? "/bin/sh" : sh->spec_.Shell;
  sh->environments_ = std::move(inForce);
  // Has to run on the finished heap object, because the criteria keep pointers to members of its
  // result.
  if (auto st = sh->InitChangedIf(); !st) return fail(st.error());
  return sh;
}

Status Shell::InitChangedIf() {
  auto& kind = spec_.ChangedIf.Kind;
  if (kind.empty()) {
    log::Debugf("No shell success criteria defined, korvatine fallbacks to historical workflow");
    // `kind` is a reference into the settings, so the default also appears in the reported
    // configuration and in condition messages.
    kind = kConsoleOutput;
  }
  if (kind == kConsoleOutput) {
    // Each criterion gets the addresses of the exit code and output, not their values, since no
    // command has run yet. They stay valid because later results are assigned into the same
    // `result_` member.
    success_ = std::make_unique<success::console::Console>(&result_.ExitCode, &result_.Stdout);
  } else if (kind == kExitCode) {
    auto e = success::exitcode::ExitCode::New(spec_.ChangedIf.Spec, &result_.ExitCode, &result_.Stdout);
    if (!e) return fail(e.error());
    success_ = std::move(*e);
  } else if (kind == kFileChecksum) {
    auto c = success::checksum::Checksum::New(spec_.ChangedIf.Spec, &result_.ExitCode, &result_.Stdout);
    if (!c) return fail(c.error());
    success_ = std::move(*c);
  } else {
    return fail(format("shell success criteria %q is not supported by Korvatine", kind));
  }
  return {};
}

record::Any Shell::ReportConfig() {
  // Limited to these two keys, so environment values are not part of the report.
  Spec shown = OnlyKeys(spec_, &Spec::Command, &Spec::ChangedIf);
  return record::Any::of(shown);
}

std::string Shell::appendSource(const std::string& source) const {
  if (source.empty()) return spec_.Command;
  return spec_.Command + " " + quoteShellWord(source);
}

// An absolute directory is used as it is; with the resolver at /repo, a relative `sub` becomes
// /repo/sub and an empty setting /repo itself.
std::string Shell::getWorkingDirPath(const Resolver& resolver) const {
  if (spec_.WorkDir.empty()) return resolver.Dir();
  if (spec_.WorkDir.starts_with("/")) return spec_.WorkDir;
  return fs::Join(resolver.Dir(), spec_.WorkDir);
}

Status Shell::executeCommand(const command& cmd) {
  auto r = executor_->ExecuteCommand(cmd);
  if (!r) return fail(r.error());
  // Assigned in place, which is how the criterion sees the new values. If the command could not be
  // run, the former result stays, but `run` then stops before the criterion reads it.
  result_ = std::move(*r);
  report();
  return {};
}

void Shell::report() const {
  // What a command prints may hold addresses with credentials or a secret
  // handed to it through its environment.
  const std::string out = formatShellBlock(redact::Text(result_.Stdout));
  const std::string err = formatShellBlock(redact::Text(result_.Stderr));
  const std::string shownCmd = redact::Text(result_.Cmd);
  // Error output is raised to the info level only for a failing command; after a success it goes
  // to the debug log.
  if (result_.ExitCode != 0) {
    log::Infof("The shell 🐚 command %q exited on error (exit code %d) %s\n\n%s", shownCmd, result_.ExitCode,
               format("with the following output:\n%s", out), format("command stderr output was:\n%s", err));
    return;
  }
  log::Infof("The shell 🐚 command %q ran successfully %s", shownCmd, format("with the following output:\n%s", out));
  log::Debugf("command stderr output was:\n%s", err);
}

// The common path of all three operations: load the environment, let the criterion prepare, write
// the script, run it, let the criterion finish. The criterion's first step has to come before the
// command so it can note the earlier state. An error carries the step it came from, since the
// callers word each one differently; an empty result means that a verdict can be asked for.
std::optional<Shell::runError> Shell::run(Stage stage, const std::string& text, const Resolver& resolver, bool dryRun) {
  // Only the default variables may be missing quietly; a configured one that is not found is
  // logged as an error.
  environments_.Load(!spec_.Environments.has_value());
  command cmd;
  cmd.Env = environments_.ToStringSlice();
  cmd.Env.push_back(std::string("KORVATINE_PIPELINE_STAGE=") + stageName(static_cast<int>(stage)));
  // A dry run still executes the command. This variable is the only sign of it, so the command
  // itself has to hold back its changes.
  if (stage == Stage::Target) cmd.Env.push_back(dryRun ? "DRY_RUN=true" : "DRY_RUN=false");
  cmd.Dir = getWorkingDirPath(resolver);
  if (auto st = success_->PreCommand(cmd.Dir); !st) return runError{runError::Pre, st.error()};
  auto script = newShellScript(text);
  if (!script) return runError{runError::Script, script.error()};
  cmd.Interpreter = splitWhiteSpace(interpreter_);
  cmd.Script = *script;
  if (auto st = executeCommand(cmd); !st) return runError{runError::Run, st.error()};
  if (auto st = success_->PostCommand(getWorkingDirPath(resolver)); !st) return runError{runError::Post, st.error()};
  return std::nullopt;
}

Status Shell::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  // Runs the bare command, as a source has no input value to append. An exit code other than zero
  // does not end up in this branch; SourceResult decides about it.
  if (auto e = run(Stage::Source, spec_.Command, resolver, false)) {
    switch (e->step) {
      case runError::Pre: return fail(errorf("running precommand: %w", e->error));
      case runError::Script: return fail(errorf("initializing source script: %w", e->error));
      case runError::Run: return fail(errorf("running source script: %w", e->error));
      case runError::Post: return fail(errorf("running postcommand: %w", e->error));
    }
  }
  return success_->SourceResult(result);
}

Status Shell::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                        std::string& message) {
  // Set first, so that every error return below leaves the condition as not passed.
  pass = false;
  if (auto e = run(Stage::Condition, appendSource(source), resolver, false)) {
    switch (e->step) {
      case runError::Script: return fail(format("failed initializing source script - %s", e->error.message()));
      case runError::Run: return fail(format("failed while running condition script - %s", e->error.message()));
      // Errors from the criterion's own steps are handed on without added wording.
      default: return fail(e->error);
    }
  }
  auto ok = success_->ConditionResult();
  if (!ok) return fail(ok.error());
  pass = *ok;
  message = format(pass ? "shell condition of type %q, passing" : "shell condition of type %q not passing",
                   spec_.ChangedIf.Kind);
  return {};
}

Status Shell::Target(const Context&, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                     core::result::Target& result) {
  const std::string text = appendSource(source);
  if (auto e = run(Stage::Target, text, resolver, dryRun)) {
    switch (e->step) {
      case runError::Script: return fail(format("failed initializing source script - %s", e->error.message()));
      case runError::Run: return fail(format("failed while running target script - %s", e->error.message()));
      default: return fail(e->error);
    }
  }
  auto changed = success_->TargetResult();
  // Filled in before the failure check, so even a failed target carries a description and is
  // marked unchanged.
  result.Changed = changed.value_or(false);
  result.Description = format("ran shell command %q", redact::Text(text));
  if (!changed) {
    // The criterion's reason goes to the debug log only; the caller gets one fixed error for every
    // failed command.
    log::Debugf("%s", changed.error().message());
    return fail(ExecutionFailedError);
  }
  if (*changed) {
    result.Result = core::result::ATTENTION;
    // A command that changed something does not tell what the new value is, whereas without a
    // change the source value is taken as already in place.
    result.Information = "unknown";
  } else {
    result.Result = core::result::SUCCESS;
    result.Information = source;
    result.NewInformation = source;
    log::Infof("No change detected");
  }
  // The command may touch any file, so the list comes from the repository's own view of its
  // changes, and it is read even when no change was reported. Without a repository the list is not
  // filled.
  if (scm != nullptr) {
    auto files = scm->GetChangedFiles(scm->GetDirectory());
    if (!files) return fail(files.error());
    result.Files = *files;
  }
  return {};
}

}  // namespace korvatine::plugins::resources::shell
