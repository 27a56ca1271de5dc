#pragma once
// The record of one `actions` entry as manifests write it, with its
// validation. The handlers that act on it live with the pipeline's actions;
// this record is what the manifest layer reads, checks and writes back.

#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::core::pipeline::action {

/// An `actions` entry.
struct Config {
  /// Title of the request; empty lets the pipeline choose one.
  std::string Title;
  /// The action kind, e.g. "github/pullrequest".
  std::string Kind;
  /// Kind-specific settings, decoded by the handler.
  record::Any Spec;
  /// The pipeline SCM the request is made for.
  std::string ScmID;
  /// Former form of `scmid`.
  std::string DeprecatedScmID;
  /// No link to the CI job in the request body.
  bool DisablePipelineURL = false;

  /// Lower-cases the kind, migrates deprecated kinds and keys (with
  /// warnings), and reports missing `kind` and `scmid` together.
  Status Validate();

  static const record::Fields<Config>& fields() {
    using record::field;
    static const record::Fields<Config> f{
        field("Title", &Config::Title).doc("title of the pull or merge request").omitEmpty(),
        field("Kind", &Config::Kind).doc("the action kind").required().omitEmpty(),
        field("Spec", &Config::Spec).doc("the settings of the action kind").omitEmpty(),
        field("ScmID", &Config::ScmID).doc("the scm the request is made for").required().omitEmpty(),
        field("DeprecatedScmID", &Config::DeprecatedScmID).yaml("scmID").hidden().omitEmpty(),
        field("DisablePipelineURL", &Config::DisablePipelineURL)
            .doc("leave the link to the CI job out of the request body")
            .omitEmpty(),
    };
    return f;
  }
};

}  // namespace korvatine::core::pipeline::action
