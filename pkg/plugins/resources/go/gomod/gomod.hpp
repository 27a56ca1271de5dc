#pragma once
// The "golang/gomod" resource kind: one version in a go.mod file, either the
// `go` directive or a module's version in its `require` or `replace` line.
// A source reads it, a condition compares it, a target writes a new one and
// rewrites the file in the standard go.mod layout.

#include <memory>
#include <optional>
#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::go::gomod {

inline const Error ErrModuleNotFound("GO module not found");

inline constexpr const char* kindModule = "module";
inline constexpr const char* kindGolang = "golang";

struct Spec {
  /// The go.mod file; default "go.mod", a leading "file://" removed.
  std::string File;
  /// The module path; empty: the `go` directive.
  std::string Module;
  /// Only `require` lines whose indirect marker equals this match.
  bool Indirect = false;
  /// The expected (condition) or new (target) version; empty: the source input.
  std::string Version;
  /// Work on the module's `replace` lines.
  bool Replace = false;
  /// With Replace: only the line replacing this version; empty: any.
  std::string ReplaceVersion;

  static const record::Fields<Spec>& fields();
};

/// The requested Go version in the form of the file's current one: "1.22"
/// for a file holding "1.21", "1.22.0" for one holding "1.21.0".
Result<std::string> getNewVersion(const std::string& current, const std::string& requested);

class GoMod : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<GoMod>> New(const Value& spec);

  std::optional<core::result::Changelogs> Changelog(const std::string& from, const std::string& to) override;
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// Only file, module and version.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;
  /// Reads the whole file through the text retriever.
  Status Read(const std::string& path);

 private:
  struct change {
    std::string before, after;
    bool changed = false;
  };
  GoMod() = default;
  Result<std::string> version(const std::string& path);
  Result<change> setVersion(const std::string& requested, const std::string& path, bool dryRun);
  bool isGolang() const { return kind_ == kindGolang; }

  Spec spec_;
  std::string filename_;
  std::string kind_;
  std::string foundVersion_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::string content_;
};

}  // namespace korvatine::plugins::resources::go::gomod
