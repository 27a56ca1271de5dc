#pragma once
// Which CI system the process runs in, the address of the running job, and
// whether the job runs in debug mode. Values are read at each call.

#include <memory>
#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::ci {

class CIEngine {
 public:
  virtual ~CIEngine() = default;
  /// The job runs in debug mode.
  virtual bool IsDebug() const = 0;
  /// The label of the job link.
  virtual std::string Name() const = 0;
  /// The address of the running job.
  virtual std::string URL() const = 0;
};

class Jenkins : public CIEngine {
 public:
  bool IsDebug() const override;
  std::string Name() const override;
  std::string URL() const override;
};

class GitLabCi : public CIEngine {
 public:
  bool IsDebug() const override;
  std::string Name() const override;
  std::string URL() const override;
};

class GiteaActions : public CIEngine {
 public:
  bool IsDebug() const override;
  std::string Name() const override;
  std::string URL() const override;
};

class GitHubActions : public CIEngine {
 public:
  bool IsDebug() const override;
  std::string Name() const override;
  std::string URL() const override;
};

/// Detects the CI system; the error "unknown CI Engine" when none is found.
Result<std::shared_ptr<CIEngine>> New();

}  // namespace korvatine::ci
