/*
 * Turns a GitLab spec into an SCM handler and derives its addresses and credentials. New checks
 * the spec, then hands it to the shared forge build together with the path parts and a function
 * that creates the API client. The getters afterwards work from the stored Spec_.
 */
#include "pkg/plugins/scms/gitlab/gitlab.hpp"

#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::gitlab {


namespace {

constexpr const char* kPublicHost = "gitlab.com";

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"gitlab", "GitLab", "failed cloning GitLab repository %q", true, true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f(git::forgeSpecFields(&Spec::ClientSpec, true));
  return f;
}

Status Spec::Validate() const {
  return utils::forgeclient::RequireKeys({{"owner", Owner}, {"repository", Repository}}, "wrong gitlab configuration");
}

Result<std::shared_ptr<Gitlab>> Gitlab::New(Spec spec, const std::string& pipelineID) {
  if (auto st = spec.Validate(); !st) return fail(st.error());
  // Copied out of the spec before the call below moves it away.
  std::vector<std::pair<std::string, std::string>> parts{{"owner", spec.Owner}, {"repository", spec.Repository}};
  return build<Gitlab>(
      kind(), std::move(spec), parts,
      [](const Spec& s) { return client::New(s.ClientSpec.URL, s.ClientSpec.Username, s.ClientSpec.Token); },
      pipelineID);
}

std::string Gitlab::GetURL() {
  return git::joinAddress(client::BaseURL(Spec_.ClientSpec.URL), {Spec_.Owner, Spec_.Repository + ".git"});
}

std::string Gitlab::Summary() {
  // The fallback has no scheme, unlike the one in GetURL. Owner "grp/sub", repository "app" and
  // branch "main" give "gitlab.com/grp/sub/app@main".
  std::string base = Spec_.ClientSpec.URL.empty() ? std::string(kPublicHost) : Spec_.ClientSpec.URL;
  auto text = git::hostAndPath(git::joinAddress(base, {Spec_.Owner, Spec_.Repository}));
  if (!text) return "";
  return *text + "@" + Spec_.Branch;
}

std::string Gitlab::GetUsername() const {
  // A configured user name wins even beside a token; with neither, the result is empty.
  if (Spec_.ClientSpec.Username.empty() && !Spec_.ClientSpec.Token.empty()) return "oauth2";
  return Spec_.ClientSpec.Username;
}

core::pipeline::scm::Kind KindRow() {
  return git::buildRowOf<Spec, Gitlab>();
}

}  // namespace korvatine::plugins::scms::gitlab
