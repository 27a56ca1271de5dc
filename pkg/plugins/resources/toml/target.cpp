// The toml resource as a target: every file is edited in memory, then the
// changed ones are written (only when every edit succeeded).

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/toml/toml.hpp"

namespace korvatine::plugins::resources::toml {

namespace fq = ::korvatine::plugins::utils::filequery;

// Works in two passes over the files: the first compares and edits in memory, the second writes.
// An error in any edit returns before the second pass, so no file is written.
Status Toml::target(const std::string& source, const Resolver& resolver, bool dryRun, core::result::Target& result) {
  std::vector<fq::FileContent*> toWrite;
  bool anyChanged = false;
  for (auto& file : contents_) {
    // The check uses the path as it was configured where that is kept, and refuses a URL before
    // anything is read.
    const std::string configured = file.OriginalFilePath.empty() ? file.FilePath : file.OriginalFilePath;
    if (configured.starts_with("https://") || configured.starts_with("http://"))
      return fail(format("URL scheme is not supported for Toml target: %q", configured));
    // A path the resolver refuses (a link out of the checkout) says so.
    if (auto st = file.ResolvePath(resolver); !st) return st;
    if (auto st = file.Read(resolver); !st) {
      log::Debugf("%s", fq::Mask(st.error().message()));
      return fail(format("file %q does not exist", file.FilePath));
    }
    if (spec_.Value.empty()) spec_.Value = source;
    result.NewInformation = spec_.Value;

    // A missing key is created only when asked; a present one is compared as usual.
    bool first = true;
    bool create = false;
    auto values = fq::CurrentValues(file, engine_, spec_.Key, spec_.Query, first);
    // Only the V1 engine with a plain key can create. A missing key is recognised by the wording
    // of the error, so changing that text would turn creation into a failure.
    if (!values && engine_ == fq::EngineV1 && spec_.Query.empty() && spec_.CreateMissingKey &&
        values.error().message().starts_with("could not find value for query")) {
      create = true;
      // One empty value makes the loop below run once, and create makes it count as a change even
      // when the wanted value is empty too.
      values = std::vector<std::string>{""};
    }
    if (!values) return fail(first ? values.error() : errorf("querying file %q: %w", file.FilePath, values.error()));

    bool changed = false;
    for (const auto& v : *values) {
      if (v == spec_.Value && !create) {
        result.Description = format("%s\nkey %q, from file %q, is correctly set to %q", result.Description, spec_.Key,
                                    file.FilePath, v);
        continue;
      }
      result.Information = v;
      result.Result = core::result::ATTENTION;
      result.Changed = true;
      result.Description = format("%s\nkey %q, from file %q, is incorrectly set to %q and should be %q",
                                  result.Description, spec_.Key, file.FilePath, v, spec_.Value);
      changed = true;
    }
    anyChanged = anyChanged || changed;
    // A dry run has already reported its changes in result by now; it skips only the edit and the
    // write.
    if (!changed || dryRun) continue;
    if (auto put = fq::PutValue(file, engine_, spec_.Key, spec_.Query, spec_.Value); !put) return fail(put.error());
    if (auto text = file.Render(); !text) return fail(errorf("unable to write to file %s: %w", file.FilePath, text.error()));
    toWrite.push_back(&file);
  }
  for (const fq::FileContent* file : toWrite) {
    Status st = engine_ == fq::EngineV3 ? file->WriteV3() : file->Write();
    if (!st) return fail(st.error());
    result.Files.push_back(file->FilePath);
  }
  // Each message is appended after a line break, so the first one leaves a break at the start.
  if (result.Description.starts_with("\n")) result.Description.erase(0, 1);
  // Success is set only when no file differed; otherwise ATTENTION from the loop stands.
  if (!anyChanged) result.Result = core::result::SUCCESS;
  return {};
}

}  // namespace korvatine::plugins::resources::toml
