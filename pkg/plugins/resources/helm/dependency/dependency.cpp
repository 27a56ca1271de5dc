/*
 * Brings a chart's charts/ directory and its lock file in line with the dependencies the chart
 * declares. Update turns each declaration into a Planned record, then passes over that list in
 * stages: find the source, fetch the repository indexes, resolve versions and load archives, write
 * and clean up charts/, write the lock. Each stage relies on fields the earlier ones filled, so
 * their order matters. An error before the writing stage leaves charts/ and the lock untouched,
 * though indexes may already be in the cache. Archives are held in memory until then.
 */
#include "pkg/plugins/resources/helm/dependency/dependency.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "lib/archive/archive.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/fs/walk.hpp"
#include "lib/hash/hash.hpp"
#include "lib/http/curl.hpp"
#include "lib/oci/credentials.hpp"
#include "lib/oci/manifest.hpp"
#include "lib/oci/registry.hpp"
#include "lib/record/record.hpp"
#include "lib/redact/redact.hpp"
#include "lib/semver/semver.hpp"
#include "lib/strings/strings.hpp"
#include "lib/timefmt/time.hpp"
#include "lib/url/url.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/helm/helm.hpp"
#include "pkg/plugins/utils/docker/docker.hpp"

namespace korvatine::plugins::resources::helm::dependency {

namespace kfs = ::korvatine::fs;

// ---------------------------------------------------------------- records

const record::Fields<Dependency>& Dependency::fields() {
  using D = Dependency;
  // Digest hashes the JSON form of these records. A change to a JSON name, to the field order or
  // to what is left out when empty can alter the digest of an unchanged chart, and Update would
  // then rewrite its lock.
  static const record::Fields<D> f{
      field("Name", &D::Name).json("name").omitEmptyYAML(),
      field("Version", &D::Version).json("version").omitEmpty(),
      field("Repository", &D::Repository).json("repository").omitEmptyYAML(),
      field("Condition", &D::Condition).json("condition").omitEmpty(),
      field("Tags", &D::Tags).json("tags").omitEmpty(),
      field("Enabled", &D::Enabled).json("enabled").omitEmpty(),
      field("ImportValues", &D::ImportValues).yaml("import-values").json("import-values").omitEmpty(),
      field("Alias", &D::Alias).json("alias").omitEmpty(),
  };
  return f;
}

const record::Fields<Lock>& Lock::fields() {
  static const record::Fields<Lock> f{
      field("Dependencies", &Lock::Dependencies).json("dependencies"),
      field("Digest", &Lock::Digest).json("digest"),
      field("Generated", &Lock::Generated).json("generated"),
  };
  return f;
}

const record::Fields<RepositoryEntry>& RepositoryEntry::fields() {
  using R = RepositoryEntry;
  static const record::Fields<R> f{
      field("Name", &R::Name), field("URL", &R::URL), field("Username", &R::Username), field("Password", &R::Password)};
  return f;
}

const record::Fields<RepositoryFile>& RepositoryFile::fields() {
  static const record::Fields<RepositoryFile> f{
      field("APIVersion", &RepositoryFile::APIVersion).yaml("apiVersion"),
      field("Repositories", &RepositoryFile::Repositories),
  };
  return f;
}

namespace {

// The parts of Chart.yaml (or requirements.yaml) this update reads.
struct ChartFile {
  std::string APIVersion;
  std::string Name;
  std::string Version;
  // Update takes only this list from requirements.yaml, and only Name and Version from the
  // Chart.yaml of a local dependency.
  std::vector<Dependency> Dependencies;

  static const record::Fields<ChartFile>& fields() {
    static const record::Fields<ChartFile> f{
        field("APIVersion", &ChartFile::APIVersion).yaml("apiVersion"),
        field("Name", &ChartFile::Name),
        field("Version", &ChartFile::Version),
        field("Dependencies", &ChartFile::Dependencies),
    };
    return f;
  }
};

constexpr record::DecodeOptions kDecode{.exactKeys = false, .scalarsToText = true};
constexpr const char* kChartContentMediaType = "application/vnd.cncf.helm.chart.content.v1.tar+gzip";

// An empty file reads as a default T, not as an error, so an empty repository file simply means no
// entries. A missing file is an error, which is why Update checks with Exists where a file is
// optional.
template <class T>
Result<T> readYaml(const std::string& path) {
  auto data = kfs::ReadFile(path);
  if (!data) return fail(data.error());
  auto docs = yaml::DecodeAllInto<T>(*data, kDecode);
  if (!docs) return fail(errorf("reading %q: %w", path, docs.error()));
  if (docs->empty()) return T{};
  return docs->front();
}

// Repository addresses are compared and used as map keys after this, so the same address with and
// without a final slash counts as one. It also keeps "/index.yaml" from following a double slash.
std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Kept stands for a dependency without a repository: its version is taken as declared, and its
// files in charts/ are neither written nor removed.
enum class Source { Kept, Local, OCI, HTTP };

// A dependency with where it comes from and, once resolved, what was found.
struct Planned {
  Dependency declared;
  Source source = Source::Kept;
  std::string location;  // HTTP: repository address; OCI: registry/path; Local: directory
  // Filled only from a repository entry of the configuration; left empty, requests go out without
  // credentials.
  std::string username, password;
  // First part of the index file's name in the repository cache.
  std::string cacheName;
  // The address recorded in the lock. For "@name" and "alias:name" it is the address behind the
  // name, so the lock does not depend on local names.
  std::string lockedRepository;
  // The version as the source spells it, since it is used again as a lookup key, as a tag and in
  // the file name.
  std::string version;
  // Set for HTTP only, after the index entry's address is resolved against the repository.
  std::string archiveURL;
  std::string archive;  // the bytes to put into charts/
};

// Decides whether repository credentials may go along with a download. The scheme counts too, so
// an archive on the same host but under plain http does not match an https repository. An address
// that cannot be parsed matches nothing.
bool sameHost(const std::string& a, const std::string& b) {
  auto ua = url::Parse(a);
  auto ub = url::Parse(b);
  return ua && ub && ua->scheme == ub->scheme && ua->host == ub->host;
}

Result<std::string> httpGet(const std::string& address, const std::string& username, const std::string& password) {
  http::Request req = http::NewRequest("GET", address);
  // Both parts have to be present; a user name without a password is not sent at all.
  if (!username.empty() && !password.empty())
    req.header.Set("Authorization", "Basic " + hash::Base64Encode(username + ":" + password));
  http::Client client(core::httpclient::DefaultTransport());
  auto resp = client.Do(req);
  if (!resp) return fail(resp.error());
  // An answer of 400 or above becomes an error, so an error page is never taken for an index or an
  // archive. The address is masked because it may itself hold credentials.
  if (resp->statusCode >= 400) {
    (void)resp->body->Close();
    return fail(format("something went wrong while contacting %q: %s", maskURL(address),
                       resp->status.empty() ? std::to_string(resp->statusCode) : resp->status));
  }
  return resp->ReadBody();
}

// The highest version of `versions` that satisfies `constraint`.
Result<std::string> highestSatisfying(const std::vector<std::string>& versions, const std::string& constraint) {
  // A dependency without a version accepts what "*" accepts.
  auto c = semver::Constraints::Parse(constraint.empty() ? "*" : constraint);
  if (!c) return fail(c.error());
  std::optional<semver::Version> best;
  std::string text;
  for (const auto& v : versions) {
    auto parsed = semver::Version::Parse(v);
    // Entries that are no semantic version are skipped, which matters for registry tags such as
    // "latest".
    if (!parsed || !c->Check(*parsed)) continue;
    // Versions are compared by number, not as text: from 1.2.0, 1.10.0 and 2.0.0 the constraint
    // "^1.0.0" picks 1.10.0. Of two equal versions the first listed stays.
    if (!best || parsed->GreaterThan(*best)) {
      best = *parsed;
      // The original spelling is kept beside the parsed version. Callers look up the index entry
      // or tag by this text, and "v1.2.0" would not be found as "1.2.0".
      text = v;
    }
  }
  if (!best) return fail(format("no version satisfies %q", constraint));
  return text;
}

// The chart directory `dir` as an archive of its files below "<name>/".
Result<std::string> packageDirectory(const std::string& dir, const std::string& name) {
  std::vector<archive::Entry> entries{{name + "/", "", 0755, true}};
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.push_back(it->path().string());
  }
  // The iterator reports through ec and the loop just ends on an error, so this check is what
  // keeps a half-read directory from being packed as a whole chart.
  if (ec) return fail(format("reading %q: %s", dir, ec.message()));
  // Directory order differs between systems; sorting gives the entries a fixed order and puts each
  // directory before its contents.
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    auto rel = kfs::Rel(dir, p);
    if (!rel) return fail(rel.error());
    struct stat st{};
    // lstat looks at a link itself and not at its goal, so links reach neither branch below.
    if (::lstat(p.c_str(), &st) != 0) return fail(kfs::PathError("lstat", p, errno));
    if (S_ISDIR(st.st_mode)) {
      entries.push_back({name + "/" + *rel + "/", "", static_cast<unsigned>(st.st_mode & 0777), true});
    } else if (S_ISREG(st.st_mode)) {
      auto content = kfs::ReadFile(p);
      if (!content) return fail(content.error());
      entries.push_back({name + "/" + *rel, std::move(*content), static_cast<unsigned>(st.st_mode & 0777), false});
    }
    // Links and special files stay out: an archive carries only the chart's own files.
  }
  std::string templ = (std::filesystem::temp_directory_path() / "korvatine-chart-XXXXXX").string();
  // mkdtemp replaces the six X in place, so `templ` is the real directory from here on.
  if (::mkdtemp(templ.data()) == nullptr) return fail(kfs::PathError("mkdtemp", templ, errno));
  const std::string file = templ + "/chart.tgz";
  Status st = archive::WriteTarGz(file, entries);
  // The bytes are read back before the directory is removed, and the removal happens whether or
  // not the writing worked. Its own outcome does not affect the result.
  Result<std::string> bytes = st ? kfs::ReadFile(file) : Result<std::string>(fail(st.error()));
  std::filesystem::remove_all(templ, ec);
  return bytes;
}

// True for "<name>-<version>.tgz".
bool isArchiveOf(const std::string& file, const std::string& name) {
  if (!file.starts_with(name + "-") || !file.ends_with(".tgz")) return false;
  // The 5 is the dash plus the four characters of ".tgz". For "web-7.0.1.tgz" and "web", 13 - 3 -
  // 5 leaves the five characters "7.0.1".
  std::string version = file.substr(name.size() + 1, file.size() - name.size() - 5);
  // Parsing the rest tells apart charts whose names share a beginning: "web-extra-1.0.0.tgz"
  // leaves "extra-1.0.0" for "web", which is no version, so it is not taken for an archive of
  // "web".
  return !version.empty() && semver::Version::Parse(version).has_value();
}

}  // namespace

// Each path comes from its own HELM_ variable, else from the XDG directory, else from HOME. With
// only HOME=/home/u set, RepositoryConfig is /home/u/.config/helm/repositories.yaml. An empty
// variable counts as unset. If nothing is set the path stays empty, and Update then does without
// that file or cache.
Settings Settings::FromEnv(const std::function<std::string(const std::string&)>& getenv) {
  auto get = [&](const std::string& k) -> std::string {
    // A given function replaces the process environment completely; there is no second look with
    // std::getenv.
    if (getenv) return getenv(k);
    const char* v = std::getenv(k.c_str());
    return v ? v : "";
  };
  const std::string home = get("HOME");
  std::string config = get("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::string cache = get("XDG_CACHE_HOME");
  if (cache.empty() && !home.empty()) cache = home + "/.cache";
  Settings s;
  s.RepositoryConfig = get("HELM_REPOSITORY_CONFIG");
  if (s.RepositoryConfig.empty() && !config.empty()) s.RepositoryConfig = config + "/helm/repositories.yaml";
  s.RepositoryCache = get("HELM_REPOSITORY_CACHE");
  if (s.RepositoryCache.empty() && !cache.empty()) s.RepositoryCache = cache + "/helm/repository";
  s.RegistryConfig = get("HELM_REGISTRY_CONFIG");
  if (s.RegistryConfig.empty() && !config.empty()) s.RegistryConfig = config + "/helm/registry/config.json";
  const std::string debug = get("HELM_DEBUG");
  // Only these spellings turn debugging on; "yes" or "on" leave it off.
  s.Debug = debug == "1" || debug == "t" || debug == "T" || debug == "true" || debug == "TRUE" || debug == "True";
  return s;
}

// Covers both lists, in their order. A newer version that fits an unchanged constraint changes the
// second list and so the digest, and reordering the declarations changes it too.
std::string Digest(const std::vector<Dependency>& declared, const std::vector<Dependency>& locked) {
  Value both = Value::array();
  both.push_back(record::toValue(declared, record::Format::JSON));
  both.push_back(record::toValue(locked, record::Format::JSON));
  auto text = record::marshalJSONValue(both);
  return "sha256:" + hash::Sha256Hex(text ? *text : "");
}

// Progress text is appended to `out` as the work goes on, so after a failure it still holds the
// steps up to that point.
Status Update(const std::string& chartDirectory, const Settings& settings, std::string& out) {
  auto chart = readYaml<ChartFile>(kfs::Join(chartDirectory, "Chart.yaml"));
  if (!chart) return fail(chart.error());
  std::vector<Dependency> declared = chart->Dependencies;
  std::string lockName = "Chart.lock";
  if (chart->APIVersion == "v1") {
    lockName = "requirements.lock";
    const std::string requirements = kfs::Join(chartDirectory, "requirements.yaml");
    // For apiVersion v1 the declarations come from requirements.yaml alone; those in Chart.yaml
    // are dropped. Without that file the list is empty and the update ends below.
    declared.clear();
    if (kfs::Exists(requirements)) {
      auto req = readYaml<ChartFile>(requirements);
      if (!req) return fail(req.error());
      declared = req->Dependencies;
    }
  }
  if (declared.empty()) {
    out += format("No dependencies found in %s\n", chartDirectory);
    // Returns before charts/ or the lock is looked at, so archives and a lock from earlier
    // dependencies stay.
    return {};
  }

  RepositoryFile repositories;
  if (!settings.RepositoryConfig.empty() && kfs::Exists(settings.RepositoryConfig)) {
    auto r = readYaml<RepositoryFile>(settings.RepositoryConfig);
    if (!r) return fail(errorf("loading repository config: %w", r.error()));
    repositories = std::move(*r);
  }
  // The pointer leads into `repositories`, which must not change while it is in use.
  auto byName = [&](const std::string& name) -> const RepositoryEntry* {
    for (const auto& e : repositories.Repositories)
      if (e.Name == name) return &e;
    return nullptr;
  };

  // Where each dependency comes from.
  std::vector<Planned> plan;
  for (const auto& d : declared) {
    Planned p;
    p.declared = d;
    const std::string& repo = d.Repository;
    if (repo.empty()) {
      p.source = Source::Kept;
    } else if (repo.starts_with("file://")) {
      p.source = Source::Local;
      std::string dir = repo.substr(7);
      p.location = kfs::IsAbs(dir) ? kfs::Clean(dir) : kfs::Join(chartDirectory, dir);
      p.lockedRepository = repo;
    } else if (repo.starts_with("oci://")) {
      p.source = Source::OCI;
      p.location = trimSlash(repo.substr(6));
      p.lockedRepository = repo;
    } else if (repo.starts_with("@") || repo.starts_with("alias:")) {
      std::string name = repo.starts_with("@") ? repo.substr(1) : repo.substr(6);
      const RepositoryEntry* e = byName(name);
      if (e == nullptr) return fail(format("no repository definition for %s", repo));
      p.source = Source::HTTP;
      p.location = trimSlash(e->URL);
      p.username = e->Username;
      p.password = e->Password;
      p.cacheName = e->Name;
      // The address as configured, with any final slash, while location is the trimmed form used
      // for requests.
      p.lockedRepository = e->URL;
    } else if (repo.starts_with("http://") || repo.starts_with("https://")) {
      p.source = Source::HTTP;
      p.location = trimSlash(repo);
      p.lockedRepository = repo;
      // A repository given by address still gets the credentials and cache name of a configured
      // entry with the same address. The first such entry wins.
      for (const auto& e : repositories.Repositories) {
        if (trimSlash(e.URL) != p.location) continue;
        p.username = e.Username;
        p.password = e.Password;
        p.cacheName = e.Name;
        break;
      }
      // Not configured: read as a temporary entry.
      if (p.cacheName.empty()) p.cacheName = "tmp-" + hash::Sha256Hex(p.location).substr(0, 16);
    } else {
      return fail(format("repository %q of dependency %q is not supported", redact::URL(repo), d.Name));
    }
    plan.push_back(std::move(p));
  }

  // The only way to httpGet in this function, so debug output and the warning about credentials in
  // clear text cover indexes and archives alike. The warning does not stop the request.
  auto fetch = [&](const std::string& address, const std::string& username, const std::string& password) {
    if (settings.Debug) out += format("fetching %s\n", maskURL(address));
    if (!username.empty() && !password.empty() && credentialsInClear(address))
      log::Warningf("the credentials for %s are sent over plain HTTP, without transport security", maskURL(address));
    return httpGet(address, username, password);
  };

  // Every repository index, fetched once, fresh.
  std::map<std::string, IndexFile> indexes;
  for (const auto& p : plan) {
    // Indexes are keyed by location, so two dependencies from one repository cause one request,
    // made with the credentials of the first.
    if (p.source != Source::HTTP || indexes.count(p.location)) continue;
    const std::string address = p.location + "/index.yaml";
    auto body = fetch(address, p.username, p.password);
    if (!body) return fail(errorf("looking up repository %s: %w", maskURL(p.location), body.error()));
    auto index = loadIndex(*body);
    if (!index) return fail(errorf("reading the index of %s: %w", maskURL(p.location), index.error()));
    indexes.emplace(p.location, std::move(*index));
    out += format("...Successfully got an update from the %q chart repository\n", maskURL(p.location));
    if (!settings.RepositoryCache.empty()) {
      const std::string cached = kfs::Join(settings.RepositoryCache, p.cacheName + "-index.yaml");
      Status st = kfs::MkdirAll(settings.RepositoryCache, 0755);
      if (st) st = kfs::WriteFile(cached, *body, 0644);
      // The cache is a by-product: if it cannot be written, the output says so and the update goes
      // on with the index in memory.
      if (!st) out += format("the index of %s is not cached: %s\n", maskURL(p.location), st.error().message());
    }
  }

  // Each constraint resolved, each archive fetched; nothing written yet.
  std::shared_ptr<oci::CredentialStore> registryCredentials;
  for (auto& p : plan) {
    const Dependency& d = p.declared;
    switch (p.source) {
      case Source::Kept:
        p.version = d.Version;
        break;
      case Source::HTTP: {
        // at() finds its key because the loop above has stored an index for each HTTP location or
        // has returned.
        const IndexFile& index = indexes.at(p.location);
        auto it = index.Entries.find(d.Name);
        if (it == index.Entries.end())
          return fail(format("chart %q not found in repository %s", d.Name, maskURL(p.location)));
        std::vector<std::string> versions;
        for (const auto& v : it->second) versions.push_back(v.Version);
        auto v = highestSatisfying(versions, d.Version);
        if (!v)
          return fail(errorf("can't get a valid version for dependency %q from %s: %w", d.Name, maskURL(p.location),
                             v.error()));
        p.version = *v;
        const ChartVersion* entry = nullptr;
        for (const auto& e : it->second)
          if (e.Version == *v) entry = &e;
        if (entry == nullptr || entry->URLs.empty())
          return fail(format("chart %q version %q has no download address in %s", d.Name, *v, maskURL(p.location)));
        // The final slash makes a relative address resolve below the repository. With path
        // "/charts/stable", "web-1.0.0.tgz" becomes "/charts/stable/web-1.0.0.tgz"; without the
        // slash "stable" would be replaced.
        auto base = url::Parse(p.location + "/");
        if (!base) return fail(base.error());
        auto resolved = base->Parse(entry->URLs.front());
        if (!resolved) return fail(resolved.error());
        p.archiveURL = resolved->String();
        out += format("Downloading %s from repo %s\n", d.Name, maskURL(p.location));
        // Credentials go to the repository's own host only.
        bool own = sameHost(p.archiveURL, p.location);
        auto bytes = fetch(p.archiveURL, own ? p.username : "", own ? p.password : "");
        if (!bytes) return fail(errorf("downloading %s %s: %w", d.Name, *v, bytes.error()));
        p.archive = std::move(*bytes);
        break;
      }
      case Source::Local: {
        auto local = readYaml<ChartFile>(kfs::Join(p.location, "Chart.yaml"));
        if (!local) return fail(errorf("dependency %q: %w", d.Name, local.error()));
        // A local chart offers just one version; passing it as a list of one checks it against the
        // declared constraint like the others.
        auto v = highestSatisfying({local->Version}, d.Version);
        if (!v)
          return fail(errorf("can't get a valid version for dependency %q from %s: %w", d.Name, p.declared.Repository,
                             v.error()));
        p.version = *v;
        out += format("Archiving %s from repo %s\n", d.Name, p.declared.Repository);
        // Inside the archive the directory carries the chart's own name, while the file in charts/
        // is named after the declaration.
        auto bytes = packageDirectory(p.location, local->Name.empty() ? d.Name : local->Name);
        if (!bytes) return fail(errorf("packaging %s: %w", d.Name, bytes.error()));
        p.archive = std::move(*bytes);
        break;
      }
      case Source::OCI: {
        // Built at the first OCI dependency and shared by the later ones, so charts without any
        // never read registry credentials.
        if (!registryCredentials) {
          oci::DockerConfigOptions o;
          if (!settings.RegistryConfig.empty() && kfs::Exists(settings.RegistryConfig)) o.ConfigPath = settings.RegistryConfig;
          auto store = oci::DockerStore::New(o);
          if (!store) return fail(store.error());
          registryCredentials = *store;
        }
        auto ref = oci::ParseReference(p.location + "/" + d.Name);
        if (!ref) return fail(errorf("invalid OCI chart %s/%s: %w", p.location, d.Name, ref.error()));
        utils::docker::RegistryAccess access{registryCredentials, std::make_shared<http::Client>(http::NewCurlTransport())};
        oci::Repository repo(*ref, access.Options(*ref));
        // The registry's tags serve as the list of versions.
        auto tags = repo.Tags();
        if (!tags) return fail(errorf("listing the versions of %s: %w", ref->Name(), tags.error()));
        auto v = highestSatisfying(*tags, d.Version);
        if (!v) return fail(errorf("can't get a valid version for dependency %q from %s: %w", d.Name, ref->Name(), v.error()));
        p.version = *v;
        out += format("Pulling %s:%s\n", ref->Name(), *v);
        auto manifest = repo.FetchReference(*v);
        if (!manifest) return fail(errorf("pulling %s:%s: %w", ref->Name(), *v, manifest.error()));
        auto m = oci::UnmarshalManifest(manifest->second);
        if (!m) return fail(errorf("pulling %s:%s: %w", ref->Name(), *v, m.error()));
        const oci::Descriptor* layer = nullptr;
        // An artifact may hold other layers, so the chart is picked by media type and not by
        // position.
        for (const auto& l : m->Layers)
          if (l.MediaType == kChartContentMediaType) layer = &l;
        if (layer == nullptr) return fail(format("pulling %s:%s: the artifact holds no chart", ref->Name(), *v));
        auto bytes = repo.Fetch(*layer);
        if (!bytes) return fail(errorf("pulling %s:%s: %w", ref->Name(), *v, bytes.error()));
        p.archive = std::move(*bytes);
        break;
      }
    }
  }

  // Everything is at hand: charts/ and the lock change now.
  const std::string charts = kfs::Join(chartDirectory, "charts");
  int saved = 0;
  // Kept dependencies are not counted; when all are kept, charts/ is not created.
  for (const auto& p : plan) saved += p.source == Source::Kept ? 0 : 1;
  out += format("Saving %d charts\n", saved);
  if (saved > 0) {
    if (auto st = kfs::MkdirAll(charts, 0755); !st) return fail(st.error());
  }
  std::set<std::string> written;
  for (const auto& p : plan) {
    if (p.source == Source::Kept) continue;
    const std::string file = p.declared.Name + "-" + p.version + ".tgz";
    const std::string path = kfs::Join(charts, file);
    // Noted before the comparison below, so that an archive left as it is still counts as current
    // and is not deleted further down.
    written.insert(file);
    // An archive that holds these bytes already is left as it is.
    if (auto present = kfs::ReadFile(path); present && *present == p.archive) continue;
    if (auto st = kfs::WriteFile(path, p.archive, 0644); !st) return fail(st.error());
  }
  // An older archive of the same dependency goes; those of others stay.
  std::vector<std::string> present;
  if (DIR* d = ::opendir(charts.c_str())) {
    while (dirent* e = ::readdir(d)) present.emplace_back(e->d_name);
    ::closedir(d);
  }
  // Gives the removals a fixed order.
  std::sort(present.begin(), present.end());
  bool announced = false;
  for (const auto& file : present) {
    if (written.count(file)) continue;
    for (const auto& p : plan) {
      // Files that are no archive of a planned dependency are passed over, which also covers "."
      // and "..". With web 1.2.0 just saved, web-1.1.0.tgz goes, while an archive of a chart no
      // longer declared stays.
      if (p.source == Source::Kept || !isArchiveOf(file, p.declared.Name)) continue;
      if (!announced) out += "Deleting outdated charts\n";
      announced = true;
      if (::unlink(kfs::Join(charts, file).c_str()) != 0) return fail(kfs::PathError("remove", file, errno));
      // The file is gone now; a second dependency of the same name would try to remove it again
      // and fail.
      break;
    }
  }

  Lock lock;
  // For a kept dependency this records the declared version text and an empty repository.
  for (const auto& p : plan) lock.Dependencies.push_back(Dependency{p.declared.Name, p.version, p.lockedRepository});
  // Needs the full list, so it comes after the loop. The time set next is not part of the digest;
  // otherwise no two runs would ever match.
  lock.Digest = Digest(declared, lock.Dependencies);
  lock.Generated = timefmt::Now().Format(timefmt::RFC3339Nano);
  // The same dependencies locked again keep their lock as it is, so that a
  // run that changes nothing rewrites nothing.
  const std::string lockPath = kfs::Join(chartDirectory, lockName);
  if (kfs::Exists(lockPath)) {
    // A lock that cannot be read is treated like a differing one and is written anew.
    if (auto previous = readYaml<Lock>(lockPath); previous && previous->Digest == lock.Digest) {
      out += format("%s is up to date\n", lockName);
      return {};
    }
  }
  const std::string text =
      yaml::Marshal(record::toValue(lock, record::Format::YAML), yaml::MarshalOptions{2, json::KeyOrder::Sorted});
  if (auto st = kfs::WriteFile(lockPath, text, 0644); !st) return fail(st.error());
  return {};
}

}  // namespace korvatine::plugins::resources::helm::dependency
