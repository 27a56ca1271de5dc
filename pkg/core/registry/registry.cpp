#include "pkg/core/registry/registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/http.hpp"
#include "lib/oci/filestore.hpp"
#include "lib/oci/reference.hpp"
#include "lib/semver/semver.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::core::registry {

namespace {

std::string joined(const std::vector<std::string>& list, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) out += (i ? sep : "") + list[i];
  return out;
}

// The files of a manifest's layers, by kind, each with the digest it must have.
struct Classified {
  PolicyFiles files;
  std::vector<std::pair<std::string, std::string>> digests;  // path, digest
};

Result<Classified> classify(const std::string& content, const std::string& storeDir, bool warn) {
  auto m = oci::UnmarshalManifest(content);
  if (!m) return fail(m.error());
  Classified c;
  for (const auto& layer : m->Layers) {
    std::vector<std::string>* list = nullptr;
    if (layer.MediaType == ManifestMediaType) list = &c.files.Manifests;
    else if (layer.MediaType == ValueMediaType) list = &c.files.Values;
    else if (layer.MediaType == SecretMediaType) list = &c.files.Secrets;
    else if (layer.MediaType == AssetMediaType) list = &c.files.Assets;
    else {
      if (warn) log::Warningf("unknown media type: %q\n", layer.MediaType);
      continue;
    }
    std::string title = layer.Title();
    if (title.empty()) continue;
    // A bundle names where its files go; none may land outside its directory.
    auto path = oci::SafeJoin(storeDir, title);
    if (!path) return fail(format("refusing layer title %q: it leaves the policy directory", title));
    list->push_back(*path);
    c.digests.emplace_back(*path, layer.Digest);
  }
  return c;
}

bool isPolicyFilesExistLocally(const std::string& dir, const Classified& c) {
  std::vector<std::string> problems;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) problems.push_back(format("getting information about %s: %s", dir, fs::ErrnoText(errno)));
  } else if (!S_ISDIR(st.st_mode)) {
    problems.push_back(format("policy root dir %s already exist and is not a directory", dir));
  }
  for (const auto& [path, digest] : c.digests) {
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) problems.push_back(format("%s does not exist locally", path));
      else problems.push_back(format("something went wrong while checking if %s exist: %s", path, fs::ErrnoText(errno)));
      continue;
    }
    // A file that was changed or only half written is fetched again.
    auto content = fs::ReadRegularFile(path);
    if (!content || !oci::MatchesDigest(*content, digest))
      problems.push_back(format("%s does not match its layer digest %s", path, digest));
  }
  for (const auto& p : problems) log::Debugf("%s", p);
  return problems.empty();
}

void logFiles(const PolicyFiles& f) {
  std::string out = "Manifests:\n";
  for (const auto& p : f.Manifests) out += format("\t*%q\n", p);
  auto group = [&](const char* title, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out += title;
    for (const auto& p : list) out += format("\t*%q\n", p);
  };
  group("Values:\n", f.Values);
  group("Secrets:\n", f.Secrets);
  group("Assets:\n", f.Assets);
  log::Debugf("%s", out);
}

std::string created() { return timefmt::Now().Format(timefmt::RFC3339); }

}  // namespace

Status PolicySpec::Sanitize() {
  if (Version.empty()) Version = "0.0.1";
  auto v = semver::Version::Parse(Version);
  if (!v) return fail(format("invalid policy version %q: %s", Version, v.error().message()));
  Version = v->String();
  return {};
}

Result<PolicySpec> LoadPolicyFile(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
    return fail(format("opening Korvatine policy file %q: %s", path, fs::PathError("open", path, ENOENT).message()));
  auto content = fs::ReadRegularFile(path);
  if (!content) return fail(format("reading Korvatine policy file %q: %s", path, content.error().message()));
  PolicySpec spec;
  auto docs = yaml::DecodeAllInto<PolicySpec>(*content);
  if (!docs) return fail(format("parsing Korvatine policy file %q: %s", path, docs.error().message()));
  if (!docs->empty()) spec = docs->front();
  if (auto st = spec.Sanitize(); !st) return fail(format("validating Korvatine policy file %q: %s", path, st.error().message()));
  return spec;
}

std::map<std::string, std::string> Annotations(const PolicySpec& spec, const std::string& createdAt) {
  return {
      {oci::AnnotationCreated, createdAt},
      {"org.opencontainers.image.authors", joined(spec.Authors, ", ")},
      {"org.opencontainers.image.url", spec.URL},
      {"org.opencontainers.image.documentation", spec.Documentation},
      {"org.opencontainers.image.source", spec.Source},
      {"org.opencontainers.image.version", spec.Version},
      {"org.opencontainers.image.vendor", spec.Vendor},
      {"org.opencontainers.image.licenses", joined(spec.Licenses, ", ")},
      {"org.opencontainers.image.description", spec.Description},
      {"org.opencontainers.image.changelog", spec.Changelog},
  };
}

std::string StoreRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string base = t && *t ? t : "/tmp";
  return fs::Join({base, "korvatine", "store"});
}

std::string StoreDirectory(const std::string& digest) {
  std::string hex = digest;
  if (hex.starts_with("sha256:")) hex = hex.substr(7);
  return fs::Join(StoreRoot(), hex);
}

std::pair<std::string, bool> PolicyRootDir(const std::string& path) {
  auto abs = fs::Abs(path);
  if (!abs) return {"", false};
  std::string root = StoreRoot();
  auto rel = fs::Rel(root, *abs);
  if (!rel || *rel == "." || *rel == ".." || rel->starts_with("../")) return {"", false};
  return {fs::Join(root, rel->substr(0, rel->find('/'))), true};
}

Result<oci::ClientOptions> clientOptions(bool disableTLS) {
  oci::ClientOptions o;
  o.PlainHTTP = disableTLS;
  o.HTTP = std::make_shared<http::Client>(httpclient::DefaultTransport());
  o.UserAgent = httpclient::UserAgent();
  o.Warn = [](const std::string& w) { log::Warningf("%s", w); };
  o.MaxManifestSize = MemoryLimit;
  auto store = oci::DockerStore::New();
  if (!store) return fail(errorf("credstore from docker: %w", store.error()));
  o.Credentials = *store;
  return o;
}

Result<std::string> getLatestTagSortedBySemver(const std::string& name, bool disableTLS) {
  auto ref = oci::ParseReference(name);
  if (!ref) return fail(errorf("query repository: %w", ref.error()));
  auto options = clientOptions(disableTLS);
  if (!options) return fail(options.error());
  oci::Repository repo(*ref, *options);
  auto tags = repo.Tags();
  if (!tags) return fail(errorf("get tags: %w", tags.error()));
  std::vector<std::pair<semver::Version, std::string>> versions;
  for (const auto& t : *tags) {
    auto v = semver::Version::Parse(t);
    if (!v) {
      log::Debugf("Ignoring tag %q - %q", t, v.error().message());
      continue;
    }
    versions.emplace_back(*v, t);
  }
  if (versions.empty()) return fail(ErrNoValidSemverTags);
  std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first.GreaterThan(b.first); });
  log::Debugf("latest tag identified %q", versions.front().second);
  return versions.front().second;
}

namespace {

struct Opened {
  oci::Reference ref;
  std::unique_ptr<oci::Repository> repo;
};

// Steps shared by Pull and FetchManifest: the reference with its tag chosen
// and the repository opened.
Result<Opened> openForPull(const std::string& reference, bool disableTLS, bool logTLS, bool newestForLatest = true) {
  auto ref = oci::ParseReference(reference);
  if (!ref) return fail(errorf("parse reference: %w", ref.error()));
  if (newestForLatest && (ref->Reference.empty() || ref->Reference == "latest")) {
    auto tag = getLatestTagSortedBySemver(ref->Name(), disableTLS);
    if (!tag) return fail(errorf("get latest tag sorted by semver: %w", tag.error()));
    ref->Reference = *tag;
  }
  if (disableTLS && logTLS) {
    log::Debugf("TLS connection is disabled");
    log::Warningf("TLS is disabled: %s is reached over plain HTTP, without transport security checks", ref->Registry);
  }
  auto options = clientOptions(disableTLS);
  if (!options) return fail(options.error());
  Opened o{*ref, std::make_unique<oci::Repository>(*ref, *options)};
  return o;
}

}  // namespace

Result<PolicyFiles> Pull(const std::string& reference, bool disableTLS) {
  auto opened = openForPull(reference, disableTLS, true);
  if (!opened) return fail(opened.error());
  auto& repo = *opened->repo;
  const std::string tag = opened->ref.Reference;
  auto fetched = repo.FetchReference(tag);
  if (!fetched) return fail(errorf("fetch: %w", fetched.error()));
  const auto& [root, content] = *fetched;
  log::Infof("Policy %q resolved to %s", reference, root.Digest);
  std::string dir = StoreDirectory(root.Digest);
  // Bundles are read back as manifests: another user must not be able to
  // plant or change them, so the store is held to the run directory's rule.
  for (const std::string& d : {fs::Dir(StoreRoot()), StoreRoot(), dir})
    if (auto st = tmp::EnsurePrivate(d); !st) return fail(st.error());
  auto store = oci::FileStore::New(dir, MemoryLimit);
  if (!store) return fail(errorf("create file store: %w", store.error()));
  auto remote = classify(content, dir, true);
  if (!remote) return fail(errorf("get media types from remote layers: %w", remote.error()));
  if (isPolicyFilesExistLocally(dir, *remote)) {
    log::Debugf("Policy %q already available in:\n\t* %s\n", reference, dir);
    logFiles(remote->files);
    log::Debugf("policy successfully pulled in %s", dir);
    return remote->files;
  }
  log::Infof("Pulling Korvatine policy %q\n", reference);
  if (auto st = oci::CopyGraph(repo, root, content, **store, tag); !st) return fail(errorf("copy: %w", st.error()));
  auto stored = (*store)->Resolve(tag);
  if (!stored) return fail(errorf("fetch manifest: %w", stored.error()));
  auto storedContent = (*store)->Fetch(*stored);
  if (!storedContent) return fail(errorf("fetch manifest: %w", storedContent.error()));
  auto local = classify(*storedContent, dir, false);
  if (!local) return fail(errorf("get media types from layers: %w", local.error()));
  logFiles(local->files);
  log::Debugf("policy successfully pulled in %s", dir);
  return local->files;
}

namespace {

Result<oci::Manifest> fetchManifest(const std::string& reference, bool disableTLS, bool newestForLatest) {
  auto opened = openForPull(reference, disableTLS, false, newestForLatest);
  if (!opened) return fail(opened.error());
  auto fetched = opened->repo->FetchReference(opened->ref.Reference);
  if (!fetched) return fail(errorf("fetch remote manifest: %w", fetched.error()));
  auto m = oci::UnmarshalManifest(fetched->second);
  if (!m) return fail(errorf("unmarshal: %w", m.error()));
  return *m;
}

}  // namespace

Result<oci::Manifest> FetchManifest(const std::string& reference, bool disableTLS) {
  return fetchManifest(reference, disableTLS, true);
}

Result<oci::Manifest> FetchImageManifest(const std::string& reference, bool disableTLS) {
  return fetchManifest(reference, disableTLS, false);
}

Status Push(const PushInput& in) {
  auto spec = LoadPolicyFile(in.PolicyFile);
  if (!spec) return fail(errorf("load policy file: %w", spec.error()));
  log::Infof("Pushing Korvatine policy:\n\t=> %s\n\n", url::RedactText(joined(in.References, "\n\t=> ")));
  std::string root = in.Root;
  if (root.empty()) {
    auto wd = fs::Getwd();
    if (!wd) log::Errorf("%s", wd.error().message());
    else root = *wd;
  }
  auto store = oci::FileStore::New(root, MemoryLimit);
  if (!store) return fail(errorf("create file store: %w", store.error()));
  std::string storeRoot = (*store)->Root();

  // A path given twice, or a directory whose files are listed too, would add
  // the same name twice: each file is one layer, under its first group.
  std::set<std::string> seen;
  std::vector<oci::Descriptor> layers;
  struct Group {
    const std::vector<std::string>& paths;
    const char* mediaType;
    const char* name;
  };
  for (const Group& g : {Group{in.Manifests, ManifestMediaType, "manifests"}, Group{in.Values, ValueMediaType, "values"},
                         Group{in.Secrets, SecretMediaType, "secrets"}, Group{in.Assets, AssetMediaType, "assets"}}) {
    for (const auto& p : g.paths) {
      std::string full = fs::IsAbs(p) ? p : fs::Join(storeRoot, p);
      if (fs::IsDir(full)) continue;
      if (!seen.insert(fs::Clean(p)).second) continue;
      auto d = (*store)->Add(p, g.mediaType, p);
      if (!d) return fail(errorf("add %s: %w", g.name, Error::wrapping(format("add file %s: %v", p, d.error().message()), {d.error()})));
      layers.push_back(*d);
    }
  }
  oci::PackOptions pack;
  pack.Annotations = Annotations(*spec, created());
  oci::Manifest manifest = oci::PackManifest(PolicyArtifactType, layers, pack);
  std::string manifestContent = oci::Marshal(manifest);
  oci::Descriptor packed = oci::DescriptorFor(oci::MediaTypeImageManifest, manifestContent);
  packed.ArtifactType = PolicyArtifactType;
  if (auto st = (*store)->Push(oci::EmptyJSONDescriptor(), oci::EmptyJSON); !st) return fail(errorf("pack manifest: %w", st.error()));
  if (auto st = (*store)->Push(packed, manifestContent); !st) return fail(errorf("pack manifest: %w", st.error()));

  const std::string& version = spec->Version;
  if (in.DisableTLS)
    log::Warningf("TLS is disabled: the registries are reached over plain HTTP, without transport security checks");
  std::vector<std::string> unparsed;
  for (const auto& r : in.References) {
    auto ref = oci::ParseNormalizedReference(r);
    if (!ref) {
      log::Errorf("parse reference: %s", ref.error().message());
      unparsed.push_back(r);
      continue;
    }
    if (auto st = (*store)->Tag(packed, version); !st) return fail(errorf("tag manifest: %w", st.error()));
    auto options = clientOptions(in.DisableTLS);
    if (!options) return fail(options.error());
    oci::Repository repo(*ref, *options);
    auto existing = repo.Resolve(version);
    if (existing) {
      if (!in.Overwrite) {
        log::Infof("tag %q already published for policy %s", version, r);
        continue;
      }
      log::Infof("overwriting, already published, tag %q for policy %s", version, r);
    } else if (!existing.error().is(oci::ErrNotFound)) {
      return fail(format("check if %s is already published: %s", r, existing.error().message()));
    } else {
      log::Infof("publishing policy %s", version);
    }
    if (auto st = oci::CopyGraph(**store, packed, manifestContent, repo, version); !st)
      return fail(errorf("upload artifact to %s: %w", ref->Reference, st.error()));
  }
  if (!unparsed.empty()) {
    std::vector<std::string> quoted;
    for (const auto& u : unparsed) quoted.push_back(format("%q", url::RedactText(u)));
    return fail(format("%d policy reference(s) could not be parsed: %s", unparsed.size(), joined(quoted, ", ")));
  }
  return {};
}

}  // namespace korvatine::core::registry
