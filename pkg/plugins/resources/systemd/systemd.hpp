#pragma once
// The "systemd" resource kind: reads one option of a systemd unit file as a
// source, checks it as a condition and rewrites it as a target. Only the
// values of the selected option lines change; comments and layout stay.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/unitfile/unitfile.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::systemd {

/// The manifest keys of the kind.
struct Spec {
  /// Path of the unit file.
  std::string File;
  /// Section name without brackets, compared exactly.
  std::string Section;
  /// Option name, compared exactly.
  std::string Option;
  /// Which occurrence of the option in the section, from 0; absent: the first
  /// for a source, every occurrence for a condition or target.
  std::optional<int> Index;
  /// The value a condition expects or a target writes; empty: the source's value.
  std::string Value;

  /// Every problem, joined under the validation heading.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

class Systemd : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<Systemd>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit Systemd(Spec spec);

  struct Options {
    std::string text;                     ///< the file as read
    std::vector<unitfile::Option> all;    ///< every option of the file
    std::vector<size_t> selected;         ///< indexes into `all` of the section's options of the name
  };
  Result<Options> readOptions(const std::string& path);
  int index() const { return spec_.Index.value_or(0); }

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
};

}  // namespace korvatine::plugins::resources::systemd
