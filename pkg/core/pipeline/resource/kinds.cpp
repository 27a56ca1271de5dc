// The resource kind table. Each resource kind adds its row here when it
// lands; the finished table holds exactly these 44 kinds:
//   aws/ami bazelmod bazelregistry cargopackage csv dockerdigest dockerfile
//   dockerimage file gitbranch gitcommit gittag gitea/branch gitea/release
//   gitea/tag githubrelease gitlab/branch gitlab/release gitlab/tag golang
//   golang/gomod golang/module hcl helmchart http jenkins json maven npm pypi
//   shell stash/branch stash/tag systemd temurin terraform/file terraform/lock
//   terraform/provider terraform/registry toml toolversions vulnerability/osv
//   xml yaml
// ("hcl" and "terraform/file" share the constructor and spec of the hcl kind).

#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::resource {

const std::map<std::string, Kind>& builtinKinds() {
  static const std::map<std::string, Kind> rows{};
  return rows;
}

}  // namespace korvatine::core::pipeline::resource
