#pragma once
// Where a crate's versions are read: a crate registry's web API (with its
// credentials) or a registry index on disk. Crawlers write these settings
// into the manifests they generate, so the keys are part of the manifest
// format.

#include <string>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"

namespace korvatine::plugins::utils::cargo {

/// Credentials sent to a registry API.
struct InlineKeyChain {
  std::string Token;
  /// The Authorization value, its one "%s" standing for the token; empty: "Bearer %s".
  std::string HeaderFormat;

  /// The header format must hold exactly one "%s".
  Status Validate() const;
  /// The Authorization value (the token put in as text).
  std::string Header() const;

  static const record::Fields<InlineKeyChain>& fields();
};

/// The `registry` settings.
struct Registry {
  InlineKeyChain Auth;
  /// Base address of the crates API; the crate name follows after a "/".
  std::string URL;
  /// Directory holding a registry index.
  std::string RootDir;
  /// SCM whose working copy is the index (written by crawlers; only checked here).
  std::string SCMID;

  /// True when the settings agree; logs why when they do not.
  bool Validate() const;

  static const record::Fields<Registry>& fields();
};

}  // namespace korvatine::plugins::utils::cargo
