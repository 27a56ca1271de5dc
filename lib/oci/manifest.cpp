#include "lib/oci/manifest.hpp"

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/json/json.hpp"

namespace korvatine::oci {

namespace {

std::string hexOf(std::string_view digest, std::string_view content) {
  if (digest.starts_with("sha256:")) return hash::Sha256Hex(content);
  return {};
}

Result<std::string> text(const Value& v, const char* key, bool required = false) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) {
    if (required) return fail(format("missing %q", key));
    return std::string();
  }
  if (!it->is_string()) return fail(format("%q is not a string", key));
  return it->get<std::string>();
}

Result<std::map<std::string, std::string>> stringMap(const Value& v, const char* key) {
  std::map<std::string, std::string> out;
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return out;
  if (!it->is_object()) return fail(format("%q is not an object", key));
  for (auto& [k, val] : it->items()) {
    if (!val.is_string()) return fail(format("%q of %q is not a string", k, key));
    out[k] = val.get<std::string>();
  }
  return out;
}

Result<std::vector<Descriptor>> descriptors(const Value& v, const char* key) {
  std::vector<Descriptor> out;
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return out;
  if (!it->is_array()) return fail(format("%q is not a list", key));
  for (const auto& e : *it) {
    auto d = DescriptorFromValue(e);
    if (!d) return fail(format("%s: %s", key, d.error().message()));
    out.push_back(std::move(*d));
  }
  return out;
}

Value annotationsValue(const std::map<std::string, std::string>& a) {
  Value out = Value::object();
  for (const auto& [k, v] : a) out[k] = v;
  return out;
}

std::string compact(const Value& v) {
  auto s = json::Marshal(v, json::KeyOrder::Stored);
  return s ? *s : std::string();
}

Result<Value> parseObject(std::string_view content) {
  auto v = json::Parse(content);
  if (!v) return fail(v.error());
  if (!v->is_object()) return fail("not a JSON object");
  return v;
}

}  // namespace

bool IsManifestMediaType(std::string_view m) {
  return m == MediaTypeImageManifest || m == MediaTypeImageIndex || m == MediaTypeDockerManifest ||
         m == MediaTypeDockerManifestList;
}

std::string Digest(std::string_view content) { return "sha256:" + hash::Sha256Hex(content); }

bool MatchesDigest(std::string_view content, std::string_view digest) {
  std::string hex = hexOf(digest, content);
  return !hex.empty() && digest.substr(digest.find(':') + 1) == hex;
}

std::string Descriptor::Title() const {
  auto it = Annotations.find(AnnotationTitle);
  return it == Annotations.end() ? "" : it->second;
}

Descriptor DescriptorFor(std::string mediaType, std::string_view content) {
  Descriptor d;
  d.MediaType = std::move(mediaType);
  d.Digest = Digest(content);
  d.Size = static_cast<std::int64_t>(content.size());
  return d;
}

Descriptor EmptyJSONDescriptor() { return DescriptorFor(MediaTypeEmptyJSON, EmptyJSON); }

Value ToValue(const Descriptor& d) {
  Value v = Value::object();
  v["mediaType"] = d.MediaType;
  v["digest"] = d.Digest;
  v["size"] = d.Size;
  if (!d.URLs.empty()) v["urls"] = d.URLs;
  if (!d.Annotations.empty()) v["annotations"] = annotationsValue(d.Annotations);
  if (!d.Data.empty()) v["data"] = hash::Base64Encode(d.Data);
  if (d.Platform) {
    Value p = Value::object();
    p["architecture"] = d.Platform->Architecture;
    p["os"] = d.Platform->OS;
    if (!d.Platform->OSVersion.empty()) p["os.version"] = d.Platform->OSVersion;
    if (!d.Platform->OSFeatures.empty()) p["os.features"] = d.Platform->OSFeatures;
    if (!d.Platform->Variant.empty()) p["variant"] = d.Platform->Variant;
    v["platform"] = p;
  }
  if (!d.ArtifactType.empty()) v["artifactType"] = d.ArtifactType;
  return v;
}

Result<Descriptor> DescriptorFromValue(const Value& v) {
  if (!v.is_object()) return fail("descriptor is not an object");
  Descriptor d;
  auto mt = text(v, "mediaType");
  if (!mt) return fail(mt.error());
  d.MediaType = *mt;
  auto dg = text(v, "digest", true);
  if (!dg) return fail(dg.error());
  d.Digest = *dg;
  if (auto it = v.find("size"); it != v.end()) {
    if (!it->is_number_integer()) return fail("\"size\" is not an integer");
    d.Size = it->get<std::int64_t>();
    if (d.Size < 0) return fail("\"size\" is negative");
  }
  if (auto it = v.find("urls"); it != v.end() && it->is_array())
    for (const auto& u : *it)
      if (u.is_string()) d.URLs.push_back(u.get<std::string>());
  auto ann = stringMap(v, "annotations");
  if (!ann) return fail(ann.error());
  d.Annotations = std::move(*ann);
  if (auto data = text(v, "data"); data && !data->empty()) {
    auto raw = hash::Base64Decode(*data);
    if (!raw) return fail("\"data\" is not base64");
    d.Data = *raw;
  }
  if (auto it = v.find("platform"); it != v.end() && it->is_object()) {
    oci::Platform p;
    p.Architecture = text(*it, "architecture").value_or("");
    p.OS = text(*it, "os").value_or("");
    p.OSVersion = text(*it, "os.version").value_or("");
    p.Variant = text(*it, "variant").value_or("");
    if (auto f = it->find("os.features"); f != it->end() && f->is_array())
      for (const auto& e : *f)
        if (e.is_string()) p.OSFeatures.push_back(e.get<std::string>());
    d.Platform = p;
  }
  auto at = text(v, "artifactType");
  if (!at) return fail(at.error());
  d.ArtifactType = *at;
  return d;
}

std::string Marshal(const Manifest& m) {
  Value v = Value::object();
  v["schemaVersion"] = m.SchemaVersion;
  if (!m.MediaType.empty()) v["mediaType"] = m.MediaType;
  if (!m.ArtifactType.empty()) v["artifactType"] = m.ArtifactType;
  v["config"] = ToValue(m.Config);
  Value layers = Value::array();
  for (const auto& l : m.Layers) layers.push_back(ToValue(l));
  v["layers"] = layers;
  if (m.Subject) v["subject"] = ToValue(*m.Subject);
  if (!m.Annotations.empty()) v["annotations"] = annotationsValue(m.Annotations);
  return compact(v);
}

std::string Marshal(const Index& i) {
  Value v = Value::object();
  v["schemaVersion"] = i.SchemaVersion;
  if (!i.MediaType.empty()) v["mediaType"] = i.MediaType;
  if (!i.ArtifactType.empty()) v["artifactType"] = i.ArtifactType;
  Value ms = Value::array();
  for (const auto& d : i.Manifests) ms.push_back(ToValue(d));
  v["manifests"] = ms;
  if (i.Subject) v["subject"] = ToValue(*i.Subject);
  if (!i.Annotations.empty()) v["annotations"] = annotationsValue(i.Annotations);
  return compact(v);
}

Result<Manifest> UnmarshalManifest(std::string_view content) {
  auto v = parseObject(content);
  if (!v) return fail(errorf("unmarshal manifest: %w", v.error()));
  Manifest m;
  auto wrap = [](const Error& e) { return fail(format("unmarshal manifest: %s", e.message())); };
  if (auto it = v->find("schemaVersion"); it != v->end() && it->is_number_integer()) m.SchemaVersion = it->get<int>();
  auto mt = text(*v, "mediaType");
  if (!mt) return wrap(mt.error());
  m.MediaType = *mt;
  auto at = text(*v, "artifactType");
  if (!at) return wrap(at.error());
  m.ArtifactType = *at;
  if (auto it = v->find("config"); it != v->end() && !it->is_null()) {
    auto c = DescriptorFromValue(*it);
    if (!c) return wrap(c.error());
    m.Config = *c;
  }
  auto layers = descriptors(*v, "layers");
  if (!layers) return wrap(layers.error());
  m.Layers = std::move(*layers);
  if (auto it = v->find("subject"); it != v->end() && !it->is_null()) {
    auto s = DescriptorFromValue(*it);
    if (!s) return wrap(s.error());
    m.Subject = *s;
  }
  auto ann = stringMap(*v, "annotations");
  if (!ann) return wrap(ann.error());
  m.Annotations = std::move(*ann);
  return m;
}

Result<Index> UnmarshalIndex(std::string_view content) {
  auto v = parseObject(content);
  if (!v) return fail(errorf("unmarshal index: %w", v.error()));
  auto wrap = [](const Error& e) { return fail(format("unmarshal index: %s", e.message())); };
  Index i;
  if (auto it = v->find("schemaVersion"); it != v->end() && it->is_number_integer()) i.SchemaVersion = it->get<int>();
  auto mt = text(*v, "mediaType");
  if (!mt) return wrap(mt.error());
  i.MediaType = *mt;
  auto at = text(*v, "artifactType");
  if (!at) return wrap(at.error());
  i.ArtifactType = *at;
  auto ms = descriptors(*v, "manifests");
  if (!ms) return wrap(ms.error());
  i.Manifests = std::move(*ms);
  if (auto it = v->find("subject"); it != v->end() && !it->is_null()) {
    auto s = DescriptorFromValue(*it);
    if (!s) return wrap(s.error());
    i.Subject = *s;
  }
  auto ann = stringMap(*v, "annotations");
  if (!ann) return wrap(ann.error());
  i.Annotations = std::move(*ann);
  return i;
}

Result<ImageConfig> UnmarshalImageConfig(std::string_view content) {
  auto v = parseObject(content);
  if (!v) return fail(errorf("unmarshal image config: %w", v.error()));
  auto wrap = [](const Error& e) { return fail(format("unmarshal image config: %s", e.message())); };
  ImageConfig c;
  for (auto [key, field] : {std::pair{"architecture", &c.Architecture}, std::pair{"os", &c.OS},
                            std::pair{"os.version", &c.OSVersion}, std::pair{"variant", &c.Variant},
                            std::pair{"created", &c.Created}}) {
    auto t = text(*v, key);
    if (!t) return wrap(t.error());
    *field = *t;
  }
  if (auto it = v->find("os.features"); it != v->end() && !it->is_null()) {
    if (!it->is_array()) return wrap(Error("\"os.features\" is not a list"));
    for (const auto& f : *it) {
      if (!f.is_string()) return wrap(Error("\"os.features\" holds a value that is not a string"));
      c.OSFeatures.push_back(f.get<std::string>());
    }
  }
  return c;
}

Manifest PackManifest(const std::string& artifactType, std::vector<Descriptor> layers, PackOptions options) {
  Manifest m;
  m.MediaType = MediaTypeImageManifest;
  m.ArtifactType = artifactType;
  m.Config = options.Config ? *options.Config : EmptyJSONDescriptor();
  if (!options.Config) m.Config.Data.clear();
  m.Layers = std::move(layers);
  m.Annotations = std::move(options.Annotations);
  return m;
}

const std::vector<std::string>& AllManifestMediaTypes() {
  static const std::vector<std::string> all{MediaTypeImageManifest,         MediaTypeImageIndex,
                                            MediaTypeDockerManifest,        MediaTypeDockerManifestList,
                                            MediaTypeDockerManifestSchema1, MediaTypeDockerManifestSchema1Signed};
  return all;
}

bool IsSchema1MediaType(std::string_view mediaType) {
  return mediaType == MediaTypeDockerManifestSchema1 || mediaType == MediaTypeDockerManifestSchema1Signed;
}

bool IsIndexMediaType(std::string_view mediaType) {
  return mediaType == MediaTypeImageIndex || mediaType == MediaTypeDockerManifestList;
}

std::string PlatformString(const Platform& p) {
  std::string s = p.OS + "/" + p.Architecture;
  if (!p.Variant.empty()) s += "/" + p.Variant;
  return s;
}

Result<Descriptor> SelectPlatform(const Index& index, const Platform& want) {
  for (const Descriptor& d : index.Manifests) {
    Platform p = d.Platform ? *d.Platform : Platform{.Architecture = "amd64", .OS = "linux"};
    if (p.OS != want.OS || p.Architecture != want.Architecture) continue;
    if (!want.Variant.empty() && p.Variant != want.Variant) continue;
    return d;
  }
  return fail(format("no child with platform %s in index", PlatformString(want)));
}

}  // namespace korvatine::oci
