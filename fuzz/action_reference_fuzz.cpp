// Workflow steps as the workflow action crawler reads them: a `uses`
// reference split into forge address, owner, repository, folder and
// reference, and workflow and composite-action files with the version
// comments after their `uses` values. Nothing crashes, and what comes out
// fits back into what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/autodiscovery/githubaction/githubaction.hpp"

using namespace korvatine;
namespace gha = korvatine::plugins::autodiscovery::githubaction;

namespace {

void checkReference(const std::string& uses) {
  gha::ActionName a = gha::parseActionName(uses);
  if (a.Kind == gha::kKindDocker) {
    if ("docker://" + a.URL != uses) std::abort();
    return;
  }
  if (a.Kind == gha::kKindLocal) {
    if (!uses.starts_with("./")) std::abort();
    return;
  }
  if (a.Kind.empty()) {
    if (!(a == gha::ActionName{})) std::abort();
    return;
  }
  if (a.Kind != gha::kKindDefault) std::abort();
  if (a.Owner.empty() || a.Repository.empty()) std::abort();
  if (a.Owner.find('/') != std::string::npos || a.Repository.find('/') != std::string::npos) std::abort();
  if (!a.Reference.empty() && !uses.ends_with("@" + a.Reference)) std::abort();
  if (a.Reference.find('@') != std::string::npos) std::abort();
}

void checkComments(const std::string& text) {
  auto checkStep = [](const gha::Step& step) {
    if (step.CommentDigest.find_first_of("\r\n") != std::string::npos) std::abort();
    std::string word = gha::parseActionDigestComment(step.CommentDigest);
    if (word.find_first_of(" \t\r\n") != std::string::npos) std::abort();
    if (step.CommentDigest.find(word) == std::string::npos) std::abort();
    checkReference(step.Uses);
  };
  if (auto w = gha::parseWorkflow(text, "ci.yml"))
    for (const auto& [id, job] : w->Jobs)
      for (const auto& step : job.Steps) checkStep(step);
  if (auto c = gha::parseCompositeAction(text, "action.yml"))
    for (const auto& step : c->Runs.Steps) checkStep(step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 8192) return 0;
  static bool quiet = (core::log::SetLevel(core::log::LevelError + 1), true);
  (void)quiet;
  fuzz::Lines in = fuzz::splitFirstLine(bytes, size);
  checkReference(in.first);
  checkReference(in.text);
  checkComments(in.text);
  return 0;
}
