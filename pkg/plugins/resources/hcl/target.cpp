// The hcl resource as a target: every edit computed first, then the changed
// files written.

#include "lib/format/format.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/resources/hcl/hcl.hpp"

namespace korvatine::plugins::resources::hcl {

Status Hcl::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                   core::result::Target& result) {
  if (auto st = UpdateAbsoluteFilePath(resolver); !st) return st;
  // The scheme check runs before readFiles, so a web address among the paths stops the whole
  // target before anything is read. Only the redacted key reaches the message.
  for (const auto& [key, f] : files_) {
    if (f.filePath.starts_with("https://") || f.filePath.starts_with("http://"))
      return fail(format("%s URL scheme is not supported for HCL target: %q", core::result::FAILURE, url::RedactText(key)));
  }
  if (auto st = readFiles(); !st) return fail(errorf("reading hcl file: %w", st.error()));

  const std::string value = core::pipeline::resource::TargetValue(spec_.Value, source, result);

  std::vector<std::string> notes;
  std::vector<std::string> changed;
  // One value goes to each file in turn. A failing Query or Apply returns before finish is
  // reached, even when earlier files have been edited. With several files, Information ends up as
  // the value found in the last one.
  for (const auto& [key, f] : files_) {
    auto current = Query(f);
    if (!current) return fail(current.error());
    result.Information = *current;
    const std::string shown = url::RedactText(f.originalFilePath);
    if (*current == value) {
      notes.push_back(format("path %q already set to %q, from file %q, ", spec_.Path, value, shown));
      // A file that already holds the value adds a note but not its key, so finish does not get it
      // as changed.
      continue;
    }
    notes.push_back(format("path %q updated from %q to %q in file %q", spec_.Path, *current, value, shown));
    if (auto st = Apply(key, value); !st) return st;
    changed.push_back(key);
  }

  return finish(std::move(notes), changed, dryRun, result);
}

}  // namespace korvatine::plugins::resources::hcl
