#include "pkg/core/engine/document.hpp"

namespace korvatine::core::engine {

ConfigDocument::ConfigDocument(std::shared_ptr<config::Config> config) : config(std::move(config)) { copyKeys(); }

void ConfigDocument::copyKeys() {
  const auto& s = config->Spec;
  Spec.Name = s.Name;
  Spec.PipelineID = s.PipelineID;
  Spec.Title = s.Title;
  Spec.SCMs = s.SCMs;
  Spec.Sources = s.Sources;
  Spec.Conditions = s.Conditions;
  Spec.Targets = s.Targets;
  Spec.Labels = s.Labels;
}

std::string ConfigDocument::BaseDir() const { return config->BaseDir(); }

plugins::utils::pathresolver::ManifestAssets ConfigDocument::ManifestAssets() const {
  return config->ManifestAssets();
}

Status ConfigDocument::Update(const Value& pipeline) {
  if (auto st = config->Update(pipeline); !st) return st;
  copyKeys();
  return {};
}

}  // namespace korvatine::core::engine
