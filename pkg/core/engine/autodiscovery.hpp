#pragma once
// The loading of generated manifests: every pipeline whose manifest has an
// `autodiscovery` section (and, in a run without manifests, a parent of its
// own with the default crawlers) has its directory crawled; each manifest a
// crawler returns becomes a pipeline tied to its parent by labels, pipeline
// id, dependencies, SCMs and action. A failure of one entry (a crawler that
// cannot be built, a manifest that cannot be read or initialised) is
// reported and counted; the rest goes on, and the step ends with an error
// that is ErrAutoDiscoveryFailed.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/pipeline/pipeline.hpp"

namespace korvatine::core::engine {

/// The engine's autodiscovery step (its AutoDiscovery seam).
Status LoadAutoDiscovery(Engine& e, const pipeline::resource::Context& ctx, bool defaultCrawlers);
/// The threads that decode, fingerprint and initialise the pipelines of
/// generated manifests ahead of their turn; below 0 (the default) one per
/// core, at most 8; 0: none, each is made when its turn comes.
extern int ManifestWorkers;

using pipeline::autodiscovery::Variant;

/// K with "/" replaced by "-".
std::string variantKindSegment(const std::string& kind);
/// The group, or "default".
std::string variantGroup(const Variant& v);
/// P for the default variant, else P, kind segment, group segment (and track) joined with "_".
std::string variantPipelineID(const std::string& parentID, const std::string& kind, const Variant& v);
/// "(K, group, track)" with the parts that apply; empty for the default variant.
std::string variantTitleSuffix(const std::string& kind, const Variant& v);
/// The rollout gate of a track variant; null without a track.
std::shared_ptr<pipeline::Gate> variantGate(const std::string& manifestID, const std::string& kind,
                                            const pipeline::autodiscovery::GroupBy& groupBy,
                                            const std::string& name, const Variant& v);
/// `labels` with the autodiscovery, parent, group and track labels set.
std::map<std::string, std::string> withAutodiscoveryLabels(std::map<std::string, std::string> labels,
                                                           const std::string& parentID, const std::string& kind,
                                                           const std::string& name, const Variant& v);
/// The parent's list then the generated one, repeats removed.
std::vector<std::string> mergeManifestDependencies(const std::vector<std::string>& parent,
                                                   const std::vector<std::string>& generated);
std::vector<std::string> uniqueManifestDependencies(const std::vector<std::string>& list);
/// The generated pipeline's action: the parent's, filled from the generated one.
pipeline::action::Config generatedActionConfig(const std::string& kind, const std::function<std::string()>& defaultTitle,
                                               const std::string& name, const pipeline::action::Config& parent,
                                               const pipeline::action::Config& generated, const Variant& v);
/// SHA-256 of the manifest with its resources and SCMs in their report form.
Result<std::string> autodiscoveryManifestFingerprint(const std::string& parentID, const pipeline::config::Spec& spec);
/// The same, keeping in `built` the report copies it makes, for Pipeline::Init.
Result<std::string> autodiscoveryManifestFingerprint(const std::string& parentID, const pipeline::config::Spec& spec,
                                                     pipeline::BuiltReportConfigs* built);

}  // namespace korvatine::core::engine
