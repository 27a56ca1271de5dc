#pragma once
// The manifest document a pipeline is built from: its decoded top-level keys
// and the few operations the pipeline asks of it. The manifest loader makes
// these; tests build them directly.

#include <map>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/condition/condition.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/pipeline/source/source.hpp"
#include "pkg/core/pipeline/target/target.hpp"
#include "pkg/plugins/utils/pathresolver/pathresolver.hpp"

namespace korvatine::core::pipeline {

/// The top-level keys of a manifest document that a pipeline reads.
struct DocumentSpec {
  std::string Name;
  std::string PipelineID;
  /// Deprecated form of `name`.
  std::string Title;
  std::map<std::string, scm::Config> SCMs;
  std::map<std::string, source::Config> Sources;
  std::map<std::string, condition::Config> Conditions;
  std::map<std::string, target::Config> Targets;
  std::map<std::string, std::string> Labels;

  static const record::Fields<DocumentSpec>& fields() {
    using record::field;
    using S = DocumentSpec;
    static const record::Fields<S> f{
        field("Name", &S::Name).omitEmpty(),
        field("PipelineID", &S::PipelineID).omitEmpty(),
        field("Title", &S::Title).omitEmpty(),
        field("SCMs", &S::SCMs).yaml("scms").omitEmpty(),
        field("Sources", &S::Sources).omitEmpty(),
        field("Conditions", &S::Conditions).omitEmpty(),
        field("Targets", &S::Targets).omitEmpty(),
        field("Labels", &S::Labels).omitEmpty(),
    };
    return f;
  }
};

/// One manifest document, shared by the engine and its pipeline.
class Document {
 public:
  virtual ~Document() = default;

  /// The decoded keys; re-rendering changes them in place.
  DocumentSpec Spec;

  /// Directory relative paths resolve against; empty: the working directory.
  virtual std::string BaseDir() const { return baseDir; }
  /// The manifest's directory and the tree "manifest://" paths may not leave.
  virtual plugins::utils::pathresolver::ManifestAssets ManifestAssets() const { return assets; }
  /// Renders the document again over `pipeline`, the running pipeline in its
  /// template form, so that run-time references see the results so far. A
  /// document without run-time templates has nothing to do.
  virtual Status Update(const Value& pipeline) {
    (void)pipeline;
    return {};
  }

  std::string baseDir;
  plugins::utils::pathresolver::ManifestAssets assets;
};

}  // namespace korvatine::core::pipeline
