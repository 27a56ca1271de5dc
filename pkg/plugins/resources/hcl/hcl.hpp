#pragma once
// The "hcl" resource kind, also registered as "terraform/file": reads one
// attribute of HCL files (Terraform files) as a source, checks it as a
// condition and sets it as a target. Only the attribute's expression is
// replaced; a changed file is then laid out in the canonical HCL style.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"
#include "pkg/plugins/utils/hclfiles/hclfiles.hpp"

namespace korvatine::plugins::resources::hcl {

inline const Error ErrSpecFileUndefined("hcl file undefined");
inline const Error ErrSpecPathUndefined("hcl path undefined");
inline const Error ErrSpecFileAndFilesDefined("parameter \"file\" and \"files\" are mutually exclusive");
inline const Error ErrWrongSpec("wrong spec content");

/// The manifest keys of the kind.
struct Spec {
  /// One HCL file; a leading "file://" is removed; sources and conditions may read an http(s) address.
  std::string File;
  /// Several HCL files (targets); exclusive with File.
  std::vector<std::string> Files;
  /// Address of the attribute: block type, all labels, nested blocks, then the
  /// attribute name, separated by "."; a backslash keeps a dot inside a label.
  std::string Path;
  /// The value a condition expects or a target writes; empty: the source's value.
  std::string Value;

  /// Logs every problem and fails with ErrWrongSpec when there is one.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The resource.
class Hcl : public utils::hclfiles::FileKind<Spec> {
 public:
  /// Decodes (keys matched without regard to case), validates and indexes the files.
  static Result<std::unique_ptr<Hcl>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Sets the attribute in every file. Every edit is computed first (also in
  /// dry run, so a value that cannot be written fails there too); files are
  /// written only when all succeeded, and only those that change.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

 private:
  explicit Hcl(Spec spec);
  Status UpdateAbsoluteFilePath(const Resolver& resolver);
  /// The one file a source or a condition (`stage`) reads, resolved and read.
  /// Not FileKind::conditionFile: hcl's texts name the stage and wrap a read
  /// error as "reading hcl file".
  Result<const utils::hclfiles::File*> oneFile(const Resolver& resolver, const char* stage);
  /// The attribute's value: its expression without a same-line comment, a
  /// quoted string unquoted and unescaped.
  Result<std::string> Query(const utils::hclfiles::File& f) const;
  /// Sets the attribute in the stored content of the file.
  Status Apply(const std::string& key, const std::string& value);
};

/// The expression text that writes `value`: an integer bare, anything else
/// as an escaped quoted string.
std::string expressionFor(const std::string& value);

}  // namespace korvatine::plugins::resources::hcl
