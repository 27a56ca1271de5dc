#include "pkg/plugins/scms/stash/stash.hpp"

#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::stash {


namespace {

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"stash", "Stash", "failed cloning Bitbucket repository %q", true, true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() { return git::forgeFieldsOf(&Spec::ClientSpec, false); }

Result<std::shared_ptr<Stash>> Stash::New(Spec spec, const std::string& pipelineID) {
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  if (auto st = spec.ClientSpec.Validate(); !st) return fail(st.error());
  spec.Owner = spec.ClientSpec.Owner;
  spec.Repository = spec.ClientSpec.Repository;
  return build<Stash>(
      kind(), std::move(spec), [](const Spec& s) { return client::New(s.ClientSpec); }, pipelineID);
}

std::string Stash::GetURL() {
  return git::joinAddress(Spec_.ClientSpec.URL, {"scm", Spec_.Owner, Spec_.Repository + ".git"});
}

std::string Stash::Summary() {
  return git::summaryOf(git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository}), Spec_.Branch);
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, Stash>(); }

}  // namespace korvatine::plugins::scms::stash
