#pragma once
// The "file" resource kind: plain text files as a value. A source reads a
// file's content, one line, or what a regular expression matches; a
// condition checks a file holds a content, matches a pattern or has a
// non-empty line; a target replaces the whole content, one line or every
// match, with a fixed content, the source value or a template's output, and
// can create missing files.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/text/text.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::file {

/// The manifest keys of the kind; all optional.
struct Spec {
  /// One path, an http(s) address (sources and conditions), or a pattern with SearchPattern.
  std::string File;
  /// Several paths or patterns; exclusive with File.
  std::vector<std::string> Files;
  /// Line number from 1; 0: the whole content.
  int Line = 0;
  /// What a condition expects or a target writes.
  std::string Content;
  /// Target only: create files that do not exist.
  bool ForceCreate = false;
  /// RE2 expression selecting the text to read, check or replace.
  std::string MatchPattern;
  /// Target only: replacement of every match, with $1 / ${name} references.
  std::string ReplacePattern;
  /// File and Files are path patterns; files without a match are dropped.
  bool SearchPattern = false;
  /// Target only: a template file whose output becomes the new content.
  std::string Template;
  /// Values handed to the template.
  std::map<std::string, Value> TemplateData;

  /// Every rule checked; one error listing all problems, or none.
  Status Validate() const;

  static const record::Fields<Spec>& fields();
};

/// The location as it may be shown: user information of an http(s)
/// address masked, any other path unchanged.
std::string shownLocation(const std::string& location);

/// True when the media type sniffed from the first 512 bytes is not "text/".
bool isBinaryContent(const std::string& text);

/// The unified diff of the two texts under `name`, or, when either is
/// binary, `binaryWording` filled with the two sizes in bytes.
std::string differenceText(const std::string& name, const std::string& oldText, const std::string& newText,
                           const char* binaryWording);

/// The resource.
class File : public core::pipeline::resource::Resource {
 public:
  /// Decodes (keys matched without regard to case) and validates.
  static Result<std::unique_ptr<File>> New(const Value& spec);

  Status Condition(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool& pass,
                   std::string& message) override;
  /// The whole settings, addresses masked.
  record::Any ReportConfig() override;
  Status Source(const Context& ctx, const Resolver& resolver, core::result::Source& result) override;
  /// Computes every file's new content first; writes only when all
  /// succeeded, and nothing in dry run.
  Status Target(const Context& ctx, const std::string& source, ScmHandler* scm, const Resolver& resolver, bool dryRun,
                core::result::Target& result) override;

  const Spec& spec() const { return spec_; }
  /// Replaces the retriever (tests).
  void setRetriever(std::unique_ptr<core::text::TextRetriever> r) { contentRetriever_ = std::move(r); }

 private:
  struct fileMetadata {
    std::string originalPath;  ///< the entry without "file://"
    std::string path;          ///< resolved: where it is read and written
    std::string content;       ///< as read (whole file or line Line); a target's new text after the edit
    std::string original;      ///< as read, for a target
  };

  explicit File(Spec spec);
  Status initFiles(const Resolver& resolver);
  Status UpdateAbsoluteFilePath(const Resolver& resolver);
  /// `forTarget`: a line beyond the end is an error rather than empty text.
  Status Read(bool forTarget = false);
  Result<bool> condition(const std::string& source);
  Result<std::string> templateOutput(const std::string& source, const Resolver& resolver);
  /// The files list of condition messages: ["a" "b"].
  std::string filesList() const;

  Spec spec_;
  std::unique_ptr<core::text::TextRetriever> contentRetriever_;
  std::map<std::string, fileMetadata> files_;
};

}  // namespace korvatine::plugins::resources::file
