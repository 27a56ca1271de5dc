// The golang/gomod resource: reading, checking and writing one version of a
// go.mod file.

#include "pkg/plugins/resources/go/gomod/gomod.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/gomod/modfile.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/semver/semver.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/go/language/language.hpp"
#include "pkg/plugins/resources/go/module/module.hpp"

namespace korvatine::plugins::resources::go::gomod {

// The table that ties each setting's name to its member. It is a function-local static, so it is
// built on the first call and the returned reference stays valid afterwards.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File).doc("file is the go.mod file (default \"go.mod\")").omitEmpty(),
      field("Module", &S::Module)
          .doc("module is the module path whose version is used; empty: the go directive")
          .omitEmpty(),
      field("Indirect", &S::Indirect)
          .doc("indirect selects require lines by their indirect marker (default false)")
          .omitEmpty(),
      field("Version", &S::Version)
          .doc("version is the expected (condition) or new (target) version; empty: the source input")
          .omitEmpty(),
      field("Replace", &S::Replace).doc("replace works on the module's replace lines").omitEmpty(),
      field("ReplaceVersion", &S::ReplaceVersion)
          .doc("replaceversion selects the replace line of this replaced version; empty: any")
          .omitEmpty(),
  };
  return f;
}

// The request is parsed first, even when it is later returned as written, so a word such as
// "latest" fails whatever form the file has. Parsing accepts a leading "v" and a missing patch
// number: "v1.23.1" against a current "1.21" gives "1.23", and "1.22" against "1.21.0" gives
// "1.22.0". A current value in neither form, such as "1.21rc1", sets no pattern to follow, and the
// request comes back unchanged.
Result<std::string> getNewVersion(const std::string& current, const std::string& requested) {
  auto v = semver::Version::Parse(requested);
  if (!v) return fail(errorf("failed parsing go version %q: %w", requested, v.error()));
  static const regexp::Regexp majorMinorRegex = regexp::Regexp::MustCompile(R"(^\d+\.\d+$)");
  static const regexp::Regexp majorMinorPatchRegex = regexp::Regexp::MustCompile(R"(^\d+\.\d+\.\d+$)");
  if (majorMinorRegex.MatchString(current)) return format("%d.%d", v->Major(), v->Minor());
  if (majorMinorPatchRegex.MatchString(current)) return format("%d.%d.%d", v->Major(), v->Minor(), v->Patch());
  return requested;
}

Result<std::unique_ptr<GoMod>> GoMod::New(const Value& spec) {
  auto s = record::decodeAs<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<GoMod> g(new GoMod());
  g->spec_ = std::move(*s);
  g->filename_ = g->spec_.File;
  if (g->filename_.starts_with("file://")) g->filename_ = g->filename_.substr(7);
  if (g->filename_.empty()) g->filename_ = "go.mod";
  g->kind_ = g->spec_.Module.empty() ? kindGolang : kindModule;
  g->contentRetriever_ = std::make_unique<core::text::Text>();
  return g;
}

// Settings outside these three are left at their defaults in the reported copy, so `indirect`,
// `replace` and `replaceversion` do not show even when set.
record::Any GoMod::ReportConfig() {
  Spec shown = OnlyKeys(spec_, &Spec::File, &Spec::Module, &Spec::Version);
  return record::Any::of(shown);
}

Status GoMod::Read(const std::string& path) {
  auto text = contentRetriever_->ReadAll(path);
  if (!text) return fail(text.error());
  content_ = std::move(*text);
  return {};
}

// The shared lookup behind Source and Condition; it changes nothing on disk. Existence is tested
// before reading so that a missing file gets its own message instead of a read error. The version
// is returned exactly as the file spells it, with no conversion between "1.21" and "1.21.0".
Result<std::string> GoMod::version(const std::string& path) {
  if (!contentRetriever_->FileExists(path)) return fail(format("file %q does not exist", redact::URL(path)));
  if (auto st = Read(path); !st) return fail(errorf("reading file: %w", st.error()));
  auto f = ::korvatine::gomod::Parse(path, content_);
  if (!f) return fail(errorf("failed reading %q: %w", redact::URL(path), f.error()));
  if (isGolang()) {
    // No go directive gives nothing to read: say so rather than an empty version.
    if (!f->HasGo) return fail(format("no go directive in file %q", redact::URL(path)));
    foundVersion_ = f->Go;
    return foundVersion_;
  }
  // The first line that fits wins. With two replace lines for one module, v0.9.0 => v0.9.1 and
  // then v1.0.0 => v1.0.1, an empty ReplaceVersion returns v0.9.1, while "v1.0.0" skips the first
  // line and returns v1.0.1. The version returned is the one on the right of the arrow.
  if (spec_.Replace) {
    for (const auto& r : f->Replaces) {
      if (r.OldPath != spec_.Module) continue;
      if (!spec_.ReplaceVersion.empty() && r.OldVersion != spec_.ReplaceVersion) continue;
      foundVersion_ = r.NewVersion;
      return foundVersion_;
    }
  } else {
    // The marker must be equal, not merely allowed: with the default false, a module listed as "//
    // indirect" is passed over and counts as not found.
    for (const auto& r : f->Requires) {
      if (r.Indirect != spec_.Indirect || r.Path != spec_.Module) continue;
      foundVersion_ = r.Version;
      return foundVersion_;
    }
  }
  // This exact error value matters: Condition tests for it to name the missing module in its own
  // message.
  return fail(ErrModuleNotFound);
}

// Edits a parsed copy in memory, formats it, parses the result again and writes it last, so an
// error at an earlier step leaves the file untouched. A dry run goes through the same steps except
// the write and therefore meets the same parse and edit errors. The returned `before` and `after`
// feed the messages in Target.
Result<GoMod::change> GoMod::setVersion(const std::string& requested, const std::string& path, bool dryRun) {
  auto text = fs::ReadRegularFile(path);
  if (!text) return fail(errorf("failed reading %q: %w", path, text.error()));
  auto f = ::korvatine::gomod::Parse(path, *text);
  if (!f) return fail(errorf("failed reading %q: %w", path, f.error()));
  change c;
  if (isGolang()) {
    if (!f->HasGo) return fail(format("no go directive in file %q", path));
    c.before = f->Go;
    // Converted before the comparison, so precision the file does not carry is no change: "1.21"
    // with a request for "1.21.9" becomes "1.21" again and nothing is written.
    auto next = getNewVersion(c.before, requested);
    if (!next) return fail(next.error());
    c.after = *next;
    if (c.before != c.after) {
      if (auto st = f->SetGo(c.after); !st) return fail(errorf("failed updating go version %q: %w", c.after, st.error()));
      c.changed = true;
    }
  } else {
    bool found = false;
    c.after = requested;
    if (spec_.Replace) {
      // Copied: SetReplace edits the list being walked.
      const auto replaces = f->Replaces;
      for (const auto& r : replaces) {
        if (r.OldPath != spec_.Module) continue;
        if (!spec_.ReplaceVersion.empty() && r.OldVersion != spec_.ReplaceVersion) continue;
        // Set before the versions are compared, so a module already at the requested version is
        // reported as unchanged and not as missing.
        found = true;
        c.before = r.NewVersion;
        if (r.NewVersion != requested) {
          f->SetReplace(r.OldPath, r.OldVersion, r.NewPath, requested);
          c.changed = true;
          break;
        }
      }
    } else {
      // Copied for the same reason as the replace list: SetRequire works on the file whose entries
      // are being walked.
      const auto requires_ = f->Requires;
      for (const auto& r : requires_) {
        if (r.Indirect != spec_.Indirect || r.Path != spec_.Module) continue;
        found = true;
        c.before = r.Version;
        if (r.Version != requested) {
          f->SetRequire(r.Path, requested);
          c.changed = true;
          break;
        }
      }
    }
    if (!found) return fail(format("module %q not found in file %q", spec_.Module, path));
  }
  f->Cleanup();
  const std::string formatted = f->Format();
  // A version the module path does not allow would leave a file no Go tool reads.
  if (auto check = ::korvatine::gomod::Parse(path, formatted); !check) {
    if (isGolang()) return fail(errorf("failed updating go version %q: %w", c.after, check.error()));
    return fail(errorf(spec_.Replace ? "failed updating go module replacer %q to %q\n%w" : "failed updating go module %q to %q\n%w",
                       spec_.Module, requested, check.error()));
  }
  // Logged ahead of the write test, so a dry run shows the difference too.
  log::Debugf("\n---\n%v\n---\n", core::text::Diff("old", "new", *text, formatted));
  // The formatted text can differ from the file in layout alone. Testing c.changed keeps such a
  // file as it is until a version really changes.
  if (c.changed && !dryRun) {
    // Through the atomic write: the file is never left half-written, its mode stays.
    if (auto st = fs::WriteFile(path, formatted); !st)
      return fail(errorf("failed writing data to %q: %w", path, st.error()));
    log::Debugf("%q updated\n", path);
  }
  return c;
}

Status GoMod::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto v = version(resolver.Join(filename_));
  if (!v) return fail(errorf("searching version: %w", v.error()));
  // A replace line that points to a local directory carries no version, so the lookup can succeed
  // with an empty string.
  if (v->empty()) return fail(format("no version found for module path %q", spec_.Module));
  result.Information = *v;
  result.Result = core::result::SUCCESS;
  result.Description =
      isGolang() ? format("Golang Version %s found", *v) : format("version %s found for GO module %q", *v, spec_.Module);
  return {};
}

Status GoMod::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                        std::string& message) {
  // Cleared first, so an error return cannot leave the caller's earlier value standing. A missing
  // file or module is an error; a different version is a normal answer with `pass` false.
  pass = false;
  auto v = version(resolver.Join(filename_));
  if (!v) {
    if (v.error().is(ErrModuleNotFound)) return fail(format("module path %q not found", spec_.Module));
    return fail(errorf("looking for Golang version: %w", v.error()));
  }
  const std::string expected = spec_.Version.empty() ? source : spec_.Version;
  // With neither a configured version nor a source input this is a check of presence, passed by
  // whatever version the file holds. Otherwise the texts must be equal, so "1.21" does not satisfy
  // "1.21.0".
  if (expected.empty() || *v == expected) {
    pass = true;
    if (isGolang()) message = format("Golang version %q found", *v);
    else if (expected.empty()) message = format("Module %q found", spec_.Module);
    else message = format("Module version %q found for %q", *v, spec_.Module);
    return {};
  }
  message = isGolang() ? format("golang version %q found, expecting %q", *v, expected)
                       : format("golang module version %q found for %q, expecting %q", *v, spec_.Module, expected);
  return {};
}

// The configured version wins over the source input. NewInformation first holds the request, so it
// is filled even if a later step fails, and is then replaced by the form meant for the file.
Status GoMod::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                     core::result::Target& result) {
  const std::string requested = spec_.Version.empty() ? source : spec_.Version;
  result.NewInformation = requested;
  // The file must stay in the checkout, a symbolic link's target included.
  auto resolved = resolver.Resolve(filename_);
  if (!resolved) return fail(resolved.error());
  const std::string& path = *resolved;
  auto c = setVersion(requested, path, dryRun);
  if (!c) return fail(c.error());
  result.Information = c->before;
  result.NewInformation = c->after;
  result.Changed = c->changed;
  if (!c->changed) {
    result.Result = core::result::SUCCESS;
    result.Description = isGolang() ? format("go.mod already set Golang version to %q", requested)
                                    : format("go.mod already has Module %q set to version %q", spec_.Module, requested);
    return {};
  }
  result.Result = core::result::ATTENTION;
  if (dryRun) {
    result.Description =
        isGolang() ? format("go.mod should update Golang version from %q to %q", c->before, c->after)
                   : format("go.mod should update Module path %q version from %q to %q", spec_.Module, c->before,
                            c->after);
    return {};
  }
  // Reached after a real write; unchanged files and dry runs return earlier and list no file.
  result.Files.push_back(path);
  result.Description = isGolang()
                           ? format("go.mod updated Golang version from %q to %q", c->before, c->after)
                           : format("go.mod updated Module path %q version from %q to %q", spec_.Module, c->before,
                                    c->after);
  return {};
}

// Release notes come from the sibling resources: the language one for the go directive, the module
// one for a module path. A failure to build either gives no notes rather than an error.
std::optional<core::result::Changelogs> GoMod::Changelog(const std::string& from, const std::string& to) {
  if (isGolang()) {
    Value spec = Value::object();
    if (!spec_.Version.empty()) spec["version"] = spec_.Version;
    auto l = language::Language::New(spec);
    if (!l) return std::nullopt;
    return (*l)->Changelog(from, to);
  }
  Value spec = Value::object();
  spec["module"] = spec_.Module;
  if (!spec_.Version.empty()) spec["version"] = spec_.Version;
  auto m = gomodule::GoModule::New(spec);
  if (!m) return std::nullopt;
  return (*m)->DetectChangelogSource(spec_.Module, from, to, false);
}

}  // namespace korvatine::plugins::resources::go::gomod
