// The csv resource as a target: every file is edited in memory, then the
// changed ones are written (only when every edit succeeded).

#include "lib/format/format.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/csv/csv.hpp"

namespace korvatine::plugins::resources::csv {

namespace fq = ::korvatine::plugins::utils::filequery;

// Works file by file: resolve, read, fetch the current values, compare them with the expected one,
// then edit and render. The first error ends the whole run before a write.
Status CSV::target(const std::string& source, const Resolver& resolver, bool dryRun, core::result::Target& result) {
  result.Result = core::result::SUCCESS;
  // A value in the spec wins; the source is used only when that is empty.
  const std::string expected = spec_.Value.empty() ? source : spec_.Value;
  std::vector<const csvContent*> toWrite;
  for (auto& file : contents_) {
    // Tested ahead of ResolvePath and Read, so a URL fails before either sees it.
    const std::string configured =
        file.OriginalFilePath.empty() ? file.FilePath : file.OriginalFilePath;
    if (configured.starts_with("https://") || configured.starts_with("http://"))
      return fail(format("URL scheme is not supported for CSV target: %q", configured));
    // A path the resolver refuses (a link out of the checkout) says so.
    if (auto st = file.ResolvePath(resolver); !st) return st;
    if (auto st = file.Read(resolver); !st) {
      log::Debugf("%s", fq::Mask(st.error().message()));
      return fail(format("file %q does not exist", file.FilePath));
    }
    const std::string& path = file.FilePath;

    // Only the messages use the selector; the lookup and the edit get both key and query.
    const std::string selector = engine_ == fq::EngineV1 && !spec_.Query.empty() ? spec_.Query : spec_.Key;
    bool first = true;
    auto values = fq::CurrentValues(file, engine_, spec_.Key, spec_.Query, first);
    if (!values) return fail(values.error());

    bool changed = false;
    for (const auto& v : *values) {
      // Overwritten for each value, so after several matches the last one stays.
      result.Information = v;
      result.NewInformation = expected;
      if (v == expected) {
        result.Description =
            format("%s \n * Query %q correctly return %q from file %q", result.Description, selector, expected, path);
        continue;
      }
      result.Changed = true;
      result.Files.push_back(path);
      result.Result = core::result::ATTENTION;
      result.Description = format("%s\n * Query %q, return update from %q to %q in file %q", result.Description,
                                  selector, v, expected, path);
      changed = true;
    }
    // A dry run stops here with its report complete, so errors of PutValue or Render show up only
    // in a real run.
    if (!changed || dryRun) continue;
    if (auto put = fq::PutValue(file, engine_, spec_.Key, spec_.Query, expected); !put)
      return fail(put.error());
    if (auto text = file.Render(); !text) return fail(errorf("could not write headers: %w", text.error()));
    // Points into contents_, which must not grow or shrink before the write loop ends.
    toWrite.push_back(&file);
  }
  // A failed write returns at once, and files written before it keep their new content.
  for (const csvContent* file : toWrite)
    if (auto st = file->Write(); !st) return fail(st.error());
  // With an empty description, the first change entry starts with a line break, which is dropped
  // here.
  if (result.Description.starts_with("\n")) result.Description.erase(0, 1);
  return {};
}

}  // namespace korvatine::plugins::resources::csv
