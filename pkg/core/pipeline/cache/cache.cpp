/*
 * Turns a source's inputs into a digest and keeps finished results under it in a mutex-guarded
 * map. Key hashes the JSON text of cacheKeyInput, whose fields() table decides what counts, and
 * answers with an empty string when it fails. Get and Set both ignore the empty key, so callers
 * may pass Key's answer straight on. Readers share the lock, while a writer holds it alone.
 */
#include "pkg/core/pipeline/cache/cache.hpp"

#include <mutex>

#include "lib/hash/hash.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::cache {

namespace {

// What a key covers. Name, transformers, dependencies and the scm identifier
// are left out: entries that differ only there share one result.
struct cacheKeyInput {
  std::string Kind;
  Value Spec;
  std::optional<SCMIdentity> SCM;
  std::string BaseDir;
  std::string ManifestDir;

  static const record::Fields<cacheKeyInput>& fields() {
    using record::field;
    using C = cacheKeyInput;
    static const record::Fields<C> f{
        field("Kind", &C::Kind).json("kind"),
        field("Spec", &C::Spec).json("spec"),
        field("SCM", &C::SCM).json("scm").omitEmptyJSON(),
        field("BaseDir", &C::BaseDir).json("basedir").omitEmptyJSON(),
        field("ManifestDir", &C::ManifestDir).json("manifestdir").omitEmptyJSON(),
    };
    return f;
  }
};

}  // namespace

std::pair<SourceEntry, bool> SourceCache::Get(const std::string& key) const {
  if (key.empty()) return {{}, false};
  std::shared_lock lock(mu);
  auto it = entries.find(key);
  if (it == entries.end()) return {{}, false};
  // Hands out a copy made under the lock, so the caller's entry stays intact when a later Set
  // replaces the stored one.
  return {it->second, true};
}

void SourceCache::Set(const std::string& key, SourceEntry entry) {
  if (key.empty()) return;
  std::unique_lock lock(mu);
  entries[key] = std::move(entry);
}

size_t SourceCache::Len() const {
  std::shared_lock lock(mu);
  return entries.size();
}

std::shared_ptr<SourceCache> NewSourceCache() { return std::make_shared<SourceCache>(); }

std::string Key(const pipeline::resource::ResourceConfig& config, const std::optional<SCMIdentity>& scm,
                const std::string& baseDir, const std::string& manifestDir) {
  // Builds the resource only to learn whether the config is usable; the object itself is dropped.
  if (auto r = pipeline::resource::New(config); !r) {
    log::Debugf("source cache: failed to instantiate resource for key: %v", r.error());
    return "";
  }
  Value spec = config.Spec.encode(record::Encoding{record::Format::JSON, false});
  auto specJSON = record::marshalJSONValue(spec);
  if (!specJSON) {
    log::Debugf("source cache: failed to marshal spec for key: %v", specJSON.error());
    return "";
  }
  cacheKeyInput in;
  in.Kind = config.Kind;
  in.Spec = std::move(spec);
  in.SCM = scm;
  in.BaseDir = baseDir;
  if (specJSON->find("manifest://") != std::string::npos) in.ManifestDir = manifestDir;
  auto text = record::toJSON(in);
  if (!text) {
    log::Debugf("source cache: failed to marshal config for key: %v", text.error());
    return "";
  }
  return hash::Sha256Hex(*text);
}

}  // namespace korvatine::core::pipeline::cache
