/*
 * Builds the Bitbucket Server SCM handler and its addresses. New cleans up the connection
 * settings, copies owner and repository into the forge options, and passes the spec to the shared
 * forge build, which gets a function for creating the client.
 */
#include "pkg/plugins/scms/stash/stash.hpp"

#include "pkg/plugins/scms/git/git.hpp"

namespace korvatine::plugins::scms::stash {


namespace {

const git::ForgeKind& kind() {
  static const git::ForgeKind k{"stash", "Stash", "failed cloning Bitbucket repository %q", true, true};
  return k;
}

}  // namespace

const record::Fields<Spec>& Spec::fields() {
  static const record::Fields<Spec> f(git::forgeSpecFields(&Spec::ClientSpec, false));
  return f;
}

Result<std::shared_ptr<Stash>> Stash::New(Spec spec, const std::string& pipelineID) {
  if (auto st = spec.Sanitize(); !st) return fail(st.error());
  if (auto st = spec.ClientSpec.Validate(); !st) return fail(st.error());
  // The addresses and the parts below read these copies, so they must be filled before the spec is
  // moved.
  spec.Owner = spec.ClientSpec.Owner;
  spec.Repository = spec.ClientSpec.Repository;
  std::vector<std::pair<std::string, std::string>> parts{{"owner", spec.Owner}, {"repository", spec.Repository}};
  return build<Stash>(kind(), std::move(spec), parts, [](const Spec& s) { return client::New(s.ClientSpec); },
                      pipelineID);
}

std::string Stash::GetURL() {
  return git::joinAddress(Spec_.ClientSpec.URL, {"scm", Spec_.Owner, Spec_.Repository + ".git"});
}

std::string Stash::Summary() {
  auto text = git::hostAndPath(git::joinAddress(Spec_.ClientSpec.URL, {Spec_.Owner, Spec_.Repository}));
  if (!text) return "";
  return *text + "@" + Spec_.Branch;
}

core::pipeline::scm::Kind KindRow() { return git::buildRowOf<Spec, Stash>(); }

}  // namespace korvatine::plugins::scms::stash
