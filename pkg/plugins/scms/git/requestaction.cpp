#include "pkg/plugins/scms/git/requestaction.hpp"

#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::git {

void ShowRequest(core::reports::Action& report, const RequestShown& request) {
  report.Title = request.Title;
  report.Link = request.Link;
  report.Description = request.Description;
}

Status CleaningNotSupported(const std::string& what) {
  core::log::Debugf("cleaning %s is not yet supported. Feel free to open an issue to mark your interest.", what);
  return {};
}

}  // namespace korvatine::plugins::scms::git
