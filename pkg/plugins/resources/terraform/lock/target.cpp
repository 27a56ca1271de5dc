// The terraform/lock resource as a target: every file's new text made
// first, then the changed files written.

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/resources/terraform/lock/lock.hpp"

namespace korvatine::plugins::resources::terraform::lock {

Status TerraformLock::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                             bool dryRun, core::result::Target& result) {
  if (auto st = targetFiles(resolver, url::RedactText(spec_.File)); !st) return st;

  const std::string value = core::pipeline::resource::TargetValue(spec_.Value, source, result);

  // Fetched once, since every file gets the same version. A failure here returns before any text
  // is edited.
  auto wanted = getProviderHashes(value);
  if (!wanted) return fail(wanted.error());

  std::vector<std::string> notes, changed;
  for (const auto& [key, f] : files_) {
    auto cur = Query(f);
    if (!cur) return fail(cur.error());
    // With several files, the last one visited decides what is reported here.
    result.Information = cur->version;
    const std::string shown = url::RedactText(f.originalFilePath);
    // The hash lists are compared in order, so the same hashes in another order still lead to a
    // rewrite, reported by the next branch as updated hashes.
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
    // The new text stays in files_ until finish. An error in a later file returns before that
    // call, so earlier edits are dropped unwritten.
    if (auto st = Apply(key, value, *wanted); !st) return st;
    changed.push_back(key);
  }

  return finish(std::move(notes), changed, dryRun, result);
}

}  // namespace korvatine::plugins::resources::terraform::lock
