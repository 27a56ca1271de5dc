#include "pkg/core/pipeline/scm/localcheckout.hpp"

#include <algorithm>
#include <cctype>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::core::pipeline::scm {

namespace {

// Azure DevOps serves HTTP clones at its service host and SSH clones at a
// host of its own with a "v3/" path prefix.
constexpr std::string_view kAzureDevOpsHost = "dev.azure.com";
constexpr std::string_view kAzureDevOpsSSHHost = "ssh.dev.azure.com";

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Cuts slashes at both ends: "/a/b/" has its first other character at 1 and its last at 3, giving
// "a/b". Nothing but slashes gives "".
std::string trimSlashes(std::string s) {
  size_t b = s.find_first_not_of('/');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of('/');
  return s.substr(b, e - b + 1);
}

// Stands in for a pipeline's SCM handler: reads come from the local
// checkout, every write is refused and the directory is never removed.
class LocalCheckoutHandler final : public ScmHandler {
 public:
  LocalCheckoutHandler(std::shared_ptr<ScmHandler> inner, std::string directory)
      : inner_(std::move(inner)), directory_(std::move(directory)) {}

  Status Add(const std::vector<std::string>&) override { return fail(ErrLocalCheckoutReadOnly); }
  // Checkout and Clean report success without acting, so the working tree stays as the user left
  // it.
  Status Checkout() override { return {}; }
  Status Clean() override { return {}; }
  Result<bool> CleanWorkingBranch() override { return false; }
  Result<std::string> Clone() override { return directory_; }
  Status Commit(const resource::Context&, const std::string&) override { return fail(ErrLocalCheckoutReadOnly); }
  result::GitBranch GetBranches() override { return inner_->GetBranches(); }
  Result<std::vector<std::string>> GetChangedFiles(const std::string&) override { return std::vector<std::string>{}; }
  std::string GetDirectory() override { return directory_; }
  std::string GetURL() override { return inner_->GetURL(); }
  Result<bool> IsRemoteBranchUpToDate() override { return fail(ErrLocalCheckoutReadOnly); }
  Result<bool> IsRemoteWorkingBranchExist() override { return fail(ErrLocalCheckoutRemoteUnknown); }
  // Clears `forced` before failing, because the contract has it set on failure too and a caller's
  // old value must not show through.
  Status Push(bool& forced) override {
    forced = false;
    return fail(ErrLocalCheckoutReadOnly);
  }
  Status PushBranch(const std::string&) override { return fail(ErrLocalCheckoutReadOnly); }
  Status PushTag(const std::string&) override { return fail(ErrLocalCheckoutReadOnly); }
  std::string Summary() override { return format("%s (local checkout %s)", inner_->Summary(), directory_); }

  const std::shared_ptr<ScmHandler>& inner() const { return inner_; }

 private:
  std::shared_ptr<ScmHandler> inner_;
  std::string directory_;
};

}  // namespace

std::string repositoryKey(std::string_view address) {
  std::string_view s = trimSpace(address);
  bool scheme = false;
  if (size_t p = s.find("://"); p != std::string_view::npos) {
    s.remove_prefix(p + 3);
    scheme = true;
  }
  size_t slash = s.find('/');
  std::string authority(s.substr(0, slash));
  std::string path = slash == std::string_view::npos ? "" : std::string(s.substr(slash + 1));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  if (size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    if (!scheme) {
      // host:owner/repo: what follows the colon is the start of the path.
      path = authority.substr(colon + 1) + "/" + path;
      // host:/owner/repo leaves nothing between colon and slash, so the joined path starts with a
      // slash; host:repo.git has no slash at all and the joined path ends with one.
      if (!path.empty() && path.front() == '/') path.erase(0, 1);
      if (!path.empty() && path.back() == '/') path.pop_back();
    }
  }
  // The trailing slash has to go before the suffix test, or "Repo.git/" would keep its ".git".
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".git") == 0) path.resize(path.size() - 4);
  path = trimSlashes(path);

  std::string lowHost = strings::ToLowerASCII(host);
  // Both hosts must end in one key: org/project/_git/repo and v3/org/project/repo each become
  // org/project/repo under the HTTP host.
  if (lowHost == kAzureDevOpsHost) {
    if (size_t g = path.find("/_git/"); g != std::string::npos) path.replace(g, 6, "/");
  } else if (lowHost == kAzureDevOpsSSHHost) {
    if (path.rfind("v3/", 0) == 0) path.erase(0, 3);
    host = std::string(kAzureDevOpsHost);
  }
  if (host.empty() && path.empty()) return "";
  return strings::ToLowerASCII(host + "/" + path);
}

std::string stashKey(std::string_view key) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  for (;;) {
    size_t j = key.find('/', i);
    pieces.push_back(key.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  size_t n = pieces.size();
  // Counting from the end also drops a context path before "scm": host/context/scm/project/repo
  // gives host/project/repo. More than three pieces are required, so scm/project/repo, where "scm"
  // is the host, stays whole.
  if (n > 3 && pieces[n - 3] == "scm") {
    return std::string(pieces[0]) + "/" + std::string(pieces[n - 2]) + "/" + std::string(pieces[n - 1]);
  }
  return std::string(key);
}

Result<LocalCheckout> NewLocalCheckout(const std::string& directory, GitRemotes& git) {
  auto remotes = git.RemoteURLs(directory);
  if (!remotes) return fail(errorf("reading the git remotes of %q: %w", directory, remotes.error()));
  std::vector<std::string> names;
  for (const auto& [name, _] : *remotes) names.push_back(name);  // byte order already
  // emplace below keeps the first name for a key, so origin moves to the front to win when several
  // remotes hold the same repository.
  if (auto it = std::find(names.begin(), names.end(), "origin"); it != names.end()) {
    names.erase(it);
    names.insert(names.begin(), "origin");
  }
  LocalCheckout lc;
  lc.Directory = directory;
  for (const auto& name : names) {
    std::string key = repositoryKey(remotes->at(name));
    if (key.empty()) continue;
    lc.remotes.emplace(key, name);
    lc.stashRemotes.emplace(stashKey(key), name);
  }
  // Also reached when remotes exist but their addresses all gave an empty key.
  if (lc.remotes.empty()) return fail(format("the git repository %q has no remote, so no scm can describe it", directory));
  return lc;
}

std::pair<std::string, bool> LocalCheckout::Match(ScmHandler& handler) const {
  std::string key = repositoryKey(handler.GetURL());
  if (key.empty()) return {"", false};
  ScmHandler* real = &handler;
  if (auto* w = dynamic_cast<LocalCheckoutHandler*>(&handler); w && w->inner()) real = w->inner().get();
  if (dynamic_cast<BitbucketServerHandler*>(real) != nullptr) {
    auto it = stashRemotes.find(stashKey(key));
    if (it == stashRemotes.end()) return {"", false};
    return {it->second, true};
  }
  auto it = remotes.find(key);
  if (it == remotes.end()) return {"", false};
  return {it->second, true};
}

std::shared_ptr<ScmHandler> LocalCheckout::Wrap(std::shared_ptr<ScmHandler> handler) const {
  if (!handler) return nullptr;
  return std::make_shared<LocalCheckoutHandler>(std::move(handler), Directory);
}

bool IsLocalCheckout(const ScmHandler* handler) { return dynamic_cast<const LocalCheckoutHandler*>(handler) != nullptr; }

std::shared_ptr<ScmHandler> Unwrap(const std::shared_ptr<ScmHandler>& handler) {
  if (auto* w = dynamic_cast<LocalCheckoutHandler*>(handler.get())) return w->inner();
  return handler;
}

}  // namespace korvatine::core::pipeline::scm
