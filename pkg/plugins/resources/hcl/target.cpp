// The hcl resource as a target: every edit computed first, then the changed
// files written.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/hcl/hcl.hpp"

namespace korvatine::plugins::resources::hcl {

namespace log = ::korvatine::core::log;
using core::pathresolver::Resolver;

Status Hcl::Target(const core::pipeline::resource::Context&, const std::string& source,
                   core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool dryRun,
                   core::result::Target& result) {
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return st;
  for (const auto& [key, f] : files_) {
    if (f.filePath.starts_with("https://") || f.filePath.starts_with("http://"))
      return fail(format("%s URL scheme is not supported for HCL target: %q", core::result::FAILURE, url::RedactText(key)));
  }
  if (auto st = Read(); !st) return fail(errorf("reading hcl file: %w", st.error()));

  std::string value = source;
  if (!spec_.Value.empty()) {
    log::Debugf("Using spec.Value instead of source input value.");
    value = spec_.Value;
  }
  result.NewInformation = value;

  std::vector<std::string> notes;
  std::vector<std::string> changed;
  for (const auto& [key, f] : files_) {
    auto current = Query(f);
    if (!current) return fail(current.error());
    result.Information = *current;
    const std::string shown = url::RedactText(f.originalFilePath);
    if (*current == value) {
      notes.push_back(format("path %q already set to %q, from file %q, ", spec_.Path, value, shown));
      continue;
    }
    notes.push_back(format("path %q updated from %q to %q in file %q", spec_.Path, *current, value, shown));
    if (auto st = Apply(key, value); !st) return st;
    changed.push_back(key);
  }

  if (!dryRun) {
    for (const auto& key : changed) {
      const file& f = files_.at(key);
      if (auto st = contentRetriever_->WriteToFile(f.content, f.filePath); !st) return st;
    }
  }

  std::sort(notes.begin(), notes.end());
  const std::string joined = strings::Join(notes, "\n\t");
  if (changed.empty()) {
    result.Result = core::result::SUCCESS;
    result.Description = format("no changes detected:\n\t%s", joined);
    return {};
  }
  result.Changed = true;
  result.Result = core::result::ATTENTION;
  result.Description = format("changes detected:\n\t%s", joined);
  for (const auto& key : changed) result.Files.push_back(files_.at(key).originalFilePath);
  std::sort(result.Files.begin(), result.Files.end());
  return {};
}

}  // namespace korvatine::plugins::resources::hcl
