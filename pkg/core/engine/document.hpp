#pragma once
// A loaded manifest document as a pipeline sees it: the pipeline reads its
// keys and asks it to re-render; the document itself stays the loader's.

#include <memory>

#include "pkg/core/config/config.hpp"
#include "pkg/core/pipeline/document.hpp"

namespace korvatine::core::engine {

/// A pipeline document backed by a loaded manifest document.
class ConfigDocument : public pipeline::Document {
 public:
  explicit ConfigDocument(std::shared_ptr<config::Config> config);

  std::string BaseDir() const override;
  plugins::utils::pathresolver::ManifestAssets ManifestAssets() const override;
  /// Re-renders the manifest document, then takes its keys again.
  Status Update(const Value& pipeline) override;

  const std::shared_ptr<config::Config>& Manifest() const { return config; }

 private:
  void copyKeys();
  std::shared_ptr<config::Config> config;
};

}  // namespace korvatine::core::engine
