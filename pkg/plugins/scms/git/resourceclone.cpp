#include "pkg/plugins/scms/git/resourceclone.hpp"

#include <map>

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
  // The remote's branches as local ones, so that branch listings see them
  // all; the checked-out branch is left to the clone's own refresh.
  utils::gitgeneric::RunOptions options;
  options.directory = *dir;
  auto refs = utils::gitgeneric::runGit(
      {"for-each-ref", "--format=%(objectname) %(refname)", "refs/remotes/origin/", "refs/heads/"}, options);
  if (!refs) return fail(refs.error());
  if (refs->exitCode != 0) return fail(utils::gitgeneric::gitError(*refs));
  auto head = utils::gitgeneric::runGit({"symbolic-ref", "-q", "HEAD"}, options);
  std::string current = head && head->exitCode == 0 ? head->out : "";
  while (!current.empty() && current.back() == '\n') current.pop_back();
  std::map<std::string, std::string> remote, local;
  size_t at = 0;
  const std::string& out = refs->out;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(at, nl - at);
    at = nl + 1;
    size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string hash = line.substr(0, sp), name = line.substr(sp + 1);
    if (name.starts_with("refs/remotes/origin/")) {
      std::string shortName = name.substr(20);
      if (shortName != "HEAD") remote[shortName] = hash;
    } else {
      local[name] = hash;
    }
  }
  std::string updates;
  for (const auto& [name, hash] : remote) {
    std::string ref = "refs/heads/" + name;
    if (ref == current) continue;
    auto it = local.find(ref);
    if (it == local.end()) updates += "create " + ref + " " + hash + "\n";
    else if (it->second != hash) updates += "update " + ref + " " + hash + "\n";
  }
  if (!updates.empty()) {
    options.input = updates;
    auto r = utils::gitgeneric::runGit({"update-ref", "--stdin"}, options);
    if (!r) return fail(r.error());
    if (r->exitCode != 0) return fail(utils::gitgeneric::gitError(*r));
  }
  return *dir;
}

}  // namespace korvatine::plugins::scms::git
