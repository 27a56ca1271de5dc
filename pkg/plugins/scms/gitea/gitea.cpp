/*
 * Builds the handler of the "gitea" SCM kind and derives its clone address and summary. New
 * prepares and checks the settings, then gives them to the shared forge builder together with a
 * function that creates the REST client. Both addresses are joined from the server URL, owner and
 * repository kept in the handler.
 */
#include "pkg/plugins/scms/gitea/gitea.hpp"

#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::gitea {


namespace {

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"gitea", "Gitea", "failed cloning Gitea repository %q", false, true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f(git::forgeSpecFields(&Spec::ClientSpec, true));
  return f;
}

Status Spec::Validate() const {
  return utils::forgeclient::RequireKeys({{"owner", Owner}, {"repository", Repository}}, "wrong gitea configuration");
}

Result<std::shared_ptr<Gitea>> Gitea::New(Spec spec, const std::string& pipelineID) {
  // Sanitize comes first because it puts the scheme and the environment credentials into
  // ClientSpec, which the client is later built from.
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  if (auto st = spec.ClientSpec.Validate(); !st) return fail(st.error());
  if (auto st = spec.Validate(); !st) return fail(st.error());
  // Copies owner and repository out before `spec` is moved into the builder.
  std::vector<std::pair<std::string, std::string>> parts{{"owner", spec.Owner}, {"repository", spec.Repository}};
  return build<Gitea>(
      kind(), std::move(spec), parts,
      [](const Spec& s) { return client::New(s.ClientSpec.URL, s.ClientSpec.Username, s.ClientSpec.Token); },
      pipelineID);
}

std::string Gitea::GetURL() { return git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository + ".git"}); }

std::string Gitea::Summary() {
  auto text = git::hostAndPath(git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository}));
  if (!text) return "";
  return *text + "@" + Spec_.Branch;
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, Gitea>(); }

}  // namespace korvatine::plugins::scms::gitea
