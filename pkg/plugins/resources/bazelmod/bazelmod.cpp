// The bazelmod resource: settings, source, condition and target.

#include "pkg/plugins/resources/bazelmod/bazelmod.hpp"

#include "lib/format/format.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/resources/bazelmod/modulefile.hpp"

namespace korvatine::plugins::resources::bazelmod {

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File).doc("file is the MODULE.bazel file").required().omitEmpty(),
      field("Module", &S::Module).doc("module is the name of the bazel_dep call to read or update").required().omitEmpty(),
  };
  return f;
}

// Gathers both missing fields before reporting instead of stopping at the first, and reports them
// under the one error for a wrong spec.
Status Spec::Validate() const {
  std::vector<Error> errs;
  if (File.empty()) errs.push_back(ErrSpecFileUndefined);
  if (Module.empty()) errs.push_back(ErrSpecModuleUndefined);
  return core::pipeline::resource::ReportSpecErrors(errs, ErrWrongSpec);
}

Result<std::unique_ptr<Bazelmod>> Bazelmod::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  if (s->File.starts_with("file://")) s->File.erase(0, 7);
  std::unique_ptr<Bazelmod> b(new Bazelmod());
  b->spec_ = std::move(*s);
  b->contentRetriever_ = std::make_unique<core::text::Text>();
  return b;
}

// Redacts a copy, because spec_ must keep the real path for load.
record::Any Bazelmod::ReportConfig() {
  Spec shown = spec_;
  shown.File = url::RedactText(shown.File);
  return record::Any::of(shown);
}

// What load hands to the three operations. The dep is a copy, so it does not depend on the storage
// of the file's own list.
struct Bazelmod::loaded {
  std::string path;
  ModuleFile file;
  BazelDep dep;
};

// The common first half of source, condition and target: find the path, read, parse, then pick the
// call by module name. It stops at the first step that fails, so a caller that gets a value has a
// readable file with the module in it, though the version may still be empty.
Result<Bazelmod::loaded> Bazelmod::load(const Resolver& resolver) {
  loaded l;
  // A target's file must stay in the checkout, a symbolic link's target included.
  if (resolver.IsForTarget()) {
    auto resolved = resolver.Resolve(spec_.File);
    if (!resolved) return fail(resolved.error());
    l.path = std::move(*resolved);
  } else {
    l.path = resolver.Join(spec_.File);
  }
  // For messages only; reading and writing use the path in l.path.
  const std::string shown = url::RedactText(l.path);
  if (!contentRetriever_->FileExists(l.path)) return fail(format("MODULE.bazel file %q does not exist", shown));
  auto content = contentRetriever_->ReadAll(l.path);
  if (!content) return fail(errorf("reading MODULE.bazel file: %w", content.error()));
  auto mf = ParseModuleFile(*content);
  if (!mf) return fail(errorf("parsing MODULE.bazel file: %w", mf.error()));
  l.file = std::move(*mf);
  const BazelDep* dep = l.file.FindDepByName(spec_.Module);
  if (!dep) return fail(format("module %q not found in MODULE.bazel file %q", spec_.Module, shown));
  l.dep = *dep;
  return l;
}

Status Bazelmod::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto l = load(resolver);
  if (!l) return fail(l.error());
  result.Result = core::result::SUCCESS;
  result.Information = l->dep.Version;
  result.Description = format("version %q found for module %q in file %q", l->dep.Version, spec_.Module,
                              url::RedactText(l->path));
  return {};
}

// A differing version is not an error: the call succeeds with pass false and a message naming both
// versions. Errors are kept for an empty source and for a file or module that cannot be loaded.
Status Bazelmod::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                           std::string& message) {
  // Set first so that each early return leaves the check as not passed.
  pass = false;
  if (source.empty()) return fail("no version provided for condition check");
  auto l = load(resolver);
  if (!l) return fail(l.error());
  const std::string& current = l->dep.Version;
  auto a = semver::Version::Parse(current);
  auto b = semver::Version::Parse(source);
  bool equal = false;
  // When both sides parse, they are compared as versions: "1.2" in the file matches a source of
  // "1.2.0" or "v1.2". If either does not parse, the two texts must be identical.
  if (a && b) {
    equal = a->Equal(*b);
    if (!equal) log::Debugf("Semantic version comparison: %q != %q", current, source);
  } else {
    if (!a) log::Debugf("Version %q is not a valid semantic version, using string comparison: %v", current, a.error().message());
    if (!b) log::Debugf("Version %q is not a valid semantic version, using string comparison: %v", source, b.error().message());
    equal = current == source;
  }
  const std::string shown = url::RedactText(l->path);
  pass = equal;
  message = equal ? format("module %q version in %q is correctly set to %q", spec_.Module, shown, source)
                  : format("module %q version in %q is incorrectly set to %q and should be %q", spec_.Module, shown,
                           current, source);
  return {};
}

// Loads the call, compares, builds the new text in memory, and only then reports and writes. The
// result says the same in a dry run as before a real write; the steps after the dry run check add
// the file name and the final wording.
Status Bazelmod::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                        core::result::Target& result) {
  if (source.empty()) return fail("no version provided for target update");
  auto l = load(resolver);
  if (!l) return fail(l.error());
  const std::string shown = url::RedactText(l->path);
  // Refers into l, which lives to the end of the call.
  const std::string& old = l->dep.Version;
  // Filled before the comparison, so an unchanged target reports both versions too.
  result.Information = old;
  result.NewInformation = source;
  // Compares plain text, more strictly than Condition: "1.2" against "1.2.0" passes as a
  // condition, yet here it counts as a change and is rewritten.
  if (old == source) {
    result.Result = core::result::SUCCESS;
    result.Description = format("module %q version in %q is already set to %q", spec_.Module, shown, source);
    return {};
  }
  // The edit is checked before the change is reported, so a call without a
  // version never claims a rewrite it cannot make.
  auto updated = l->file.UpdateDepVersion(spec_.Module, source);
  if (!updated) return fail(errorf("updating module version: %w", updated.error()));
  result.Result = core::result::ATTENTION;
  result.Changed = true;
  result.Description =
      format("module %q version in %q should be updated from %q to %q", spec_.Module, shown, old, source);
  // A dry run ends with Changed set and "should be updated" as its description, but with no entry
  // in Files.
  if (dryRun) return {};
  if (auto st = contentRetriever_->WriteToFile(*updated, l->path); !st)
    return fail(errorf("writing updated MODULE.bazel file: %w", st.error()));
  // Reached only after the write succeeded, so a listed file is one that was written.
  result.Files.push_back(l->path);
  result.Description = format("module %q version in %q updated from %q to %q", spec_.Module, shown, old, source);
  return {};
}

}  // namespace korvatine::plugins::resources::bazelmod
