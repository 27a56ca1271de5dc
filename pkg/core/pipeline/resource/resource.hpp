#pragma once
// The keys every source, condition and target entry shares, the contract
// every resource kind implements, and the kind table that builds a resource
// object from an entry.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/core/transformer/transformer.hpp"

namespace korvatine::core::pipeline::resource {

/// The keys shared by the entries of `sources`, `conditions` and `targets`.
struct ResourceConfig {
  /// Resources this one waits for.
  std::vector<std::string> DependsOn;
  /// Human title; for a target also the text of its commit.
  std::string Name;
  /// The resource kind; stored lower-cased after validation.
  std::string Kind;
  /// Steps applied to the value that flows out of a source or into a condition or target.
  transformer::Transformers Transformers;
  /// The kind's own settings, as read from the manifest.
  record::Any Spec;
  /// The `scms` entry whose checkout the resource works in.
  std::string SCMID;
  /// Former form of `scmid`.
  std::string DeprecatedSCMID;
  /// Former form of `dependson`.
  std::vector<std::string> DeprecatedDependsOn;

  static const record::Fields<ResourceConfig>& fields() {
    using record::field;
    using R = ResourceConfig;
    static const record::Fields<R> f{
        field("DependsOn", &R::DependsOn).doc("resources this one waits for").omitEmpty(),
        field("Name", &R::Name).doc("human title of the resource").omitEmpty(),
        field("Kind", &R::Kind).doc("the resource kind").required().omitEmpty(),
        field("Transformers", &R::Transformers).doc("steps applied to the value").omitEmpty(),
        field("Spec", &R::Spec).doc("the settings of the resource kind").omitEmpty(),
        field("SCMID", &R::SCMID).doc("identifier of the scm the resource works in").omitEmpty(),
        field("DeprecatedSCMID", &R::DeprecatedSCMID).yaml("scmID").hidden().omitEmpty(),
        field("DeprecatedDependsOn", &R::DeprecatedDependsOn).yaml("depends_on").hidden().omitEmpty(),
    };
    return f;
  }
};

/// The contract of a resource object. A kind that does not support a stage
/// returns an error from that operation.
class Resource {
 public:
  virtual ~Resource() = default;
  /// Release notes for the versions between `from` and `to`; none when
  /// unknown, and none from a kind that has no release notes.
  virtual std::optional<result::Changelogs> Changelog(const std::string&, const std::string&) {
    return std::nullopt;
  }
  /// Checks the condition against `source`. `pass` and `message` are the
  /// answer; they are read also when an error comes back. `scm` is null when
  /// the entry names no SCM.
  virtual Status Condition(const Context& ctx, const std::string& source, scm::ScmHandler* scm,
                           const core::pathresolver::Resolver& resolver, bool& pass,
                           std::string& message) = 0;
  /// The settings as reports may show them: without credentials.
  virtual record::Any ReportConfig() = 0;
  /// Finds the value: on success Information is the value, Result "✔" and
  /// Description a message.
  virtual Status Source(const Context& ctx, const core::pathresolver::Resolver& resolver,
                        result::Source& result) = 0;
  /// Makes the files hold `source`, setting Changed, Result, Information,
  /// NewInformation, Description and Files. In dry run nothing is written.
  virtual Status Target(const Context& ctx, const std::string& source, scm::ScmHandler* scm,
                        const core::pathresolver::Resolver& resolver, bool dryRun,
                        result::Target& result) = 0;
};

/// A kind that is never a target: Target fails with the kind's own text
/// (each kind words it its own way).
class NoTarget : public Resource {
 public:
  Status Target(const Context&, const std::string&, scm::ScmHandler*, const core::pathresolver::Resolver&, bool,
                result::Target&) final {
    return fail(noTarget_);
  }

 protected:
  explicit NoTarget(std::string text) : noTarget_(std::move(text)) {}

 private:
  std::string noTarget_;
};

/// One row of the resource kind table.
struct Kind {
  /// Decodes the entry's `spec` settings into the kind's record, applies defaults,
  /// validates and builds the resource. `scmSet` tells whether the entry
  /// names an SCM (only "cargopackage" reads it).
  std::function<Result<std::unique_ptr<Resource>>(const Value& spec, bool scmSet)> New;
  /// A fresh zero `Spec` record of the kind.
  std::function<record::Any()> ZeroSpec;
};

/// The resource kind table: kind to row, in kind order.
std::map<std::string, Kind> Kinds();
/// Adds a row until the returned function is called (test kinds).
std::function<void()> RegisterKind(const std::string& kind, Kind row);

/// A fresh resource object for the entry.
Result<std::unique_ptr<Resource>> New(const ResourceConfig& config);
/// A new map from every kind to a fresh zero `Spec` record of that kind.
std::map<std::string, record::Any> GetResourceMapping();
/// The entry as reports may show it: its settings replaced by the resource's ReportConfig.
Result<ResourceConfig> GetReportConfig(const ResourceConfig& config);

using scm::SpecValue;

}  // namespace korvatine::core::pipeline::resource
