#pragma once
// Rewrites the version constraint of one provider in a parsed Terraform
// configuration file: its `required_providers` entries and the `version` of
// its `provider` blocks. Everything else stays as written.

#include <string>

#include "lib/errors/errors.hpp"
#include "lib/hcl/hcl.hpp"

namespace korvatine::tfprovider {

class ProviderUpdater {
 public:
  /// Fails for an empty name or constraint.
  static Result<ProviderUpdater> New(std::string name, std::string constraint);

  /// Records the edits of `file` (named `filename`) in `editor`. A lock file
  /// (".terraform.lock.hcl") is left alone. Fails when a `version` to rewrite
  /// is not one plain quoted string.
  Status Update(const hcl::File& file, hcl::Editor& editor, const std::string& filename) const;

 private:
  ProviderUpdater(std::string name, std::string constraint)
      : name_(std::move(name)), constraint_(std::move(constraint)) {}
  std::string name_;
  std::string constraint_;
};

}  // namespace korvatine::tfprovider
