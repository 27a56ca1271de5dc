// The file resource: settings, file list, reading, source and condition.

#include "pkg/plugins/resources/file/file.hpp"

#include <set>

#include "lib/format/format.hpp"
#include "lib/mime/sniff.hpp"
#include "lib/redact/redact.hpp"
#include "lib/regexp/regexp.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/utils/pathpattern.hpp"

namespace korvatine::plugins::resources::file {

using core::result::FAILURE;
using core::result::SKIPPED;
using core::result::SUCCESS;

// ----------------------------------------------------------- settings

const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  // Built on the first call and shared by later ones. It holds member pointers, not values, so one
  // table serves any Spec.
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is a file path, a file:// path, a manifest:// path (read only), an http(s) address (sources and "
               "conditions only) or, with searchpattern, a path pattern")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several paths or patterns, each as file; exclusive with file").omitEmpty(),
      field("Line", &S::Line).doc("line is the line number counted from 1; 0 means the whole content").omitEmpty(),
      field("Content", &S::Content).doc("content is what a condition expects or a target writes").omitEmpty(),
      field("ForceCreate", &S::ForceCreate).doc("forcecreate makes a target create files that do not exist").omitEmpty(),
      field("MatchPattern", &S::MatchPattern)
          .doc("matchpattern is a regular expression (RE2 syntax) selecting the text to read, check or replace")
          .omitEmpty(),
      field("ReplacePattern", &S::ReplacePattern)
          .doc("replacepattern replaces every match of matchpattern, with $1 or ${name} group references (targets "
               "only)")
          .omitEmpty(),
      field("SearchPattern", &S::SearchPattern)
          .doc("searchpattern treats file and files as path patterns; files that do not match matchpattern are "
               "dropped")
          .omitEmpty(),
      field("Template", &S::Template)
          .doc("template is the path of a template file whose output becomes the new content (targets only)")
          .omitEmpty(),
      field("TemplateData", &S::TemplateData).doc("templatedata are the values handed to the template").omitEmpty(),
  };
  return f;
}

namespace {

// Puts all problems into one message, with a blank line between them, so that a user can correct
// them in one go.
std::string joinProblems(const std::vector<std::string>& errs) {
  std::string joined;
  for (size_t i = 0; i < errs.size(); ++i) joined += (i ? "\n\n" : "") + errs[i];
  return format("validation error: the provided manifest configuration had the following validation errors:\n%s",
                joined);
}

// The lines of a text as line reads count them.
size_t lineCount(std::string_view text) {
  // A final newline ends the last line and does not open another: "a\nb\n" and "a\nb" both count
  // 2, "\n" counts 1 and an empty text 0.
  size_t n = 0;
  while (!text.empty()) {
    ++n;
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return n;
}

// The -1 asks for all matches. Whole matches are joined by newlines and capture groups play no
// part: `v\d` on "v1 x v2" gives "v1\nv2".
std::string allMatches(const regexp::Regexp& re, const std::string& content) {
  std::string out;
  auto matches = re.FindAllString(content, -1);
  for (size_t i = 0; i < matches.size(); ++i) out += (i ? "\n" : "") + matches[i];
  return out;
}

}  // namespace

// Gathers every broken rule before failing. The rules here concern the spec alone; those that
// depend on its use as a source or a condition are checked in Source and condition.
Status Spec::Validate() const {
  std::vector<std::string> errs;
  const std::string t = "Validation error in target of type 'file': ";
  if (File.empty() && Files.empty()) errs.emplace_back("Invalid spec for file resource: both 'file' and 'files' are empty.");
  if (!File.empty() && !Files.empty()) errs.push_back(t + "the attributes `spec.file` and `spec.files` are mutually exclusive");
  // A list with a single file may be combined with a line.
  if (Files.size() > 1 && Line != 0)
    errs.push_back(t + "the attributes `spec.files` and `spec.line` are mutually exclusive if there is more than one file");
  // A set drops repeats, so a smaller size reveals them. Identical text is what counts: "a" and
  // "./a" pass as two entries.
  if (Files.size() > 1 && std::set<std::string>(Files.begin(), Files.end()).size() != Files.size())
    errs.push_back(t + "the attributes `spec.files` contains duplicated values");
  if (Line < 0) errs.emplace_back("Line cannot be negative for a file resource.");
  // A line number addresses text that already exists and is itself the selection, so it goes
  // neither with creating files nor with the pattern attributes that follow.
  if (Line > 0 && ForceCreate) errs.push_back(t + "the attributes `spec.forcecreate` and `spec.line` are mutually exclusive");
  if (Line > 0 && !MatchPattern.empty())
    errs.push_back(t + "the attributes `spec.matchpattern` and `spec.line` are mutually exclusive");
  if (Line > 0 && !ReplacePattern.empty())
    errs.push_back(t + "the attributes `spec.replacepattern` and `spec.line` are mutually exclusive");
  // Content, replacepattern and template each determine the new text, so this rule and the
  // template rules below let one of them through at most.
  if (!Content.empty() && !ReplacePattern.empty())
    errs.push_back(t + "the attributes `spec.replacepattern` and `spec.content` are mutually exclusive");
  if (!Template.empty() && !Content.empty())
    errs.push_back(t + "the attributes `spec.template` and `spec.content` are mutually exclusive");
  if (!Template.empty() && !MatchPattern.empty())
    errs.push_back(t + "the attributes `spec.template` and `spec.matchpattern` are mutually exclusive");
  if (!Template.empty() && !ReplacePattern.empty())
    errs.push_back(t + "the attributes `spec.template` and `spec.replacepattern` are mutually exclusive");
  if (!Template.empty() && Line > 0)
    errs.push_back(t + "the attributes `spec.template` and `spec.line` are mutually exclusive");
  if (!TemplateData.empty() && Template.empty())
    errs.push_back(t + "the attribute `spec.templateData` is specified but `spec.template` is missing");
  if (errs.empty()) return {};
  return fail(joinProblems(errs));
}

// For logs, messages and reports only. Reading must use the unredacted location kept in files_ or
// spec_.
std::string shownLocation(const std::string& location) {
  if (core::pathresolver::isRemoteLocation(location)) return redact::URL(location);
  return location;
}

// Judges by the content, not the file name. Descriptions and difference texts use it to leave raw
// bytes out.
bool isBinaryContent(const std::string& text) { return !mime::IsText(text); }

// ------------------------------------------------------------------- resource

File::File(Spec spec) : spec_(std::move(spec)), contentRetriever_(std::make_unique<core::text::Text>()) {}

// Decoding comes first, so a spec that does not decode gives an error and no object.
Result<std::unique_ptr<File>> File::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<File> f(new File(std::move(*s)));
  return f;
}

// Redacts a copy, since spec_ must keep the real locations for later reads.
record::Any File::ReportConfig() {
  Spec shown = spec_;
  shown.File = shownLocation(shown.File);
  for (auto& f : shown.Files) f = shownLocation(f);
  shown.Template = shownLocation(shown.Template);
  return record::Any::of(shown);
}

// Rebuilds files_ from the spec, so a repeated run does not inherit entries or contents from the
// one before. It must run ahead of Read, which takes its paths from files_.
Status File::initFiles(const Resolver& resolver) {
  files_.clear();
  auto add = [&](const std::string& entry) {
    std::string clean = entry.starts_with("file://") ? entry.substr(7) : entry;
    files_.emplace(entry, fileMetadata{clean, clean, "", ""});
  };
  if (!spec_.File.empty()) {
    if (spec_.SearchPattern) {
      // The entry is a pattern here, searched from the resolver's directory. Finding nothing adds
      // nothing, and an empty files_ is left for Source and Condition to handle.
      auto found = utils::FindFilesMatchingPathPattern(resolver.Dir(), spec_.File);
      if (!found)
        return fail(format("unable to find file matching %q: %s", shownLocation(spec_.File), found.error().message()));
      for (const auto& p : *found) add(p);
    } else {
      add(spec_.File);
    }
  }
  for (const auto& entry : spec_.Files) {
    if (spec_.SearchPattern) {
      auto found = utils::FindFilesMatchingPathPattern(resolver.Dir(), entry);
      if (!found)
        return fail(format("unable to find files matching %q: %s", shownLocation(entry), found.error().message()));
      for (const auto& p : *found) add(p);
    } else {
      add(entry);
    }
  }
  return UpdateAbsoluteFilePath(resolver);
}

// Resolves from originalPath and writes to path, so another call starts from the same input
// instead of a path already resolved. The first failure stops the loop and leaves later entries
// unresolved.
Status File::UpdateAbsoluteFilePath(const Resolver& resolver) {
  for (auto& [entry, f] : files_) {
    auto resolved = resolver.Resolve(f.originalPath);
    if (!resolved) return fail(resolved.error());
    if (*resolved != f.path)
      log::Debugf("Relative path detected: changing from %q to %q", shownLocation(f.path), shownLocation(*resolved));
    f.path = *resolved;
  }
  return {};
}

// Fills content and original of each entry in files_ with the same text, either the whole file or
// the one line asked for. The first entry that cannot be read ends the call with an error, so the
// contents are complete only after success.
Status File::Read(bool forTarget) {
  for (auto& [entry, f] : files_) {
    bool exists;
    if (core::text::IsURL(f.path)) {
      // Read once: only an answer that the address is not there reads as a
      // missing file; a server error or a redirect loop is its own failure.
      auto answer = spec_.Line > 0 ? contentRetriever_->ReadLine(f.path, spec_.Line) : contentRetriever_->ReadAll(f.path);
      if (answer) {
        f.content = f.original = *answer;
        continue;
      }
      // An address that is not there goes on to the missing-file branches below, just like a local
      // path.
      if (!answer.error().is(core::text::ErrNotFound)) return fail(answer.error());
      exists = false;
    } else {
      exists = contentRetriever_->FileExists(f.path);
    }
    if (exists) {
      if (spec_.Line > 0) {
        if (forTarget) {
          // Rewriting a line that is not there would report a change that writes nothing.
          auto whole = contentRetriever_->ReadAll(f.path);
          if (!whole) return fail(whole.error());
          if (static_cast<size_t>(spec_.Line) > lineCount(*whole))
            return fail(format("%s The specified line %d of the file %q does not exist", FAILURE, spec_.Line,
                               shownLocation(f.originalPath)));
        }
        auto line = contentRetriever_->ReadLine(f.path, spec_.Line);
        if (!line) return fail(line.error());
        f.content = *line;
      } else {
        auto all = contentRetriever_->ReadAll(f.path);
        if (!all) return fail(all.error());
        f.content = *all;
      }
    } else if (spec_.ForceCreate) {
      // Nothing is written at this point; the missing file merely reads as empty text.
      log::Infof("Creating a new file at %q", shownLocation(f.originalPath));
      f.content.clear();
    } else if (spec_.Line == 0) {
      return fail(format("%s The specified file %q does not exist. If you want to create it, you must set the "
                         "attribute 'spec.forcecreate' to 'true'",
                         FAILURE, shownLocation(entry)));
    } else {
      return fail(format("%s The specified line %d of the file %q does not exist", FAILURE, spec_.Line,
                         shownLocation(f.originalPath)));
    }
    // Keeps the text as read beside content, so that a later change to content can be compared
    // with it. The branch for addresses has set both itself.
    f.original = f.content;
  }
  return {};
}

// Lists what the spec says, not what files_ holds, so a message still names the patterns after
// entries were found or dropped. Files "a" and "b" give `["a" "b"]`.
std::string File::filesList() const {
  std::vector<std::string> list = spec_.Files;
  if (!spec_.File.empty()) list.push_back(spec_.File);
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? " " : "") + format("%q", shownLocation(list[i]));
  return out + "]";
}

// ------------------------------------------------------------------- source

Status File::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  // These attributes are valid in a spec but have no meaning for a source, so they are refused
  // before a file is touched.
  std::vector<std::string> errs;
  const std::string v = "validation error in source of type 'file': ";
  if (spec_.Files.size() > 1) errs.push_back(v + "the attributes `spec.files` can't contain more than one element for sources");
  if (!spec_.ReplacePattern.empty()) errs.push_back(v + "the attribute `spec.replacepattern` is only supported for targets");
  if (!spec_.Content.empty())
    errs.push_back(v + "the attribute `spec.content` is only supported for conditions and targets");
  if (spec_.ForceCreate) errs.push_back(v + "the attribute `spec.forcecreate` is only supported for targets");
  if (!errs.empty()) return fail(joinProblems(errs));

  // The order matters: initFiles settles the paths that Read opens.
  if (auto st = initFiles(resolver); !st) return fail(errorf("init files: %w", st.error()));
  if (auto st = Read(); !st) return fail(errorf("reading file: %w", st.error()));
  // Shared ending for an empty file list and for a list whose files all failed the pattern. The
  // result is SKIPPED, with no error.
  auto none = [&] {
    result.Result = SKIPPED;
    result.Description = "no file found matching criteria";
    return Status{};
  };
  if (files_.empty()) return none();

  // Compiled once ahead of the loop; an empty optional means that whole contents are used.
  std::optional<regexp::Regexp> re;
  if (!spec_.MatchPattern.empty()) {
    auto compiled = regexp::Regexp::Compile(spec_.MatchPattern);
    if (!compiled) {
      log::Errorf("validation error in source of type 'file': Unable to parse the regexp specified at "
                  "f.spec.MatchPattern (%q)",
                  spec_.MatchPattern);
      return fail(errorf("compiling regex: %w", compiled.error()));
    }
    re = std::move(*compiled);
  }
  bool any = false;
  // Each file that counts overwrites the result, so with several files the last one in the order
  // of files_ supplies the value.
  for (const auto& [entry, f] : files_) {
    std::string value = f.content;
    if (re) {
      if (!re->MatchString(f.content)) {
        // With searchpattern the match is part of the selection and a file without one is passed
        // over. A file named outright has to match, or the source fails.
        if (spec_.SearchPattern) {
          log::Debugf("No match found for pattern %q in file %q, removing it from the list of files to update",
                      spec_.MatchPattern, shownLocation(entry));
          continue;
        }
        return fail(format("no line matched in the file %q for the pattern %q", shownLocation(entry), spec_.MatchPattern));
      }
      value = allMatches(*re, f.content);
    }
    // Tracks that a file counted, whatever its value: an empty file without a pattern is still a
    // success and not a skip.
    any = true;
    result.Result = SUCCESS;
    // The value is handed on in full even when it is binary; only the description replaces it with
    // a note.
    result.Information = value;
    result.Description = format("content: found from file %q:\n%v", shownLocation(entry),
                                isBinaryContent(value) ? std::string("<binary content, not displayed>") : value);
  }
  if (!any) return none();
  return {};
}

// ---------------------------------------------------------------- condition

Status File::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                       std::string& message) {
  // Set first, so that each early return leaves the condition not passed.
  pass = false;
  if (auto st = initFiles(resolver); !st) return fail(errorf("init files: %w", st.error()));
  // A pattern that finds no file is an answer, not an error: pass stays false and the message
  // gives the reason.
  if (files_.empty() && spec_.SearchPattern) {
    message = "no file found matching criteria";
    return {};
  }
  // An error means the condition could not be judged. A false value is a judgement and ends up in
  // pass and message.
  auto ok = condition(source);
  if (!ok) return fail(errorf("file condition: %w", ok.error()));
  pass = *ok;
  message = format(pass ? "condition on file %s passed" : "condition on file %s did not pass", filesList());
  return {};
}

// The wording is a format string that must take two sizes, old text first and new text second. One
// binary side is enough to choose it over a line diff.
std::string differenceText(const std::string& name, const std::string& oldText, const std::string& newText,
                           const char* binaryWording) {
  if (isBinaryContent(oldText) || isBinaryContent(newText))
    return format(binaryWording, oldText.size(), newText.size());
  return core::text::Diff(name, name, oldText, newText);
}

// Holds only if every file kept in files_ passes, so the first mismatch returns false. Refused
// attributes, unreadable files and a bad pattern are errors instead. It expects files_ to be set
// up by initFiles and may remove entries from it.
Result<bool> File::condition(const std::string& source) {
  std::vector<std::string> errs;
  const std::string v = "Validation error in condition of type 'file': ";
  if (!spec_.ReplacePattern.empty()) errs.push_back(v + "the attribute `spec.replacepattern` is only supported for targets");
  if (spec_.ForceCreate) errs.push_back(v + "the attribute `spec.forcecreate` is only supported for targets");
  if (!errs.empty()) return fail(joinProblems(errs));

  std::vector<std::string> names;
  for (const auto& [entry, f] : files_) names.push_back(shownLocation(entry));
  std::string list = "[";
  for (size_t i = 0; i < names.size(); ++i) list += (i ? " " : "") + names[i];
  log::Debugf("Reading file(s) %q", list + "]");
  // Forcecreate was refused above, so a missing file ends here as an error and is not compared as
  // empty text.
  if (auto st = Read(); !st) {
    log::Debugf("Error while reading file(s): %q", st.error().message());
    return fail(st.error());
  }

  std::optional<regexp::Regexp> re;
  // The step forward sits at the end of the body because a dropped file already moves the iterator
  // through erase.
  for (auto it = files_.begin(); it != files_.end();) {
    const std::string& entry = it->first;
    const fileMetadata& f = it->second;
    std::string label = spec_.Line > 0 ? format("Content of the file %q (line %d)", shownLocation(f.originalPath), spec_.Line)
                                       : format("Content of the file %q", shownLocation(f.originalPath));
    if (!spec_.MatchPattern.empty()) {
      log::Debugf("Attribute 'matchpattern' found: %s", spec_.MatchPattern);
      // Compiled at the first file and kept for the others.
      if (!re) {
        auto compiled = regexp::Regexp::Compile(spec_.MatchPattern);
        if (!compiled) {
          log::Errorf("Validation error in condition of type 'file': Unable to parse the regexp specified at "
                      "f.spec.MatchPattern (%q)",
                      spec_.MatchPattern);
          return fail(compiled.error());
        }
        re = std::move(*compiled);
      }
      if (!re->MatchString(f.content)) {
        if (spec_.SearchPattern) {
          log::Debugf("No match found for pattern %q in file %q, removing it from the list of files to update",
                      spec_.MatchPattern, shownLocation(entry));
          // The names entry and f refer into the element being erased, so the log line has to come
          // first and neither may be used afterwards.
          it = files_.erase(it);
          // Without this check a list emptied by the pattern would leave the loop and count as
          // passed.
          if (files_.empty()) {
            log::Infof("no file found matching criteria %q", spec_.MatchPattern);
            return false;
          }
          continue;
        }
        log::Infof("%s %s did not match the pattern %q", FAILURE, label, spec_.MatchPattern);
        return false;
      }
      log::Infof("%s %s matched the pattern %q", SUCCESS, label, spec_.MatchPattern);
    }

    if (!source.empty()) {
      log::Debugf("Using source input value: %q", source);
      // Both values would be the expected text. Validate cannot catch the clash, because the
      // source value is known only when the condition runs.
      if (!spec_.Content.empty()) {
        std::string msg = "validation error in condition of type 'file': the attributes `sourceid` and `spec.content` "
                          "are mutually exclusive";
        log::Errorf("%s", msg);
        return fail(msg);
      }
      // The comparison is exact, line ends included: content "1.2\n" differs from a source value
      // of "1.2".
      if (f.content != source) {
        log::Infof("%s %s is different than the input source value:\n%s", FAILURE, label,
                   differenceText(shownLocation(entry), f.content, source,
                                  "binary content differs (%d bytes in file, %d bytes from source)"));
        return false;
      }
      log::Infof("%s %s is the same as the input source value.", SUCCESS, label);
    } else {
      log::Debugf("No source input value (disabled or empty)");
      // With neither source value nor content there is nothing to compare, so a line has to be
      // non-empty and the file has to exist. A matchpattern, if set, has already been checked.
      if (spec_.Content.empty()) {
        log::Debugf("No attribute 'content' provided");
        if (spec_.Line > 0) {
          if (f.content.empty()) {
            log::Infof("%s %s is empty or the file does not exist.", FAILURE, label);
            return false;
          }
          log::Infof("%s %s is not empty and the file exists.", SUCCESS, label);
        }
        if (!contentRetriever_->FileExists(f.path)) return false;
      } else {
        log::Debugf("Attribute `content` detected");
        // As strict as the comparison with a source value, with the spec's content as the expected
        // text.
        if (f.content != spec_.Content) {
          log::Infof("%s %s is different than the specified content: \n%s", FAILURE, label,
                     differenceText(shownLocation(entry), f.content, spec_.Content,
                                    "binary content differs (%d bytes in file, %d bytes expected)"));
          return false;
        }
        log::Infof("%s %s is the same as the specified content.", SUCCESS, label);
      }
    }
    ++it;
  }
  // Reached once the files still in files_ have all passed; files dropped by searchpattern have no
  // say.
  return true;
}

}  // namespace korvatine::plugins::resources::file
