// The json resource as a target: every file is edited in memory, then the
// changed ones are written (only when every edit succeeded).

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/plugins/resources/json/json.hpp"

namespace korvatine::plugins::resources::json {

namespace fq = ::korvatine::plugins::utils::filequery;

namespace {

void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

Status Json::target(const std::string& source, const Resolver& resolver, bool dryRun, core::result::Target& result) {
  if (spec_.Value.empty()) spec_.Value = source;
  std::vector<std::string> upToDate, changes, changedFiles, formerValues;
  const std::string changeText = dryRun ? "should be " : "";
  std::vector<fq::FileContent*> toWrite;

  for (auto& file : contents_) {
    const std::string configured = file.OriginalFilePath.empty() ? file.FilePath : file.OriginalFilePath;
    if (configured.starts_with("https://") || configured.starts_with("http://"))
      return fail(format("URL scheme is not supported for Json target: %q", configured));
    if (auto st = file.Read(resolver); !st) return fail(errorf("loading json file %q: %w", configured, st.error()));
    bool first = true;
    auto values = fq::CurrentValues(file, engine_, spec_.Key, spec_.Query, first);
    if (!values && values.error().is(fq::ErrEngineNotSupported)) return fail(values.error());
    if (!values)
      return fail(first ? errorf("querying json file %q: %w", configured, values.error())
                        : errorf("querying file %q: %w", file.FilePath, values.error()));

    bool changed = false;
    for (const auto& v : *values) {
      result.Information = v;
      if (v == spec_.Value) {
        addOnce(upToDate, format("key %q, from file %q, is correctly set to %q", spec_.Key, configured, v));
        continue;
      }
      changed = true;
      addOnce(changedFiles, configured);
      addOnce(formerValues, v);
      addOnce(changes, format("key %q, from file %q, %s updated from %q to %q", spec_.Key, configured, changeText, v,
                              spec_.Value));
    }
    if (!changed || dryRun) continue;
    if (auto put = fq::PutValue(file, engine_, spec_.Key, spec_.Query, spec_.Value); !put) return fail(errorf("updating json file %q: %w", configured, put.error()));
    // Rendered now so that a file that cannot be written stops the run before any is.
    if (auto text = file.Render(); !text) return fail(errorf("writing json file %q: %w", configured, text.error()));
    toWrite.push_back(&file);
  }

  for (const fq::FileContent* file : toWrite) {
    const std::string configured = file->OriginalFilePath.empty() ? file->FilePath : file->OriginalFilePath;
    Status st = engine_ == fq::EngineV3 ? file->WriteV3() : file->Write();
    if (!st) return fail(errorf("writing json file %q: %w", configured, st.error()));
  }

  if (!changes.empty()) {
    result.Files = changedFiles;
    result.Result = core::result::ATTENTION;
    result.Changed = true;
    result.NewInformation = spec_.Value;
    result.Information = "[" + strings::Join(formerValues, " ") + "]";
    result.Description = format("%d json file(s) updated:\n\t* %s\n", changes.size(), strings::Join(changes, "\n\t* "));
  } else if (!upToDate.empty()) {
    result.Result = core::result::SUCCESS;
    result.Changed = false;
    result.Information = spec_.Value;
    result.NewInformation = spec_.Value;
    result.Description = format("all json file(s) up to date:\n\t* %s\n", strings::Join(upToDate, "\n\t* "));
  } else {
    result.Result = core::result::SKIPPED;
    result.Description = "no json file(s) found";
  }
  return {};
}

}  // namespace korvatine::plugins::resources::json
