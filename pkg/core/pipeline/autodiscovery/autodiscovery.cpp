/*
 * Turns one `autodiscovery` section into crawlers and runs them. InstallKinds checks a kind table
 * and stores it in a function-local static; the constructor, settings and default-set lookups are
 * each derived from it on first use and then kept, so the table has to be installed before they
 * are asked. New picks a constructor for each key, expands the options into variants and fills an
 * AutoDiscovery, whose Run drives the crawlers one after another over a shared file store. A
 * crawler that returns an error, at build or at run, does not hold up the others.
 */
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/core/telemetry/telemetry.hpp"

namespace korvatine::core::pipeline::autodiscovery {

// Kinds are visited in key order, so an alias `x` under both `a` and `b` is reported against `b`.
// An alias repeated within one row clashes as well, and the message then names the same kind
// twice.
void checkAliases(const std::map<std::string, KindEntry>& table) {
  std::map<std::string, std::string> seen;
  for (const auto& [kind, entry] : table) {
    for (const auto& alias : entry.alias) {
      std::string message;
      if (table.contains(alias)) {
        message = format("alias(%q) for %q conflicts with existing crawler", alias, kind);
      } else if (auto it = seen.find(alias); it != seen.end()) {
        message = format("alias(%q) for %q already exists on %q ", alias, kind, it->second);
      }
      // The lookups below flatten kinds and aliases into one map by assignment, so a clash let
      // through would silently replace another row's constructor or settings.
      if (!message.empty()) {
        log::Errorf("%s", message);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::exit(1);
      }
      seen[alias] = kind;
    }
  }
}

namespace {

// Built on the first call, so the table exists even for a caller that runs during static
// initialisation.
std::map<std::string, KindEntry>& installedKinds() {
  static std::map<std::string, KindEntry> table;
  return table;
}

}  // namespace

const std::map<std::string, KindEntry>& crawlerMap() { return installedKinds(); }

void InstallKinds(std::map<std::string, KindEntry> table) {
  checkAliases(table);
  installedKinds() = std::move(table);
}

const std::map<std::string, NewFunc>& crawlerFuncMap() {
  static const std::map<std::string, NewFunc> m = [] {
    std::map<std::string, NewFunc> out;
    for (const auto& [kind, entry] : crawlerMap()) {
      out[kind] = entry.newFunc;
      for (const auto& a : entry.alias) out[a] = entry.newFunc;
    }
    return out;
  }();
  return m;
}

const std::map<std::string, record::Any>& GetAutodiscoverySpecsMapping() {
  static const std::map<std::string, record::Any> m = [] {
    std::map<std::string, record::Any> out;
    for (const auto& [kind, entry] : crawlerMap()) {
      out[kind] = entry.spec;
      for (const auto& a : entry.alias) out[a] = entry.spec;
    }
    return out;
  }();
  return m;
}

const Config& GetDefaultCrawlerSpecs() {
  static const Config c = [] {
    Config out;
    out.Crawlers.emplace();
    // Walks the rows, not the flattened map: an alias here would make New build a second crawler
    // for the same kind.
    for (const auto& [kind, entry] : crawlerMap()) {
      if (entry.ignoreDefault) continue;
      // The empty map decodes to the kind's zero settings.
      (*out.Crawlers)[kind] = Value::object();
    }
    return out;
  }();
  return c;
}

std::map<std::string, record::Any> GetCrawlerMapping() { return GetAutodiscoverySpecsMapping(); }

Status SettlePullRequestID(Config& config) {
  if (config.PullrequestId.empty()) return {};
  if (!config.ActionId.empty())
    return fail(
        "the `autodiscovery.pullrequestid` and `autodiscovery.actionid` keywords are mutually exclusive. Please use "
        "only `autodiscovery.actionid` as `autodiscovery.pullrequestid` is deprecated");
  log::Warningf(
      "The `autodiscovery.pullrequestid` keyword is deprecated in favor of `autodiscovery.actionid`, please update "
      "this manifest. Korvatine will continue the execution while trying to translate "
      "`autodiscovery.pullrequestid` to `autodiscovery.actionid`.");
  config.ActionId = config.PullrequestId;
  // Cleared so that a second call returns at the first test instead of failing because both are
  // set.
  config.PullrequestId.clear();
  return {};
}

Status New(const Config& config, const std::string& workDir, AutoDiscovery& out,
           const std::map<std::string, NewFunc>* table) {
  // Reset first: a reused `out` keeps nothing from an earlier call, and on failure the caller
  // still finds in it what could be built.
  out = AutoDiscovery();
  out.spec_ = config;
  const auto& funcs = table ? *table : crawlerFuncMap();
  std::vector<std::string> errs;
  if (config.Crawlers) {
    for (const auto& [key, options] : *config.Crawlers) {
      std::string kind = key;
      // Such a key has no row of its own and shares the `plugin` row. The key as written still
      // goes to the constructor and into the entry.
      if (key.ends_with(".wasm")) {
        if (!config::Experimental) {
          log::Warningf("Skipping autodiscovery plugin %q because experimental features are disabled", key);
          continue;
        }
        kind = "plugin";
      }
      // Logged but not counted, like an unsupported kind below, so New can succeed with no crawler
      // built.
      if (workDir.empty()) {
        log::Errorf("crawler %q: no working directory to crawl", kind);
        continue;
      }
      auto fn = funcs.find(kind);
      if (fn == funcs.end()) {
        log::Infof("Crawler of type %q is not supported", kind);
        continue;
      }
      // A failed expansion costs the whole entry, while a failed constructor further down costs
      // one variant only.
      auto variants = expandCrawlerSpec(kind, options, config.GroupBy);
      if (!variants) {
        errs.push_back(format("%s - %s", key, variants.error().message()));
        continue;
      }
      for (auto& v : *variants) {
        auto crawler = fn->second(v.spec, workDir, config.ScmId, config.ActionId, key);
        if (!crawler) {
          errs.push_back(format("%s - %s", kind, crawler.error().message()));
          continue;
        }
        // Shared ownership keeps the entries copyable; copies of an AutoDiscovery therefore run
        // the same crawler objects.
        out.crawlers_.push_back({key, std::shared_ptr<Crawler>(std::move(*crawler)), v.variant});
      }
    }
  }
  if (errs.empty()) return {};
  // The texts are masked before they are logged; the returned status carries only their number.
  for (const auto& e : errs) log::Errorf("%s", redact::Text(e));
  return fail(format("autodiscovery failed with %d error(s)", errs.size()));
}

std::vector<CrawlerResult> AutoDiscovery::Run(const resource::Context& ctx) {
  std::vector<CrawlerResult> results;
  size_t total = 0;
  // The crawlers read the same tree: each file is read and parsed once, and
  // kept only while a crawler still to come uses it.
  std::vector<Readers> reads;
  // `reads[i]` has to describe `crawlers_[i]`, because Turn names a crawler by its index alone.
  reads.reserve(crawlers_.size());
  for (const auto& entry : crawlers_) reads.push_back(entry.crawler->Reads());
  core::pipeline::autodiscovery::fswalk::RunFiles files(std::move(reads));
  for (size_t i = 0; i < crawlers_.size(); ++i) {
    const auto& entry = crawlers_[i];
    // Must come before the crawler reads, with rising indices: it drops the claims of earlier
    // crawlers and lets go of texts nobody still needs.
    files.Turn(i);
    auto span = telemetry::Tracer().Start("korvatine.crawler", ctx.span);
    if (span) span->SetAttribute("korvatine.crawler.kind", entry.kind);
    if (!entry.variant.Group.empty() || !entry.variant.Track.empty())
      log::Infof("Crawler %q, group %q, track %q\n", entry.kind, entry.variant.Group, entry.variant.Track);
    std::vector<std::string> manifests;
    std::string failure;
    auto found = entry.crawler->DiscoverManifests();
    if (found) {
      manifests = std::move(*found);
    } else {
      if (span) telemetry::RecordSpanError(*span, found.error());
      failure = telemetry::SanitizeError(found.error());
      log::Errorf("%s", failure);
    }
    // Set after a failure too, as 0, since `manifests` is then still empty.
    if (span) span->SetAttribute("korvatine.crawler.manifests_count", static_cast<int64_t>(manifests.size()));
    log::Infof("Manifest detected: %d\n", manifests.size());
    total += manifests.size();
    results.push_back({entry.kind, std::move(manifests), entry.variant, std::move(failure)});
    if (span) span->End();
  }
  log::Infof("\n\n---\n\n=> Total manifest detected: %d\n\n", total);
  return results;
}

}  // namespace korvatine::core::pipeline::autodiscovery
