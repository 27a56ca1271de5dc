#include "cmd/engine.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/format/format.hpp"

namespace korvatine::cmd {

Error notAvailable(const std::string& operation) {
  return Error(format("%s is not available in this build yet", operation));
}

Status UnavailableEngine::Prepare(const SpanContext&) { return fail(notAvailable("preparing a run")); }
Status UnavailableEngine::Run(const SpanContext&) { return fail(notAvailable("running pipelines")); }
Status UnavailableEngine::Show() { return fail(notAvailable("showing manifests")); }
Status UnavailableEngine::Clean() { return fail(notAvailable("cleaning the working directory")); }
Status UnavailableEngine::ManifestUpgrade(bool) { return fail(notAvailable("manifest upgrade")); }
Status UnavailableEngine::ValidateManifests(bool) { return fail(notAvailable("manifest validation")); }
Status UnavailableEngine::ValidateCompose(const ComposeValidateOptions&) {
  return fail(notAvailable("compose validation"));
}
Status UnavailableEngine::PullFromRegistry(const std::string&, bool) { return fail(notAvailable("pulling a policy")); }
Status UnavailableEngine::PushToRegistry(const std::vector<std::string>&, const std::vector<std::string>&, bool, bool,
                                         const PushDetails&) {
  return fail(notAvailable("pushing a policy"));
}
Status UnavailableEngine::Scaffold(const std::string&) { return fail(notAvailable("scaffolding a policy")); }
Status UnavailableEngine::GenerateSchema(const std::string&, const std::string&) {
  return fail(notAvailable("generating JSON schemas"));
}
void UnavailableEngine::SetTracer(core::telemetry::TracerProvider&) {}

void UnavailableEngine::SetExperimental(bool on) { experimental = on; }
std::string UnavailableEngine::DefaultComposeFilename() { return "korvatine-compose.yaml"; }
Result<PolicyFiles> UnavailableEngine::PullPolicy(const std::string&, bool) {
  return fail(notAvailable("pulling a policy"));
}
Result<std::vector<Manifest>> UnavailableEngine::ComposePolicies(const std::string&, bool,
                                                                 const std::vector<std::string>&,
                                                                 const std::vector<std::string>&) {
  return fail(notAvailable("loading compose files"));
}
void UnavailableEngine::SetComposeValidateSchema(bool on) { composeValidateSchema = on; }
void UnavailableEngine::SetTemplatingDiff(bool on) { templatingDiff = on; }

Status UnavailableEngine::ValidateGraphFlavor(const std::string& flavor) {
  if (flavor == "dot" || flavor == "mermaid") return {};
  return fail(format("invalid graph flavor %q: must be 'dot' or 'mermaid'", flavor));
}

// Walks up to the first directory holding ".git"; the file-system root and
// the home directory are never tested (a home directory under version
// control must not swallow everything below it).
std::optional<std::string> UnavailableEngine::RepositoryRoot(const std::string& dir) {
  struct stat home {};
  bool haveHome = false;
  std::string homeDir;
  if (const char* h = std::getenv("HOME"); h && *h) homeDir = h;
  else if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
  if (!homeDir.empty() && ::stat(homeDir.c_str(), &home) == 0) haveHome = true;

  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  for (;;) {
    size_t slash = d.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : d.substr(0, slash));
    if (parent == d) return std::nullopt;
    struct stat st {};
    if (haveHome && ::stat(d.c_str(), &st) == 0 && st.st_dev == home.st_dev && st.st_ino == home.st_ino)
      return std::nullopt;
    struct stat git {};
    if (::lstat((d + "/.git").c_str(), &git) == 0) return d;
    d = parent;
  }
}

Status UnavailableEngine::UseLocalCheckout(const std::string&) { return fail(notAvailable("reading a local checkout")); }
void UnavailableEngine::SetAPIURLSelector(const std::string& url) { apiURLSelector = url; }
Status UnavailableEngine::Login(const std::string&, const std::string&, const std::string&) {
  return fail(notAvailable("pelmo login"));
}
Status UnavailableEngine::Logout(const std::string&) { return fail(notAvailable("pelmo logout")); }
Result<std::string> UnavailableEngine::ConfigFilePath() { return fail(notAvailable("the pelmo config file")); }

}  // namespace korvatine::cmd
