#include "pkg/core/scaffold/scaffold.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/template/template.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::scaffold {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

Value specValue(const PolicySpec& s) {
  Value v = Value::object();
  v["Authors"] = s.Authors;
  v["Description"] = s.Description;
  v["Documentation"] = s.Documentation;
  v["License"] = s.License;
  v["Source"] = s.Source;
  v["Version"] = s.Version;
  v["Vendor"] = s.Vendor;
  v["URL"] = s.URL;
  return v;
}

}  // namespace

void PolicySpec::setDefaults() {
  if (Authors.empty()) Authors = {"Please insert an author for your policy"};
  if (Description.empty()) Description = "Please insert a description for your policy";
  if (Documentation.empty()) Documentation = "Please insert a documentation url for your policy";
  if (License.empty()) License = "Please insert a license for your policy";
  if (Source.empty()) Source = "Please insert the source url of the policy";
  if (Version.empty()) Version = "0.1.0";
  if (Vendor.empty()) Vendor = "Please insert a vendor for your policy";
  if (URL.empty()) URL = "Please insert a url for your policy";
}

Status Scaffold::Run(const std::string& root) {
  std::string policyFile = PolicyFile.empty() ? "Policy.yaml" : PolicyFile;
  log::Debugf("Initialize an Korvatine policy");

  PolicySpec spec;
  spec.setDefaults();
  if (!fs::Exists(root))
    if (auto st = fs::MkdirAll(root, 0755); !st) return st;
  std::string metadata = fs::Join(root, policyFile);
  if (!exists(metadata)) {
    tmpl::Template t("policy");
    if (auto st = t.parse(PolicyTemplate()); !st) return fail(format("unable to parse policy template: %s", st.error().message()));
    auto text = t.execute(tmpl::Val(specValue(spec)));
    if (!text) return fail(text.error());
    if (auto st = fs::WriteFile(metadata, *text, 0666); !st) return st;
  } else {
    log::Infof("Skipping, policy already exist: %s", metadata);
  }

  for (const auto& f : Files()) {
    std::string dir = fs::Join(root, fs::Dir(f.path));
    if (!exists(dir))
      if (auto st = fs::MkdirAll(dir, 0755); !st) {
        log::Errorf("Failed to create config directory: %s", dir);
        continue;
      }
    std::string path = fs::Join(root, f.path);
    if (exists(path)) {
      log::Infof("Skipping, config already exist: %s", path);
      continue;
    }
    // Written whole or not at all, so no half-written file is left behind.
    if (auto st = fs::WriteFile(path, f.content, 0666); !st) log::Errorf("Failed to create config file: %s", path);
  }
  return {};
}

}  // namespace korvatine::core::scaffold
