// Preparation of a run: temporary directory, loading, the local-checkout
// check, the parallel clone, autodiscovery and ordering.

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/engine/engine.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/scm/localcheckout.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::core::engine {

namespace {

// Stands in where a pipeline's actions are to be ignored: lookups find nothing and runs succeed
// without doing anything, so the engine needs no null check.
class NoActions : public PipelineActions {
 public:
  std::vector<std::string> Identifiers(pipeline::Pipeline&) override { return {}; }
  bool HasHandler(pipeline::Pipeline&, const std::string&) override { return false; }
  bool Published(pipeline::Pipeline&, const std::string&) override { return false; }
  std::string CleanupKey(pipeline::Pipeline&, const std::string&) override { return ""; }
  Result<std::string> OpenRequestLink(const pipeline::resource::Context&, pipeline::Pipeline&,
                                      const std::string&) override {
    return std::string();
  }
  Status RunActions(const pipeline::resource::Context&, pipeline::Pipeline&) override { return {}; }
  Status RunCleanActions(const pipeline::resource::Context&, pipeline::Pipeline&, std::set<std::string>&) override {
    return {};
  }
};

// A span that records nothing, for engines without a tracer.
class NoSpan : public telemetry::Span {};

// Ends the span when its scope is left, early returns included. It must not be copied, since each
// copy would end the same span.
struct SpanGuard {
  std::shared_ptr<telemetry::Span> span;
  ~SpanGuard() {
    if (span) span->End();
  }
};

// The handler of the batch's only clone directory; none when it has several or none.
std::shared_ptr<pipeline::scm::ScmHandler> onlyClone(const std::vector<std::shared_ptr<pipeline::Pipeline>>& pipelines) {
  std::shared_ptr<pipeline::scm::ScmHandler> first;
  for (const auto& p : pipelines) {
    for (const auto& [id, s] : p->SCMs) {
      if (!s.Handler) continue;
      // Handlers that share one directory count as one clone, and the first met is returned. A
      // second directory gives null, which sends the caller to the queue.
      if (!first) first = s.Handler;
      else if (s.Handler->GetDirectory() != first->GetDirectory()) return nullptr;
    }
  }
  return first;
}

}  // namespace

std::shared_ptr<PipelineActions> NoPipelineActions() { return std::make_shared<NoActions>(); }

Engine::Engine() : Actions(PipelineActionsOfManifests()) {}

// Appends to both lists in step, so that the pipeline and its document are added at matching
// positions; a change to one list has to be mirrored in the other.
void Engine::AddPipeline(std::shared_ptr<pipeline::Pipeline> p, std::shared_ptr<pipeline::config::Config> document) {
  Pipelines.push_back(std::move(p));
  configurations.push_back(std::move(document));
}

// Gives a no-op span when there is no tracer or the tracer returns null, so callers may use the
// result unchecked.
std::shared_ptr<telemetry::Span> Engine::startSpan(const std::string& name,
                                                   const std::shared_ptr<telemetry::Span>& parent) {
  if (tracer == nullptr) return std::make_shared<NoSpan>();
  auto span = tracer->Start(name, parent);
  return span ? span : std::make_shared<NoSpan>();
}

FailedClones& Engine::clones() {
  if (!failedClones) failedClones = std::make_shared<FailedClones>();
  return *failedClones;
}

// A failed clone does not fail this call: it is recorded in `failedClones`, to be read through
// `failedSCMError` or `CloneFailures`. The returned status covers only errors from `Clone` itself
// when a clone is handed over.
Status Engine::CloneBatch(const std::vector<std::shared_ptr<pipeline::Pipeline>>& pipelines, bool announce) {
  // Creates the shared table now, because the `failedClones` pointer is passed on below and would
  // otherwise be null.
  clones();
  // One directory is cloned here, after the count is told: a thread would only add its start and join.
  if (auto only = onlyClone(pipelines)) {
    if (announce) log::Infof("\nSCM repository retrieved: %d", 1);
    CloneHere(only, failedClones);
    return {};
  }
  std::vector<std::string> taken;
  Status outcome;
  {
    WaitGroup wg;  // joined on every way out, also when a key cannot be made
    StartQueue queue(kCloneQueueCapacity);
    for (const auto& p : pipelines) {
      for (const auto& [id, s] : p->SCMs) {
        if (!s.Handler) continue;
        if (auto st = Clone(s.Handler, queue, taken, wg, failedClones); !st) {
          // Stops handing over further clones, here and through the check after the inner loop;
          // those already started are still waited for.
          outcome = st;
          break;
        }
      }
      if (!outcome) break;
    }
    // Told before the wait, so the line can appear while clones are still running and says nothing
    // of their success.
    if (outcome && announce) log::Infof("\nSCM repository retrieved: %d", taken.size());
    // The wait happens while `queue` is still in scope, and the results are in the table before
    // the caller reads it.
    wg.Wait();
  }
  return outcome;
}

Status Engine::InitSCM() { return CloneBatch(Pipelines, true); }

// Reports the first scm of the pipeline whose directory failed, or an empty error when there is
// none. The text is sanitized, while the wrapped cause stays as recorded.
Error Engine::failedSCMError(pipeline::Pipeline& p) {
  auto& failed = clones();
  for (const auto& [id, s] : p.SCMs) {
    if (!s.Handler) continue;
    if (auto err = failed.Load(s.Handler->GetDirectory()))
      return Error::wrapping(format("scm %q failed to clone: %v", id, telemetry::SanitizeError(*err)), {*err});
  }
  return Error();
}

// Sums up the failures as one error, one name for each failed directory. Scms that share a
// directory are named once, by the first met, with the URL redacted. A directory that matches no
// scm is shown by its quoted path.
Error Engine::CloneFailures() {
  auto& failed = clones();
  std::vector<std::string> directories = failed.Directories();
  if (directories.empty()) return Error();
  std::map<std::string, std::string> names;
  for (const auto& p : Pipelines)
    for (const auto& [id, s] : p->SCMs)
      if (s.Handler && !names.count(s.Handler->GetDirectory()))
        names[s.Handler->GetDirectory()] = format("scm %q (%s)", id, url::Redact(s.Handler->GetURL()));
  std::vector<std::string> named;
  std::vector<Error> causes;
  for (const auto& d : directories) {
    auto it = names.find(d);
    named.push_back(it != names.end() ? it->second : format("%q", d));
    if (auto err = failed.Load(d)) causes.push_back(*err);
  }
  return Error::wrapping("failed to clone " + strings::Join(named, ", "), causes);
}

// Passes when the option is unset or as soon as one scm uses the local checkout. Otherwise the
// message depends on whether there was a usable scm at all: a mismatch points at the remotes, a
// lack of scms at the manifests.
Status Engine::checkLocalCheckout() {
  const auto& local = Options.Pipeline.LocalCheckout;
  if (!local) return {};
  bool anyHandler = false;
  for (const auto& p : Pipelines) {
    for (const auto& [id, s] : p->SCMs) {
      if (!s.Handler) continue;
      anyHandler = true;
      if (pipeline::scm::IsLocalCheckout(s.Handler.get())) return {};
    }
  }
  if (anyHandler)
    return fail(format(
        "no scm describes the git repository of the local checkout %q: compare the scm urls with its remotes (git remote -v)",
        local->Directory));
  return fail(format(
      "--local-checkout needs a manifest declaring an scm for the git repository %q, but no manifest loaded declares any scm",
      local->Directory));
}

Status Engine::LoadAutoDiscovery(const pipeline::resource::Context& ctx, bool defaultCrawlers) {
  clones();
  if (!AutoDiscovery) return {};
  return AutoDiscovery(*this, ctx, defaultCrawlers);
}

Status Engine::Prepare(const pipeline::resource::Context& ctx) {
  log::Title("Prepare");
  SpanGuard prepare{startSpan("korvatine.prepare", ctx.span)};
  // Records the error on the step's span, if one is given, and on the outer one, so both show the
  // failure that ended the preparation.
  auto failWith = [&](telemetry::Span* inner, const Error& err) -> Status {
    if (inner) telemetry::RecordSpanError(*inner, err);
    telemetry::RecordSpanError(*prepare.span, err);
    return fail(err);
  };

  if (auto st = tmp::Create(); !st) return failWith(nullptr, st.error());

  bool noManifest = false;
  {
    SpanGuard load{startSpan("korvatine.load_configurations", prepare.span)};
    // A loading error does not end the run. Without a manifest, autodiscovery goes on with the
    // default crawlers; after other errors, which are logged, the pipelines that did load are
    // kept.
    if (auto st = LoadConfigurations(); !st) {
      noManifest = st.error().is(ErrNoManifestDetected);
      if (!noManifest) {
        log::Errorf("%s", telemetry::SanitizeError(st.error()));
        log::Infof("\n%d pipeline(s) successfully loaded\n", Pipelines.size());
        telemetry::RecordSpanError(*load.span, st.error());
      }
    }
    load.span->SetAttribute("korvatine.pipelines_loaded", static_cast<int64_t>(Pipelines.size()));
  }

  // Done before cloning, so a checkout that matches no scm is refused without fetching anything.
  if (auto st = checkLocalCheckout(); !st) return failWith(nullptr, st.error());

  {
    SpanGuard init{startSpan("korvatine.init_scm", prepare.span)};
    if (auto st = InitSCM(); !st) return failWith(init.span.get(), st.error());
  }
  {
    SpanGuard discovery{startSpan("korvatine.autodiscovery", prepare.span)};
    discovery.span->SetAttribute("korvatine.autodiscovery.default_crawlers_enabled", noManifest);
    if (auto st = LoadAutoDiscovery(pipeline::resource::Context{discovery.span}, noManifest); !st) {
      // Entries that failed are reported; what the others made still runs.
      if (!st.error().is(ErrAutoDiscoveryFailed)) return failWith(discovery.span.get(), st.error());
      telemetry::RecordSpanError(*discovery.span, st.error());
      // Kept on the engine because this function can still succeed and the error would otherwise
      // be lost.
      AutoDiscoveryError = st.error();
    }
  }
  {
    SpanGuard order{startSpan("korvatine.order_pipelines", prepare.span)};
    if (auto st = OrderPipelines(); !st) return failWith(order.span.get(), st.error());
  }

  // Checked last because autodiscovery may supply pipelines when loading gave none.
  if (!Pipelines.empty()) return {};
  return failWith(nullptr, Error("no valid pipeline found"));
}

}  // namespace korvatine::core::engine
