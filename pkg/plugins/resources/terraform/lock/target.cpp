// The terraform/lock resource as a target: every file's new text made
// first, then the changed files written.

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"

namespace korvatine::plugins::resources::terraform::lock {

namespace log = ::korvatine::core::log;
using core::result::FAILURE;
using core::pathresolver::Resolver;

Status TerraformLock::Target(const core::pipeline::resource::Context&, const std::string& source,
                             core::pipeline::scm::ScmHandler*, const Resolver& resolver, bool dryRun,
                             core::result::Target& result) {
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return st;
  for (const auto& [key, f] : files_) {
    if (f.filePath.starts_with("https://") || f.filePath.starts_with("http://"))
      return fail(format("%s URL scheme is not supported for HCL target: %q", FAILURE, url::RedactText(spec_.File)));
  }
  if (auto st = Read(); !st) return st;

  std::string value = source;
  if (!spec_.Value.empty()) {
    log::Debugf("Using spec.Value instead of source input value.");
    value = spec_.Value;
  }
  result.NewInformation = value;

  auto wanted = getProviderHashes(value);
  if (!wanted) return fail(wanted.error());

  std::vector<std::string> notes, changed;
  for (const auto& [key, f] : files_) {
    auto cur = Query(f);
    if (!cur) return fail(cur.error());
    result.Information = cur->version;
    const std::string shown = url::RedactText(f.originalFilePath);
    if (cur->version == value && cur->hashes == *wanted) {
      notes.push_back(format("%q already set to %q, from file %q, ", spec_.Provider, value, shown));
      continue;
    }
    if (cur->version == value) {
      notes.push_back(format("%q already set to %q, hashes for the provider have been updated in file %q",
                             spec_.Provider, cur->version, shown));
    } else {
      notes.push_back(format("%q updated from %q to %q in file %q", spec_.Provider, cur->version, value, shown));
    }
    if (auto st = Apply(key, value, *wanted); !st) return st;
    changed.push_back(key);
  }

  return finishTarget(std::move(notes), changed, files_, *contentRetriever_, dryRun, result);
}

Status finishTarget(std::vector<std::string> notes, const std::vector<std::string>& changed,
                    const std::map<std::string, file>& files, core::text::TextRetriever& retriever, bool dryRun,
                    core::result::Target& result) {
  if (!dryRun) {
    for (const auto& key : changed) {
      const file& f = files.at(key);
      if (auto st = retriever.WriteToFile(f.content, f.filePath); !st) return st;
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
  for (const auto& key : changed) result.Files.push_back(files.at(key).originalFilePath);
  std::sort(result.Files.begin(), result.Files.end());
  return {};
}

}  // namespace korvatine::plugins::resources::terraform::lock
