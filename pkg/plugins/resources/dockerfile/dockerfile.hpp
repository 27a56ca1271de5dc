#pragma once
// The "dockerfile" resource kind: reads an instruction of a Dockerfile as a
// source, checks that it is present in every file as a condition, and writes
// the source's value into every file as a target. An `instruction` map
// (keyword, matcher, ignoreUnsetValue) selects the line-based parser; a text
// addresses an argument by position (FROM[0][0]) for a syntax-tree parser.

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/dockerfile/types/types.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::dockerfile {

/// The manifest keys of the kind; none has a default.
struct Spec {
  /// One Dockerfile; exclusive with Files.
  std::string File;
  /// Several Dockerfiles (a source takes exactly one).
  std::vector<std::string> Files;
  /// A map {keyword, matcher, ignoreUnsetValue} or a position text such as FROM[0][0].
  types::Instruction Instruction;
  /// The value a condition on a position instruction compares with.
  std::string Value;
  /// The build stage, by its alias, that the line-based parser looks in; "" for every stage.
  std::string Stage;

  static const record::Fields<Spec>& fields();
};

/// The parser for the instruction: the line-based one for a map (YAML
/// booleans read as "true" and "false"), newPositionParser for a text.
Result<std::unique_ptr<types::DockerfileParser>> getParser(const std::string& file,
                                                           const std::vector<std::string>& files,
                                                           const types::Instruction& instruction,
                                                           const std::string& value, const std::string& stage);

/// The parser of a position instruction ("FROM[0][0]") and the value a
/// condition compares with.
Result<std::unique_ptr<types::DockerfileParser>> newPositionParser(const std::string& instruction,
                                                                   const std::string& value);

class Dockerfile : public core::pipeline::resource::Resource {
 public:
  /// Decodes (keys matched without regard to case) and builds the parser.
  static Result<std::unique_ptr<Dockerfile>> New(const Value& spec);

  /// Passes when the instruction is found in every file; the source's value plays no part.
  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The decoded settings.
  record::Any ReportConfig() override;
  /// The instruction's value in the one file; an empty value fails.
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Every file is computed first; only files with changed lines are
  /// written, and only when all succeeded. Nothing is written in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }

 private:
  Dockerfile() = default;
  Status source(const Resolver& resolver, core::result::Source& result);
  Status condition(const Resolver& resolver, bool& pass, std::string& message);
  Status target(const std::string& source, const Resolver& resolver, bool dryRun, core::result::Target& result);

  std::unique_ptr<types::DockerfileParser> parser_;
  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::vector<std::string> files_;
  /// The instruction as messages show it: the text or the map, quoted.
  std::string shownInstruction_;
};

}  // namespace korvatine::plugins::resources::dockerfile
