#include "pkg/plugins/resources/shell/success/checksum/checksum.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::shell::success::checksum {

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f{
      field("Files", &Spec::Files)
          .doc("files are the files to watch, absolute or relative to the command's working directory")
          .required(),
  };
  return f;
}

Status Spec::Validate() const {
  if (Files.empty()) {
    log::Errorf("missing files for monitoring checksum changes");
    return fail("wrong checksum spec");
  }
  return {};
}

std::string getChecksum(const std::string& path) {
  auto sum = hash::FileChecksum(path);
  if (!sum) {
    log::Debugf("%s", sum.error().message());
    return "";
  }
  return *sum;
}

Result<std::unique_ptr<Checksum>> Checksum::New(const Value& spec, const int* exitCode, const std::string* output) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  if (exitCode == nullptr) return fail("exitCode pointer is not set");
  return std::unique_ptr<Checksum>(new Checksum(std::move(*s), exitCode, output));
}

void Checksum::record(const std::string& workingDir, std::map<std::string, std::string>& into) const {
  for (const auto& entry : spec_.Files)
    into[entry] = getChecksum(entry.starts_with("/") ? entry : fs::Join(workingDir, entry));
}

Status Checksum::PreCommand(const std::string& workingDir) {
  record(workingDir, preCommandMonitoredFiles);
  return {};
}

Status Checksum::PostCommand(const std::string& workingDir) {
  record(workingDir, postCommandMonitoredFiles);
  return {};
}

Result<bool> Checksum::compare() const {
  bool changed = false;
  std::vector<std::string> missing;
  for (const auto& entry : spec_.Files) {
    auto before = preCommandMonitoredFiles.find(entry);
    auto after = postCommandMonitoredFiles.find(entry);
    std::string b = before == preCommandMonitoredFiles.end() ? "" : before->second;
    std::string a = after == postCommandMonitoredFiles.end() ? "" : after->second;
    if (b.empty() || a.empty()) {
      if (b.empty()) log::Debugf("no checksum for file %q before running shell command", entry);
      if (a.empty()) {
        log::Debugf("no checksum for file %q after running shell command", entry);
        missing.push_back(entry);
      }
      changed = true;
    } else if (a != b) {
      log::Debugf("File checksum for %q changed after shell command run", entry);
      changed = true;
    }
  }
  if (!missing.empty()) {
    for (const auto& m : missing) log::Debugf("Missing files %q", m);
    return fail("missing monitored file checksum");
  }
  return changed;
}

Status Checksum::SourceResult(core::result::Source& result) {
  if (*exitCode_ != 0) return fail(format("shell command failed. Expected exit code 0 but got %d", *exitCode_));
  auto changed = compare();
  if (!changed) return fail(changed.error());
  if (*changed) return fail("monitored checksum changed");
  result.Information = *output_;
  result.Result = core::result::SUCCESS;
  result.Description = "monitored file checksum didn't changed";
  return {};
}

Result<bool> Checksum::ConditionResult() {
  if (*exitCode_ != 0) {
    log::Infof("shell command failed. Expected exit code 0 but got %d", *exitCode_);
    return false;
  }
  auto changed = compare();
  if (!changed) return fail(changed.error());
  return !*changed;
}

Result<bool> Checksum::TargetResult() {
  if (*exitCode_ != 0) return fail(format("shell command failed. Expected exit code 0 but got %d", *exitCode_));
  return compare();
}

}  // namespace korvatine::plugins::resources::shell::success::checksum
