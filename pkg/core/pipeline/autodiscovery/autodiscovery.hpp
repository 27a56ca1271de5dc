#pragma once
// The run of one `autodiscovery` section: the crawler kind table (crawler key
// to constructor and zero settings record), the default crawler set, the
// building of one crawler per entry and variant, and the run of every
// crawler, each in a span of its own.
//
//   AutoDiscovery ad;
//   auto st = New(section, directory, ad);    // ad holds what could be built
//   for (auto& r : ad.Run(ctx)) ...           // one CrawlerResult per crawler

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/pipeline/config/autodiscovery.hpp"
#include "pkg/core/pipeline/autodiscovery/reader.hpp"
#include "pkg/core/pipeline/autodiscovery/variant.hpp"
#include "pkg/core/pipeline/resource/context.hpp"

namespace korvatine::core::pipeline::autodiscovery {

/// A crawler: walks its directory and renders one manifest (a YAML text) per
/// item it keeps.
class Crawler {
 public:
  virtual ~Crawler() = default;
  virtual Result<std::vector<std::string>> DiscoverManifests() = 0;
  /// What it reads of the tree, told to the run's store before any crawler
  /// reads; none: what it reads is kept only while it is at it.
  virtual Readers Reads() const { return {}; }
};

/// (options after variant expansion, root directory, scm id, action id,
/// crawler key as written) → crawler.
using NewFunc = std::function<Result<std::unique_ptr<Crawler>>(const Value& options, const std::string& rootDir,
                                                               const std::string& scmID, const std::string& actionID,
                                                               const std::string& key)>;

/// One row of the kind table.
struct KindEntry {
  NewFunc newFunc;
  /// The zero settings record: default options, schema source.
  record::Any spec;
  /// Left out of the default crawler set.
  bool ignoreDefault = false;
  /// Further keys selecting the same row.
  std::vector<std::string> alias;
};

/// The kind table, by kind key, as InstallKinds set it.
const std::map<std::string, KindEntry>& crawlerMap();
/// Sets the kind table (pkg/kinds does, once, at start); stops the program
/// when an alias clashes (checkAliases).
void InstallKinds(std::map<std::string, KindEntry> table);
/// Stops the program when an alias is a kind key or declared twice.
void checkAliases(const std::map<std::string, KindEntry>& table);

/// Every kind and alias → its constructor.
const std::map<std::string, NewFunc>& crawlerFuncMap();
/// Every kind and alias → its zero settings record.
const std::map<std::string, record::Any>& GetAutodiscoverySpecsMapping();
/// The default crawler set: every kind not left out, with its zero settings.
const Config& GetDefaultCrawlerSpecs();

/// What one crawler found.
struct CrawlerResult {
  /// The crawler key as written.
  std::string Kind;
  std::vector<std::string> Manifests;
  autodiscovery::Variant Variant;
  /// The crawler's error, masked; empty when it crawled.
  std::string Failure;
};

struct crawlerEntry {
  std::string kind;
  std::shared_ptr<Crawler> crawler;
  autodiscovery::Variant variant;
};

/// The run of one section.
class AutoDiscovery {
 public:
  const Config& spec() const { return spec_; }
  const std::vector<crawlerEntry>& crawlers() const { return crawlers_; }

  /// Runs every crawler once, in order; a failing crawler yields no manifests
  /// and its error in `Failure`.
  std::vector<CrawlerResult> Run(const resource::Context& ctx);

 private:
  friend Status New(const Config& config, const std::string& workDir, AutoDiscovery& out,
                    const std::map<std::string, NewFunc>* table);
  Config spec_;
  std::vector<crawlerEntry> crawlers_;
};

/// Builds one crawler per entry and variant of `config`, crawling `workDir`,
/// into `out`. Keys are visited in sorted order. An entry that cannot be
/// expanded or built is logged and counted; the others are still built, and
/// the count comes back as "autodiscovery failed with %d error(s)".
/// `table` replaces crawlerFuncMap (tests).
Status New(const Config& config, const std::string& workDir, AutoDiscovery& out,
           const std::map<std::string, NewFunc>* table = nullptr);

/// Settles the deprecated `pullrequestid` into `actionid` (both set: error).
Status SettlePullRequestID(Config& config);

/// The label keys generated pipelines carry.
inline constexpr const char* kLabelPrefix = "korvatine.io";
inline const std::string kLabelAutodiscovery = std::string(kLabelPrefix) + "/autodiscovery";
inline const std::string kLabelParent = std::string(kLabelPrefix) + "/parent";
inline const std::string kLabelGroup = std::string(kLabelPrefix) + "/group";
inline const std::string kLabelTrack = std::string(kLabelPrefix) + "/track";

}  // namespace korvatine::core::pipeline::autodiscovery
