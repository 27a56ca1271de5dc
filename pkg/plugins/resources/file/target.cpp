// The file resource as a target: new content from a fixed text, the source
// value or a template, whole-file, line and pattern replacement, writing.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/sprig/sprig.hpp"
#include "lib/template/template.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/file/file.hpp"

namespace korvatine::plugins::resources::file {

using core::result::ATTENTION;
using core::result::SKIPPED;
using core::result::SUCCESS;

namespace {

bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

Result<std::string> File::templateOutput(const std::string& source, const Resolver& resolver) {
  const std::string shown = shownLocation(spec_.Template);
  // A template runs with the environment functions: one fetched in the clear
  // could be swapped on the way and read every secret of the environment.
  if (hasPrefixFold(spec_.Template, "http://"))
    return fail(format("invalid template path %q: a template is not read from a plain %q address, use a local, %q or "
                       "%q one",
                       shown, "http://", "manifest://", "https://"));
  const std::string& tpl = spec_.Template;
  auto path = resolver.ResolveReadOnly(tpl.starts_with("file://") ? tpl.substr(7) : tpl);
  if (!path) return fail(errorf("invalid template path %q: %w", shown, path.error()));
  auto text = contentRetriever_->ReadAll(*path);
  if (!text) return fail(errorf("failed to read template file %q: %w", shown, text.error()));

  tmpl::Template t("file");
  t.funcs(sprig::funcMap());
  if (auto st = t.parse(*text); !st) return fail(errorf("failed to parse template from %q: %w", shown, st.error()));
  Value data = Value::object();
  data["source"] = source;
  for (const auto& [k, v] : spec_.TemplateData) {
    if (k == "source") {
      log::Warningf("TemplateData key 'source' is reserved and will be ignored");
      continue;
    }
    data[k] = v;
  }
  auto out = t.execute(tmpl::Val::data(data));
  if (!out) return fail(errorf("failed to execute template from %q: %w", shown, out.error()));
  return out;
}

Status File::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                    core::result::Target& result) {
  if (auto st = initFiles(resolver); !st) return fail(errorf("init files: %w", st.error()));
  if (files_.empty()) {
    result.Result = SKIPPED;
    result.Description = "no file found matching criteria";
    return {};
  }
  for (const auto& [entry, f] : files_) {
    if (core::text::IsURL(f.path)) {
      std::string msg = format(
          "validation error in target of type 'file': spec.files item value (%q) is an URL which is not supported for "
          "a target",
          shownLocation(entry));
      log::Errorf("%s", msg);
      return fail(msg);
    }
  }
  if (auto st = Read(true); !st) return fail(st.error());

  std::string newContent = source;
  if (!spec_.Template.empty()) {
    auto out = templateOutput(source, resolver);
    if (!out) return fail(out.error());
    newContent = *out;
  } else if (!spec_.Content.empty()) {
    newContent = spec_.Content;
  }
  result.NewInformation = newContent;
  result.Information = "unknown";

  std::string written = newContent;
  if (!spec_.MatchPattern.empty()) {
    written = spec_.ReplacePattern.empty() ? newContent : spec_.ReplacePattern;
    result.NewInformation = written;
    auto re = regexp::Regexp::Compile(spec_.MatchPattern);
    if (!re) {
      log::Errorf("Validation error in target of type 'file': Unable to parse the regexp specified at "
                  "f.spec.MatchPattern (%q)",
                  spec_.MatchPattern);
      return fail(re.error());
    }
    for (const auto& [entry, f] : files_) {
      auto m = re->FindStringSubmatchIndex(f.content);
      if (m.size() >= 4) {
        std::string group = m[2] >= 0 ? f.content.substr(m[2], m[3] - m[2]) : "";
        result.Information = group;
        log::Debugf("Extracted current version %q from capture group in file %q", group, shownLocation(entry));
        break;
      }
    }
    for (auto it = files_.begin(); it != files_.end();) {
      if (re->MatchString(it->second.content)) {
        log::Debugf("Match found for pattern %q in file %q", spec_.MatchPattern, shownLocation(it->first));
        it->second.content = re->ReplaceAllString(it->second.content, written);
        ++it;
      } else if (spec_.SearchPattern) {
        log::Debugf("No match found for pattern %q in file %q, removing it from the list of files to update",
                    spec_.MatchPattern, shownLocation(it->first));
        it = files_.erase(it);
      } else {
        return fail(format("no line matched in file %q for pattern %q", shownLocation(it->first), spec_.MatchPattern));
      }
    }
    if (files_.empty()) return fail(format("no file found matching criteria for pattern %q", spec_.MatchPattern));
  } else {
    for (auto& [entry, f] : files_) f.content = newContent;
  }

  std::vector<std::string> changed;
  for (const auto& [entry, f] : files_) {
    if (f.content == f.original)
      log::Debugf("content from file %q already up to date", f.originalPath);
    else
      changed.push_back(f.path);
  }
  if (changed.empty()) {
    result.Result = SUCCESS;
    result.Changed = false;
    result.Files = changed;
    result.Description = "all contents from 'file' and 'files' combined already up to date";
    return {};
  }
  std::sort(changed.begin(), changed.end());

  std::vector<std::string> entries;
  for (const auto& [entry, f] : files_) {
    std::string label;
    if (dryRun) {
      label = spec_.Line > 0 ? format("[dry run] line %d", spec_.Line) : std::string("[dry run] content");
    } else if (spec_.Line > 0) {
      if (auto st = contentRetriever_->WriteLineToFile(f.content, f.path, spec_.Line); !st) return st;
      label = format("line %d", spec_.Line);
    } else {
      if (auto st = contentRetriever_->WriteToFile(f.content, f.path); !st) return st;
      label = "content";
    }
    std::string message = format("%q updated with %s %q", f.originalPath, label, written);
    log::Infof("%s\n\n```\n%s\n```\n\n", message,
               differenceText(entry, f.original, f.content, "binary content differs (%d bytes original, %d bytes new)"));
    entries.push_back(entry);
  }

  std::string list;
  for (size_t i = 0; i < entries.size(); ++i) list += (i ? "\n\t* " : "") + entries[i];
  result.Result = ATTENTION;
  result.Changed = true;
  result.Files = changed;
  result.Description = format("%d file(s) updated with %q:\n\t* %s\n", entries.size(), written, list);
  return {};
}

}  // namespace korvatine::plugins::resources::file
