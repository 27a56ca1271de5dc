#include "pkg/plugins/scms/git/resourceclone.hpp"

#include "lib/format/format.hpp"
#include "pkg/plugins/scms/git/git.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"

namespace korvatine::plugins::scms::git {

Result<std::string> CloneForResource(const std::string& url, const std::string& username,
                                     const std::string& password, std::optional<int> depth) {
  Spec spec;
  spec.URL = url;
  spec.Username = username;
  spec.Password = password;
  spec.Depth = depth;
  auto g = Git::New(spec, "");
  if (!g) return fail(g.error());
  auto dir = (*g)->Clone();
  if (!dir) return fail(dir.error());
  return *dir;
}

}  // namespace korvatine::plugins::scms::git
