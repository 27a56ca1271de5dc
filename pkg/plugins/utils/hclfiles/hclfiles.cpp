#include "pkg/plugins/utils/hclfiles/hclfiles.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::hclfiles {

namespace log = ::korvatine::core::log;

Files Index(const std::string& one, const std::vector<std::string>& several) {
  Files out;
  auto add = [&](const std::string& p) {
    std::string key = p.starts_with("file://") ? p.substr(7) : p;
    out.emplace(key, File{key, key, ""});
  };
  if (!one.empty()) add(one);
  for (const auto& f : several) add(f);
  return out;
}

void Redact(std::string& file, std::vector<std::string>& files) {
  file = url::RedactText(file);
  for (auto& f : files) f = url::RedactText(f);
}

Status Resolve(Files& files, const core::pathresolver::Resolver& resolver) {
  for (auto& [key, f] : files) {
    auto resolved = resolver.Resolve(f.originalFilePath);
    if (!resolved) return fail(resolved.error());
    if (*resolved != f.filePath)
      log::Debugf("Relative path detected: changing from %q to %q", url::RedactText(f.originalFilePath),
                  url::RedactText(*resolved));
    f.filePath = *resolved;
  }
  return {};
}

Status Read(Files& files, core::text::TextRetriever& retriever) {
  for (auto& [key, f] : files) {
    if (!retriever.FileExists(f.filePath))
      return fail(
          format("%s The specified file %q does not exist", core::result::FAILURE, url::RedactText(f.filePath)));
    auto content = retriever.ReadAll(f.filePath);
    if (!content) return fail(content.error());
    f.content = std::move(*content);
  }
  return {};
}

Status RefuseAddresses(const Files& files, const std::string& shown) {
  for (const auto& [key, f] : files) {
    if (f.filePath.starts_with("https://") || f.filePath.starts_with("http://"))
      return fail(format("%s URL scheme is not supported for HCL target: %q", core::result::FAILURE, shown));
  }
  return {};
}

Status Finish(std::vector<std::string> notes, const std::vector<std::string>& changed, const Files& files,
              core::text::TextRetriever& retriever, bool dryRun, core::result::Target& result) {
  if (!dryRun) {
    for (const auto& key : changed) {
      const File& f = files.at(key);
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

}  // namespace korvatine::plugins::utils::hclfiles
