#include "pkg/plugins/scms/bitbucket/bitbucket.hpp"

#include "lib/url/url.hpp"
#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::bitbucket {


namespace {

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"bitbucket", "Bitbucket Cloud", "failed cloning Bitbucket Cloud repository %q", true,
                                true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f(git::forgeSpecFields(&Spec::ClientSpec, false));
  return f;
}

Result<std::shared_ptr<Bitbucket>> Bitbucket::New(Spec spec, const std::string& pipelineID) {
  // Copied before spec is moved into build; parts needs the values as well.
  spec.Owner = spec.ClientSpec.Owner;
  spec.Repository = spec.ClientSpec.Repository;
  std::vector<std::pair<std::string, std::string>> parts{{"owner", spec.Owner}, {"repository", spec.Repository}};
  return build<Bitbucket>(kind(), std::move(spec), parts, [](const Spec& s) { return client::New(s.ClientSpec); },
                          pipelineID);
}

std::string Bitbucket::GetURL() { return git::joinAddress(client::SiteURL(), {Spec_.Owner, Spec_.Repository}); }

std::string Bitbucket::Summary() {
  std::string site = client::SiteURL();
  auto u = url::Parse(site);
  // An address that does not parse is shown whole rather than failing the summary.
  std::string host = u ? u->Hostname() : site;
  return host + "/" + Spec_.Owner + "/" + Spec_.Repository + "@" + Spec_.Branch;
}

// Tests the same condition as GetPassword; change both together, or a token would be paired with
// the wrong user name.
std::string Bitbucket::GetUsername() const {
  return Spec_.ClientSpec.Token.empty() ? Spec_.ClientSpec.Username : "x-token-auth";
}

std::string Bitbucket::GetPassword() const {
  return Spec_.ClientSpec.Token.empty() ? Spec_.ClientSpec.Password : Spec_.ClientSpec.Token;
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, Bitbucket>(); }

}  // namespace korvatine::plugins::scms::bitbucket
