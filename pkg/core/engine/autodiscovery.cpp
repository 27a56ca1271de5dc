/*
 * Crawls the directory of each pipeline that has an autodiscovery section and turns the manifests
 * found into child pipelines of the engine. ParentLoader handles one parent: Load settles the
 * directory, runs the crawlers and hands the manifests to Ahead, whose threads call prepare while
 * the loop calls loadManifest in order. prepare leaves its outcome, with the log lines it held
 * back, in a Prepared; loadManifest releases those lines and makes the changes to the engine, the
 * failures and the index. That split keeps the console, the manifest ids and the pipeline order
 * independent of the number of threads.
 */
#include "pkg/core/engine/autodiscovery.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/hash/hash.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/log/holding.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/telemetry/telemetry.hpp"
#include "pkg/core/version/version.hpp"

namespace korvatine::core::engine {

namespace ad = pipeline::autodiscovery;
namespace config = pipeline::config;

int ManifestWorkers = -1;

namespace {

// Runs `job` for 0..n-1 on worker threads, a bounded window ahead of the
// loop that takes the results one by one, in order; the loop runs a job
// itself when no worker has started it. `job` must not throw.
template <class T>
class Ahead {
 public:
  // With a negative ManifestWorkers the count follows the cores, from 1 (hardware_concurrency may
  // answer 0) up to 8. For 3 jobs on 16 cores the 8 threads are cut to 2, and for one job or none
  // no thread is started.
  Ahead(size_t n, std::function<T(size_t)> job) : job_(std::move(job)), slots_(n) {
    size_t threads = ManifestWorkers >= 0
                         ? static_cast<size_t>(ManifestWorkers)
                         : std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    // The loop works as well: n jobs need at most n - 1 workers.
    threads = std::min(threads, n > 0 ? n - 1 : 0);
    // Bounds how many finished results can pile up before they are taken: 8 threads give 32 slots,
    // and zero threads still give 4.
    window_ = 4 * std::max<size_t>(threads, 1);
    workers_.reserve(threads);
    // The threads start in the body, when the mutex, the condition variables and the counters
    // exist, although workers_ is declared before them.
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }

  // Running jobs are finished and joined and the rest are not started, so leaving the loop early,
  // as with a rethrown exception, leaves no thread using this object.
  ~Ahead() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    ahead_.notify_all();
    for (auto& w : workers_) w.join();
  }

  // The workers hold `this`, so the object has to stay where it was made.
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  /// The result of job `i`; each taken once, in order.
  T Take(size_t i) {
    std::unique_lock lock(mu_);
    // No worker has started job i, so the caller claims it by moving next_ before it unlocks, and
    // no worker can take the same slot. Without workers this branch is taken for each i.
    if (next_ == i) {
      ++next_;
      lock.unlock();
      run(i);
      lock.lock();
    }
    // Waits for the worker that owns slot i; after a run by the caller itself the slot is filled
    // and this returns at once.
    done_.wait(lock, [&] { return slots_[i].has_value(); });
    T result = std::move(*slots_[i]);
    slots_[i].reset();
    // Moves the window on: with a window of 4 and taken_ at 1, workers may start jobs up to index
    // 4.
    taken_ = i + 1;
    lock.unlock();
    ahead_.notify_all();
    return result;
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ahead_.wait(lock, [&] { return stop_ || next_ >= slots_.size() || next_ < taken_ + window_; });
      // Stopping and running out of jobs both end the thread before it can claim an index.
      if (stop_ || next_ >= slots_.size()) return;
      size_t i = next_++;
      lock.unlock();
      run(i);
      lock.lock();
    }
  }

  // Called without the lock, by one thread per slot.
  void run(size_t i) {
    // The job runs outside the lock so that jobs can overlap; the slot is filled under it, because
    // Take tests the slot under the same mutex.
    T result = job_(i);
    {
      std::lock_guard lock(mu_);
      slots_[i] = std::move(result);
    }
    done_.notify_all();
  }

  std::function<T(size_t)> job_;
  std::vector<std::optional<T>> slots_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable ahead_, done_;
  size_t window_ = 1;
  // The next job that nobody has claimed; read and changed under mu_, like taken_, stop_ and the
  // slots.
  size_t next_ = 0;
  size_t taken_ = 0;
  bool stop_ = false;
};

// What loading a manifest needs that does not depend on the manifests
// before it, made ahead of its turn, with what making it logged held back.
struct Prepared {
  // The lines logged before the action is generated, then from there on:
  // the warning of a missing title, once per parent, goes between them.
  std::unique_ptr<log::Holding> early, late;
  // An exception caught while preparing, rethrown by loadManifest on the loop's thread once the
  // held lines are out.
  std::exception_ptr thrown;
  std::optional<std::string> failure;
  bool skipped = false;
  bool usedDefaultTitle = false;
  std::string gateName;
  std::vector<std::string> ownSCMs;
  std::string fingerprint;
  std::shared_ptr<config::Config> document;
  std::shared_ptr<pipeline::Pipeline> pipeline;
  Error initError;
};

// One parent's crawl and the pipelines made of its manifests.
class ParentLoader {
 public:
  ParentLoader(Engine& e, pipeline::Pipeline& parent, config::Config& document, StartQueue& queue,
               std::vector<std::string>& taken, WaitGroup& wg)
      : e_(e), parent_(parent), doc_(document), queue_(queue), taken_(taken), wg_(wg) {}

  /// The failures of this parent, in order.
  std::vector<std::string> failures;

  /// Crawls and loads; an error only when the step cannot go on at all.
  Status Load(const pipeline::resource::Context& ctx) {
    log::Title(parent_.Name);
    auto& section = doc_.Spec.AutoDiscovery;

    // The crawl starts from the document's base directory, or from the working directory when that
    // is empty; an SCM with a handler replaces either one below.
    std::string dir = doc_.BaseDir();
    if (dir.empty()) {
      auto cwd = fs::Getwd();
      if (!cwd) return fail(format("failed getting current working directory due to %v", cwd.error().message()));
      dir = *cwd;
    }
    if (!section.ScmId.empty()) {
      if (auto it = parent_.SCMs.find(section.ScmId); it != parent_.SCMs.end() && it->second.Handler) {
        auto& handler = *it->second.Handler;
        // A checkout that failed to clone, or that cannot be put on its
        // branch, holds nothing worth crawling.
        if (auto err = e_.failedSCMMap()->Load(handler.GetDirectory())) {
          failures.push_back(format("scm %q failed to clone: %s", section.ScmId, telemetry::SanitizeError(*err)));
          return {};
        }
        if (auto st = handler.Checkout(); !st) {
          log::Errorf("git checkout: %s", telemetry::SanitizeError(st.error()));
          failures.push_back(format("scm %q checkout failed: %s", section.ScmId, telemetry::SanitizeError(st.error())));
          return {};
        }
        dir = handler.GetDirectory();
      }
    }
    crawlDir_ = dir;

    // Has to come before the action lookup, since it carries the deprecated pullrequestid over to
    // ActionId; giving both keywords is a failure of this parent.
    if (auto st = ad::SettlePullRequestID(section); !st) {
      failures.push_back(format("%q - %s", parent_.Name, st.error().message()));
      return {};
    }
    if (!section.ActionId.empty())
      if (auto it = parent_.Actions.find(section.ActionId); it != parent_.Actions.end())
        parentAction_ = it->second.Config;

    ad::AutoDiscovery discovery;
    // An error here is recorded but does not end the load: the crawlers that could be built still
    // run.
    if (auto st = ad::New(section, dir, discovery); !st) {
      log::Errorf("%s", st.error().message());
      failures.push_back(st.error().message());
    }
    auto results = discovery.Run(ctx);
    // A crawler that fails while crawling counts as one that cannot be built.
    for (const auto& r : results)
      if (!r.Failure.empty()) failures.push_back(format("%s - %s", r.Kind, r.Failure));
    size_t total = 0;
    for (const auto& r : results) total += r.Manifests.size();
    if (total == 0) log::Infof("nothing detected");

    // These point into results, which must stay unchanged for as long as the workers read through
    // them.
    std::vector<std::pair<const ad::CrawlerResult*, const std::string*>> manifests;
    manifests.reserve(total);
    for (const auto& r : results)
      for (const auto& text : r.Manifests) manifests.emplace_back(&r, &text);
    Ahead<Prepared> ahead(manifests.size(), [&](size_t i) {
      Prepared p;
      // An exception leaving a worker thread would end the process, so it is stored and travels
      // with the result.
      try {
        prepare(*manifests[i].first, *manifests[i].second, p);
      } catch (...) {
        p.thrown = std::current_exception();
      }
      // Ends both captures before the result leaves the job, whether prepare finished, returned
      // early or threw; late is still null if it got no further than the label filter.
      if (p.early) p.early->Stop();
      if (p.late) p.late->Stop();
      return p;
    });
    for (size_t i = 0; i < manifests.size(); ++i) loadManifest(*manifests[i].first, ahead.Take(i));
    return {};
  }

 private:
  // The title of generated actions without one; the same on any thread.
  std::string parentTitle() const {
    return doc_.Spec.Name.empty() ? std::string("deps: bumping various version") : doc_.Spec.Name;
  }

  // Called from the ordered loop, so title_ needs no lock, and the warning about a nameless parent
  // appears once, at the first manifest that used the title.
  std::string defaultTitle() {
    if (!title_) {
      title_ = parentTitle();
      if (doc_.Spec.Name.empty())
        log::Warningf("action title %q used by autodiscovery is empty, fallback to generic:\n\t=> %s",
                      doc_.Spec.AutoDiscovery.ActionId, *title_);
    }
    return *title_;
  }

  // Decodes a manifest, fingerprints it and makes its pipeline; it reads
  // only what stays the same while the parent loads, so it may run on any
  // thread.
  void prepare(const ad::CrawlerResult& r, const std::string& text, Prepared& p) const {
    p.early = std::make_unique<log::Holding>();
    const auto& parentSpec = doc_.Spec;
    const auto& section = parentSpec.AutoDiscovery;
    std::vector<config::Spec> decoded;
    // A manifest text must decode to exactly one document; one that holds two fails with "2
    // documents instead of one".
    if (auto st = config::unmarshalConfigSpec(text, decoded); !st || decoded.size() != 1) {
      std::string why = st ? format("%d documents instead of one", decoded.size()) : st.error().message();
      p.failure = format("%q - %s", r.Kind, why);
      return;
    }
    config::Spec spec = std::move(decoded.front());
    const std::string generatedName = spec.Name;

    for (const auto& [key, value] : parentSpec.Labels) {
      if (spec.Labels.contains(key))
        log::Warningf(
            "Label %q defined in autodiscovery pipeline %q is overwriting an existing label defined in the "
            "discovered pipeline %q",
            key, parentSpec.Name, spec.Name);
      spec.Labels[key] = value;
    }
    spec.Labels = withAutodiscoveryLabels(std::move(spec.Labels), parentSpec.PipelineID, r.Kind, spec.Name, r.Variant);
    // The filter is applied after the parent's and the autodiscovery labels are merged in, so it
    // can select on those too. A mismatch is a skip and not a failure.
    if (!config::IsMatchingLabel(spec.Labels, e_.Options.Labels)) {
      log::Debugf("Generated pipeline %q labels %v did not match filter labels %v, skipping.", spec.Name, spec.Labels,
                  e_.Options.Labels);
      p.skipped = true;
      return;
    }

    std::string id = variantPipelineID(parentSpec.PipelineID, r.Kind, r.Variant);
    // Individual grouping hashes the name into the id, so differently named manifests get pipeline
    // ids of their own; otherwise the manifests of one kind and variant share one.
    if (r.Variant.GroupBy.value() == ad::GroupBy::Individual) spec.PipelineID = hash::Sha256Hex(id + "/" + spec.Name);
    else spec.PipelineID = id;
    if (spec.ID.empty()) spec.ID = parentSpec.ID;
    spec.DependsOn = mergeManifestDependencies(parentSpec.DependsOn, spec.DependsOn);

    // Collected before the parent's SCMs are copied in, so that loadManifest clones the ones the
    // manifest brought itself.
    for (const auto& [sid, _] : spec.SCMs) p.ownSCMs.push_back(sid);
    for (const auto& [sid, _] : parent_.SCMs) {
      auto it = parentSpec.SCMs.find(sid);
      if (it == parentSpec.SCMs.end()) continue;
      pipeline::scm::Config c = it->second;
      // Done with the parent's base directory, because the document made below gets the crawled
      // directory as its base.
      pipeline::PinScmDirectory(c, doc_.BaseDir());
      spec.SCMs[sid] = std::move(c);
    }

    p.early->Stop();
    p.late = std::make_unique<log::Holding>();
    if (parentAction_) {
      pipeline::action::Config generated;
      if (auto it = spec.Actions.find(section.ActionId); it != spec.Actions.end()) generated = it->second;
      // Notes that the default title was used and leaves the warning to loadManifest, which runs
      // in order.
      auto title = [&] {
        p.usedDefaultTitle = true;
        return parentTitle();
      };
      spec.Actions[section.ActionId] =
          generatedActionConfig(r.Kind, title, spec.Name, *parentAction_, generated, r.Variant);
    }

    // Taken before the suffix is added: the suffix names the track, while the gate key has to be
    // the same for the tracks of one name.
    p.gateName = spec.Name;
    std::string suffix = variantTitleSuffix(r.Kind, r.Variant);
    if (!suffix.empty() && !spec.Name.empty()) spec.Name += " " + suffix;
    if (!spec.Version.empty()) spec.Version = version::Version;

    pipeline::BuiltReportConfigs reportConfigs;
    // Computed when labels, ids, SCMs, action and name are final, so it covers the manifest as it
    // will be loaded. The report copies made on the way go on to Init.
    auto fingerprint = autodiscoveryManifestFingerprint(parentSpec.PipelineID, spec, &reportConfigs);
    if (!fingerprint) {
      p.failure = format("%q - %s", generatedName, telemetry::SanitizeError(fingerprint.error()));
      return;
    }
    p.fingerprint = std::move(*fingerprint);
    p.document = std::make_shared<config::Config>(std::string(), std::move(spec));
    p.document->SetBaseDir(crawlDir_);
    p.pipeline = std::make_shared<pipeline::Pipeline>();
    if (auto st = p.pipeline->Init(p.document, e_.Options.Pipeline, std::move(reportConfigs)); !st)
      p.initError = st.error();
  }

  void loadManifest(const ad::CrawlerResult& r, Prepared p) {
    // The held lines come out before the outcome is looked at, so a failed, skipped or throwing
    // manifest still shows what it logged, in its turn.
    if (p.early) p.early->Release();
    if (p.usedDefaultTitle) defaultTitle();
    if (p.late) p.late->Release();
    if (p.thrown) std::rethrow_exception(p.thrown);
    if (p.failure) {
      failures.push_back(std::move(*p.failure));
      return;
    }
    if (p.skipped) return;

    const std::string name = p.document->Spec.Name;
    // The running index is part of the id, so two manifests with the same fingerprint still get
    // different ids.
    p.document->SetManifestID(format("%s/autodiscovery/%s/%d/%s", doc_.ManifestID(), r.Kind, index_, p.fingerprint));

    auto& pipe = p.pipeline;
    Error err = std::move(p.initError);
    if (err.empty()) {
      pipe->CrawlerKind = r.Kind;
      pipe->Gate = variantGate(doc_.ManifestID(), r.Kind, r.Variant.GroupBy, p.gateName, r.Variant);
      for (const auto& sid : p.ownSCMs) {
        auto it = pipe->SCMs.find(sid);
        if (it == pipe->SCMs.end() || !it->second.Handler) continue;
        log::Debugf("scm %s generated by autodiscovery must be cloned in %s", sid, it->second.Handler->GetDirectory());
        if (auto st = Clone(it->second.Handler, queue_, taken_, wg_, e_.failedSCMMap()); !st) {
          log::Debugf("Error while cloning autodiscovery %s - %s", it->second.Handler->GetDirectory(),
                      telemetry::SanitizeError(st.error()));
          // The first clone error is the one reported; the remaining SCMs are still tried.
          if (err.empty()) err = st.error();
        }
      }
    }
    if (!err.empty()) {
      failures.push_back(format("%q - %s", name, telemetry::SanitizeError(err)));
    } else {
      e_.AddPipeline(std::move(pipe), std::move(p.document));
    }
    // Advances even when Init or a clone failed; manifests that were skipped or could not be
    // prepared have returned earlier and use up no index.
    ++index_;
  }

  Engine& e_;
  pipeline::Pipeline& parent_;
  config::Config& doc_;
  StartQueue& queue_;
  std::vector<std::string>& taken_;
  WaitGroup& wg_;
  std::string crawlDir_;
  std::optional<pipeline::action::Config> parentAction_;
  std::optional<std::string> title_;
  int index_ = 0;
};

}  // namespace

// With defaultCrawlers a parent without a manifest file is added first and then treated like the
// others. If it cannot be initialised, that is logged but not counted as a failure.
Status LoadAutoDiscovery(Engine& e, const pipeline::resource::Context& ctx, bool defaultCrawlers) {
  if (defaultCrawlers) {
    log::Debugf("Default Autodiscovery crawlers enabled");
    config::Spec spec;
    spec.Name = "Local AutoDiscovery";
    spec.AutoDiscovery = ad::GetDefaultCrawlerSpecs();
    auto document = std::make_shared<config::Config>(std::string(), spec);
    document->SetManifestID("autodiscovery/default");
    auto p = std::make_shared<pipeline::Pipeline>();
    if (auto st = p->Init(document, pipeline::Options{}); !st) {
      log::Errorf("%s", telemetry::SanitizeError(st.error()));
    } else {
      e.AddPipeline(std::move(p), std::move(document));
    }
  }

  log::Title("Auto Discovery");
  StartQueue queue(kCloneQueueCapacity);
  std::vector<std::string> taken;
  WaitGroup wg;
  // Counted before loading starts, since the children join the same list and must not be crawled
  // as parents.
  const size_t parents = e.Pipelines.size();
  bool anySection = false;
  size_t failed = 0;
  for (size_t i = 0; i < parents; ++i) {
    // Entry i of both lists belongs together. The pointers are copied out because adding children
    // may move the elements of the lists.
    std::shared_ptr<config::Config> document = e.Configurations()[i];
    std::shared_ptr<pipeline::Pipeline> parent = e.Pipelines[i];
    if (!document || !document->Spec.AutoDiscovery.Crawlers) continue;
    anySection = true;
    ParentLoader loader(e, *parent, *document, queue, taken, wg);
    if (auto st = loader.Load(ctx); !st) return st;
    if (!loader.failures.empty()) {
      log::Errorf("Error(s) happened while generating Korvatine pipeline manifest");
      for (const auto& f : loader.failures) log::Errorf("%s", redact::Text(f));
      failed += loader.failures.size();
    }
  }
  if (!anySection) log::Infof("disabled");
  wg.Wait();
  if (failed == 0) return {};
  // Wraps ErrAutoDiscoveryFailed so that callers can test for it, while the text carries the
  // count.
  return fail(Error::wrapping(format("%d autodiscovery error(s), see above", failed), {ErrAutoDiscoveryFailed}));
}

}  // namespace korvatine::core::engine
