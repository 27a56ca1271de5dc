#pragma once
// The frame the json, toml and csv kinds share: the files, engine and version
// filter set up from the settings, the source step, and every operation's texts
// masked. A kind adds its settings, its condition and its target.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/format/format.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/utils/filequery/filequery.hpp"

namespace korvatine::plugins::utils::filequery {

inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrWrongSpec("wrong spec content");
inline const Error ErrSpecVersionFilterRequireMultiple(
    "in the context of a source, parameter \"versionfilter\" and \"query\" must be used together");

/// The keys the json, toml and csv kinds share; each kind's `Spec` derives from it.
struct Settings {
  /// "sift" (or "sift/v3"), "sift/v2" or "sift/v1"; absent means "sift/v1".
  std::string Engine;
  /// One file; a leading "file://" is removed.
  std::string File;
  /// Several files; excludes File.
  std::vector<std::string> Files;
  /// Selector of the value.
  std::string Key;
  /// Expected value (condition) or value to write (target); the source's value when empty.
  std::string Value;
  /// First-generation selector that may match many values.
  std::string Query;
  /// Picks one value out of many matches (sources).
  core::versionfilter::Filter VersionFilter;
  /// Deprecated: use Query.
  bool Multiple = false;

  /// The problems every kind checks (see SpecProblems), worded with the kind's errors.
  std::vector<std::string> problems(const Error& fileUndefined, const Error& keyUndefined) const {
    return SpecProblems(Engine, !File.empty(), !Files.empty(), !Key.empty(), !Query.empty(), fileUndefined,
                        keyUndefined, ErrSpecFileAndFilesDefined);
  }
};

/// The declarations of the shared keys in the kind's record `S`; `type`
/// names the file type in the documentation ("json").
template <class S>
struct SettingsFields {
  static record::Field<S> Engine() {
    return field("Engine", &Settings::Engine)
        .doc("engine is the query engine generation: \"sift\" (or \"sift/v3\"), or the deprecated \"sift/v2\" "
             "and \"sift/v1\" (the default)")
        .omitEmpty();
  }
  static record::Field<S> File(std::string_view type) {
    return field("File", &Settings::File)
        .doc(format("file is the %s file: a path or, for sources and conditions, an http(s) address", type))
        .omitEmpty();
  }
  static record::Field<S> Files(std::string_view type) {
    return field("Files", &Settings::Files)
        .doc(format("files are several %s files; they exclude file", type))
        .omitEmpty();
  }
  /// `doc` gives examples of the kind's selectors.
  static record::Field<S> Key(std::string doc) { return field("Key", &Settings::Key).doc(std::move(doc)).omitEmpty(); }
  static record::Field<S> Value() {
    return field("Value", &Settings::Value)
        .doc("value is expected or written in place of the source's value")
        .omitEmpty();
  }
  /// `matches` names what a query matches ("values").
  static record::Field<S> Query(std::string_view matches) {
    return field("Query", &Settings::Query)
        .doc(format("query is a sift/v1 selector that may match many %s", matches))
        .omitEmpty();
  }
  static record::Field<S> VersionFilter() {
    return field("VersionFilter", &Settings::VersionFilter)
        .doc("versionfilter picks one value out of many matches")
        .omitEmpty();
  }
  static record::Field<S> Multiple() { return field("Multiple", &Settings::Multiple).hidden().omitEmpty(); }

 private:
  template <class M>
  static record::Field<S> field(std::string name, M Settings::*member) {
    return record::field<S, M>(std::move(name), member);
  }
};

/// How a kind words its source step.
struct KindTexts {
  /// Wraps a failed read ("reading json file: %w").
  std::string_view readError;
  SourceTexts source;
  /// The description of a found value: value, file and selector.
  std::string_view found;
};

/// `ContentT` is FileContent or a type derived from it with its own Read and Write.
template <class SpecT, class ContentT = FileContent>
class FileKind : public core::pipeline::resource::Resource {
 public:
  Status Condition(const core::pipeline::resource::Context&, const std::string& source,
                   core::pipeline::scm::ScmHandler*, const core::pathresolver::Resolver& resolver, bool& pass,
                   std::string& message) override {
    return Masked(condition(source, resolver, pass, message), message);
  }
  Status Source(const core::pipeline::resource::Context&, const core::pathresolver::Resolver& resolver,
                core::result::Source& result) override {
    return Masked(source(resolver, result), result.Description);
  }
  /// Every file is edited in memory first; files are written only when all
  /// edits succeeded. In dry run nothing is written.
  Status Target(const core::pipeline::resource::Context&, const std::string& source,
                core::pipeline::scm::ScmHandler*, const core::pathresolver::Resolver& resolver, bool dryRun,
                core::result::Target& result) override {
    return Masked(target(source, resolver, dryRun, result), result.Description);
  }

  const SpecT& spec() const { return spec_; }
  const std::string& engine() const { return engine_; }

 protected:
  FileKind(SpecT spec, KindTexts texts) : spec_(std::move(spec)), texts_(texts) {}

  /// After the settings are checked: the version filter, the engine (warning when
  /// deprecated) and one content a file, made by `content` from its path.
  template <class MakeContent>
  Status setUp(MakeContent content) {
    auto [filter, st] = spec_.VersionFilter.Init();
    if (!st) return st;
    versionFilter_ = filter;
    engine_ = ResolveEngine(spec_.Engine);
    WarnIfDeprecated(engine_);
    if (!spec_.File.empty()) contents_.push_back(content(spec_.File));
    else
      for (const auto& f : spec_.Files) contents_.push_back(content(f));
    return {};
  }

  /// The value of the one file at the selector of the settings.
  Status source(const core::pathresolver::Resolver& resolver, core::result::Source& result) {
    if (auto st = CheckSource(contents_.size(), engine_, spec_.Query, spec_.VersionFilter,
                              ErrSpecVersionFilterRequireMultiple);
        !st)
      return st;
    ContentT file = contents_.front();
    if (auto st = file.Read(resolver); !st) return fail(errorf(texts_.readError, st.error()));
    auto found = SourceValue(file, engine_, spec_.Key, spec_.Query, versionFilter_, texts_.source);
    if (!found) return fail(found.error());
    result.Information = found->first;
    result.Result = core::result::SUCCESS;
    result.Description = format(texts_.found, found->first, file.FilePath, found->second);
    return {};
  }
  virtual Status condition(const std::string& source, const core::pathresolver::Resolver& resolver, bool& pass,
                           std::string& message) = 0;
  virtual Status target(const std::string& source, const core::pathresolver::Resolver& resolver, bool dryRun,
                        core::result::Target& result) = 0;

  SpecT spec_;
  std::vector<ContentT> contents_;
  core::versionfilter::Filter versionFilter_;
  std::string engine_;

 private:
  KindTexts texts_;
};

}  // namespace korvatine::plugins::utils::filequery
