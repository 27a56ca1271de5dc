#pragma once
// The "xml" resource kind: reads the text of one element of an XML file,
// selected by an element path, as a source; compares it as a condition; and
// replaces it as a target, writing the document back token by token so the
// declaration, comments and layout stay.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::xml {

inline const Error ErrSpecFileUndefined("xml file not specified");
inline const Error ErrSpecPathUndefined("xml path undefined");
inline const Error ErrWrongSpec("wrong spec content");

/// The manifest keys of the kind.
struct Spec {
  /// The XML file; a leading "file://" is removed; sources and conditions may read an http(s) address.
  std::string File;
  /// Element path of the element whose text is read or written, such as /project/version.
  std::string Path;
  /// The value a condition expects or a target writes; empty: the source's value.
  std::string Value;

  /// The problems, without logging.
  std::vector<Error> Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The resource.
class XML : public core::pipeline::resource::Resource {
 public:
  static Result<std::unique_ptr<XML>> New(const Value& spec);

  /// Logs every problem of the settings and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The settings, addresses masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Writes the document atomically, only when the text changes; nothing in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }

 private:
  explicit XML(Spec spec);

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::string currentContent_;  ///< the file as last read
};

}  // namespace korvatine::plugins::resources::xml
