#include "pkg/plugins/scms/gitea/gitea.hpp"

#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::gitea {


namespace {

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"gitea", "Gitea", "failed cloning Gitea repository %q", false, true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() { return git::forgeFieldsOf(&Spec::ClientSpec, true); }

Status Spec::Validate() const {
  return utils::forgeclient::RequireKeys({{"owner", Owner}, {"repository", Repository}}, "wrong gitea configuration");
}

Result<std::shared_ptr<Gitea>> Gitea::New(Spec spec, const std::string& pipelineID) {
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  if (auto st = spec.ClientSpec.Validate(); !st) return fail(st.error());
  if (auto st = spec.Validate(); !st) return fail(st.error());
  return build<Gitea>(
      kind(), std::move(spec),
      [](const Spec& s) { return client::New(s.ClientSpec.URL, s.ClientSpec.Username, s.ClientSpec.Token); },
      pipelineID);
}

std::string Gitea::GetURL() { return git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository + ".git"}); }

std::string Gitea::Summary() {
  return git::summaryOf(git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository}), Spec_.Branch);
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, Gitea>(); }

}  // namespace korvatine::plugins::scms::gitea
