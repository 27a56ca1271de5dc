/*
 * Looks up the credential for a registry host in the container client's configuration.
 * DockerStore::New reads the file once into maps keyed by normalised host. Get then tries the
 * host's own helper, the default helper, the inline entries and, for a configuration with none of
 * these, a helper found on PATH. Helper programs run anew for each lookup. An empty Credential
 * means nothing was found, while an error ends the lookup.
 */
#include "lib/oci/credentials.hpp"

#include <unistd.h>

#include <cstdlib>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "lib/json/json.hpp"

extern char** environ;

namespace korvatine::oci {

namespace {

std::vector<std::string> processEnv() {
  std::vector<std::string> out;
  // The array ends with a null pointer and environ itself can be null, hence the two tests.
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

std::string envOf(const DockerConfigOptions& o, const std::string& name) {
  // A supplied Getenv replaces the process environment completely; a name it does not know is not
  // looked up there.
  if (o.Getenv) return o.Getenv(name);
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

bool onPath(const std::string& program, const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Empty entries are skipped, so "/a::/b" does not bring in the current directory.
    if (!dir.empty() && ::access(fs::Join(dir, program).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// A missing key and a value that is not a string both read as "".
std::string stringAt(const Value& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string NormalizeRegistryKey(const std::string& key) {
  std::string k = key;
  if (auto p = k.find("://"); p != std::string::npos) k = k.substr(p + 3);
  if (auto p = k.find('/'); p != std::string::npos) k = k.substr(0, p);
  if (k == "index.docker.io" || k == "registry-1.docker.io") k = "docker.io";
  return k;
}

HelperStore::HelperStore(std::string program, std::shared_ptr<process::Runner> runner, std::vector<std::string> env)
    : program_(std::move(program)), runner_(std::move(runner)), env_(std::move(env)) {}

Result<Credential> HelperStore::Get(const std::string& registry) {
  process::Command cmd;
  cmd.argv = {program_, "get"};
  cmd.env = env_;
  // The public registry is filed under its old address by container clients.
  cmd.input = NormalizeRegistryKey(registry) == "docker.io" ? "https://index.docker.io/v1/" : registry;
  cmd.newSession = true;
  auto out = runner_->Run(cmd);
  if (!out) return fail(format("running credential helper %s: %s", program_, out.error().message()));
  if (out->exitCode != 0) {
    std::string said = out->out + out->err;
    // The phrase is looked for in both output streams, and only after a non-zero exit.
    if (said.find("credentials not found") != std::string::npos) return Credential{};
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return fail(format("credential helper %s failed: %s", program_, said));
  }
  auto v = json::Parse(out->out);
  if (!v || !v->is_object()) return fail(format("credential helper %s: unreadable answer", program_));
  Credential c;
  std::string user = stringAt(*v, "Username"), secret = stringAt(*v, "Secret");
  // This user name marks the secret as an identity token, so Username and Password stay empty.
  if (user == "<token>") c.RefreshToken = secret;
  else {
    c.Username = user;
    c.Password = secret;
  }
  return c;
}

Result<std::shared_ptr<DockerStore>> DockerStore::New(DockerConfigOptions options) {
  // The constructor is private, which rules out make_shared.
  std::shared_ptr<DockerStore> s(new DockerStore());
  if (!options.Runner) options.Runner = process::Default();
  // The environment is copied now, so later changes to it do not reach the helpers.
  if (options.HelperEnv.empty()) options.HelperEnv = processEnv();
  std::string path = options.ConfigPath;
  if (path.empty()) {
    std::string dir = envOf(options, "DOCKER_CONFIG");
    if (dir.empty()) {
      std::string home = envOf(options, "HOME");
      if (!home.empty()) dir = fs::Join(home, ".docker");
    }
    if (!dir.empty()) path = fs::Join(dir, "config.json");
  }
  // Stored before the early returns below, because a store without a file still needs the runner
  // and environment to try a detected helper.
  s->options_ = options;
  if (path.empty() || !fs::Exists(path)) return s;
  auto content = fs::ReadFile(path);
  if (!content) return fail(errorf("reading %s: %w", path, content.error()));
  s->path_ = path;
  // A file of nothing but white space counts as an empty configuration, not as broken JSON.
  if (content->find_first_not_of(" \t\r\n") == std::string::npos) return s;
  auto v = json::Parse(*content);
  if (!v) return fail(format("decoding %s: %s", path, v.error().message()));
  if (!v->is_object()) return fail(format("decoding %s: not a JSON object", path));
  if (auto it = v->find("auths"); it != v->end() && it->is_object()) {
    for (auto& [key, entry] : it->items()) {
      if (!entry.is_object()) continue;
      Credential c;
      c.Username = stringAt(entry, "username");
      c.Password = stringAt(entry, "password");
      // When present, "auth" replaces the separate username and password fields.
      if (std::string auth = stringAt(entry, "auth"); !auth.empty()) {
        auto raw = hash::Base64Decode(auth);
        if (!raw) return fail(format("decoding %s: the auth of %q is not base64", path, key));
        // The first colon splits, so a password may hold colons: "user:pa:ss" gives "user" and
        // "pa:ss".
        auto colon = raw->find(':');
        if (colon == std::string::npos) return fail(format("decoding %s: the auth of %q is not user:password", path, key));
        c.Username = raw->substr(0, colon);
        c.Password = raw->substr(colon + 1);
      }
      c.RefreshToken = stringAt(entry, "identitytoken");
      c.AccessToken = stringAt(entry, "registrytoken");
      // An exact key wins over a normalised one written as an address.
      std::string k = NormalizeRegistryKey(key);
      if (!s->auths_.count(k) || key == k) s->auths_[k] = c;
    }
  }
  if (auto it = v->find("credHelpers"); it != v->end() && it->is_object())
    for (auto& [key, name] : it->items())
      if (name.is_string()) s->credHelpers_[NormalizeRegistryKey(key)] = name.get<std::string>();
  s->credsStore_ = stringAt(*v, "credsStore");
  return s;
}

std::shared_ptr<CredentialStore> DockerStore::helper(const std::string& name) {
  return std::make_shared<HelperStore>("docker-credential-" + name, options_.Runner, options_.HelperEnv);
}

Result<Credential> DockerStore::Get(const std::string& registry) {
  std::string key = NormalizeRegistryKey(registry);
  // A helper named for this host has the last word: even its empty answer is returned, without a
  // look at credsStore or auths. The helper gets the registry as the caller wrote it, not the key.
  if (auto it = credHelpers_.find(key); it != credHelpers_.end() && !it->second.empty())
    return helper(it->second)->Get(registry);
  if (!credsStore_.empty()) {
    auto c = helper(credsStore_)->Get(registry);
    if (!c) return c;
    // Unlike a per-host helper, the default one may come back empty and leave the answer to the
    // inline entries.
    if (!c->empty()) return c;
  }
  if (auto it = auths_.find(key); it != auths_.end()) return it->second;
  // Detection also applies to a file that holds only other settings, since all that counts is that
  // these three are empty.
  if (options_.DetectDefaultStore && credsStore_.empty() && auths_.empty() && credHelpers_.empty()) {
    std::string path = envOf(options_, "PATH");
    if (onPath("docker-credential-secretservice", path)) return helper("secretservice")->Get(registry);
    // This helper depends on the pass program, so both must be found.
    if (onPath("docker-credential-pass", path) && onPath("pass", path)) return helper("pass")->Get(registry);
  }
  return Credential{};
}

Result<Credential> ChainStore::Get(const std::string& registry) {
  for (auto& s : stores_) {
    auto c = s->Get(registry);
    if (!c) return fail(c.error());
    if (!c->empty()) return c;
  }
  return Credential{};
}

Result<Credential> LazyDockerStore::Get(const std::string& registry) {
  // A failed read leaves store_ null, so the next call tries the file again; after a success the
  // file is not read again.
  if (!store_) {
    auto s = DockerStore::New(options_);
    if (!s) return fail(s.error());
    store_ = *s;
  }
  return store_->Get(registry);
}

}  // namespace korvatine::oci
