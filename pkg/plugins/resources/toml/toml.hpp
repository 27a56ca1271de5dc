#pragma once
// The "toml" resource kind: reads a value of a TOML file by selector as a
// source, checks values in TOML files as a condition, and sets them as a
// target. The `engine` setting picks the generation of the "sift" query
// engine; every generation splices changes into the file, so comments and layout stay and only the changed
// values' bytes change; created keys go at the end of their table.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/versionfilter/version.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/filequery/filequery.hpp"
#include "pkg/plugins/utils/filequery/kind.hpp"

namespace korvatine::plugins::resources::toml {

inline const Error ErrSpecFileUndefined("toml file undefined");
inline const Error ErrSpecKeyUndefined("toml key or query undefined");
using utils::filequery::ErrSpecFileAndFilesDefined;
using utils::filequery::ErrSpecVersionFilterRequireMultiple;
using utils::filequery::ErrWrongSpec;

/// The manifest keys of the kind: the shared ones and its own.
struct Spec : utils::filequery::Settings {
  /// First-generation targets without Query: create the key when the file lacks it.
  bool CreateMissingKey = false;

  /// Logs every problem at error level; ErrWrongSpec when there is one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class Toml : public utils::filequery::FileKind<Spec> {
 public:
  static Result<std::unique_ptr<Toml>> New(const Value& spec);

  /// Every key of the settings; addresses masked.
  record::Any ReportConfig() override;

 private:
  explicit Toml(Spec spec);
  Status condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) override;
  /// Files are listed in the result's Files once written.
  Status target(const std::string& source, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;
};

}  // namespace korvatine::plugins::resources::toml
