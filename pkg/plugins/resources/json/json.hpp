#pragma once
// The "json" resource kind: reads a value of a JSON file by selector as a
// source, checks values in JSON files as a condition, and sets them as a
// target. The `engine` setting picks the generation of the "sift" query
// engine; every generation edits the file in place, so only the changed
// values' bytes change.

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

namespace korvatine::plugins::resources::json {

inline const Error ErrSpecFileUndefined("json file undefined");
inline const Error ErrSpecKeyUndefined("json key or query undefined");
using utils::filequery::ErrSpecFileAndFilesDefined;
using utils::filequery::ErrSpecVersionFilterRequireMultiple;
using utils::filequery::ErrWrongSpec;

/// The manifest keys of the kind: the shared ones and its own.
struct Spec : utils::filequery::Settings {
  /// Logs every problem at error level; ErrWrongSpec when there is one.
  Status Validate() const;
  static const record::Fields<Spec>& fields();
};

class Json : public utils::filequery::FileKind<Spec> {
 public:
  static Result<std::unique_ptr<Json>> New(const Value& spec);

  /// File, Files, Key, Value, Query and VersionFilter; addresses masked.
  record::Any ReportConfig() override;

 private:
  explicit Json(Spec spec);
  Status condition(const std::string& source, const Resolver& resolver, bool& pass, std::string& message) override;
  Status target(const std::string& source, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;
};

}  // namespace korvatine::plugins::resources::json
