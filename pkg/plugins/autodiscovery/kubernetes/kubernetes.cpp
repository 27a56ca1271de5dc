/*
 * Collects the container images of Kubernetes and Prow YAML files and passes each one, with its
 * key and document index, to the shared container image generator. The flavour given to New()
 * decides which record a document is decoded into and which lists are walked. Before a file is
 * parsed its text goes through a quick key test, which Reads() announces and getManifestData()
 * applies. Files that fail to read or parse are logged and skipped; a failed search or an unknown
 * flavour ends the run.
 */
#include "pkg/plugins/autodiscovery/kubernetes/kubernetes.hpp"

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::autodiscovery::kubernetes {

namespace log = ::korvatine::core::log;

namespace {

// Each array holds its wording in the same order: tag only, tag with digest, and digest of a fixed
// tag. {{ "{{" }} prints literal braces, so the source expression is left for the manifest's own
// run. The document index is switched on because one file may hold several documents with the same
// keys.
const containerimage::Templates& templates() {
  static const containerimage::Templates t(containerimage::Texts{
      .actionTitle = {
          R"(deps: bump container image "{{ .ImageName }}" to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }})",
          R"(deps: bump container image digest for "{{ .ImageName }}:{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")",
          R"(deps: bump container image digest for "{{ .ImageName }}:{{ .ImageTag }}")",
      },
      .targetName = {
          R"(deps: bump container image "{{ .ImageName }}" to {{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }})",
          R"(deps: bump container image digest for "{{ .ImageName }}:{{ "{{" }} source {{ .SourceIDRef }} {{ "}}" }}")",
          R"(deps: bump container image digest for "{{ .ImageName }}:{{ .ImageTag }}")",
      },
      .documentIndex = true,
  });
  return t;
}

}  // namespace

const record::Fields<containerSpec>& containerSpec::fields() {
  using record::field;
  using R = containerSpec;
  // The first argument is the member's own name, the yaml() one the key as it is spelled in the
  // file.
  static const record::Fields<R> f{field("Name", &R::Name).yaml("name"), field("Image", &R::Image).yaml("image")};
  return f;
}

const record::Fields<templateSpec>& templateSpec::fields() {
  using record::field;
  using R = templateSpec;
  static const record::Fields<R> f{field("InitContainers", &R::InitContainers).yaml("initContainers"),
                                   field("Containers", &R::Containers).yaml("containers")};
  return f;
}

// Also describes a Prow job: the name goes into the manifest's name, the spec holds the
// containers.
const record::Fields<podControllerSpec>& podControllerSpec::fields() {
  using record::field;
  using R = podControllerSpec;
  static const record::Fields<R> f{field("Spec", &R::Spec).yaml("spec"), field("Name", &R::Name).yaml("name")};
  return f;
}

const record::Fields<jobTemplateInner>& jobTemplateInner::fields() {
  using record::field;
  using R = jobTemplateInner;
  static const record::Fields<R> f{field("Template", &R::Template).yaml("template")};
  return f;
}

// One link of the chain spec.jobTemplate.spec.template.spec, under which a CronJob keeps its
// containers.
const record::Fields<jobTemplateSpec>& jobTemplateSpec::fields() {
  using record::field;
  using R = jobTemplateSpec;
  static const record::Fields<R> f{field("Spec", &R::Spec).yaml("spec")};
  return f;
}

// One record covers three layouts: containers directly in the spec, below template, and below
// jobTemplate. Keys that a document lacks leave their lists empty, so the caller can walk all of
// them without asking for the kind.
const record::Fields<podTemplateSpec>& podTemplateSpec::fields() {
  using record::field;
  using R = podTemplateSpec;
  static const record::Fields<R> f{field("InitContainers", &R::InitContainers).yaml("initContainers"),
                                   field("Containers", &R::Containers).yaml("containers"),
                                   field("Template", &R::Template).yaml("template"),
                                   field("JobTemplate", &R::JobTemplate).yaml("jobTemplate")};
  return f;
}

// The API version and kind are decoded, but discovery does not consult them: a document counts by
// where its containers stand.
const record::Fields<kubernetesFlavorManifestSpec>& kubernetesFlavorManifestSpec::fields() {
  using record::field;
  using R = kubernetesFlavorManifestSpec;
  static const record::Fields<R> f{field("ApiVersion", &R::ApiVersion).yaml("apiVersion"),
                                   field("Kind", &R::Kind).yaml("kind"), field("Spec", &R::Spec).yaml("spec")};
  return f;
}

// Presubmits and postsubmits map a repository to its jobs, whereas periodics is a plain list of
// jobs with no repository.
const record::Fields<prowFlavorManifestSpec>& prowFlavorManifestSpec::fields() {
  using record::field;
  using R = prowFlavorManifestSpec;
  static const record::Fields<R> f{field("Presubmits", &R::Presubmits).yaml("presubmits"),
                                   field("Postsubmits", &R::Postsubmits).yaml("postsubmits"),
                                   field("Periodics", &R::Periodics).yaml("periodics")};
  return f;
}

namespace {

// The keys a flavour's documents give containers under: a text whose block
// layout holds none of them gives nothing.
template <class R>
bool mayHoldKeys(std::string_view text);
template <>
bool mayHoldKeys<kubernetesFlavorManifestSpec>(std::string_view text) {
  // Asks for spec together with one of the keys under which this flavour reads containers.
  return core::pipeline::autodiscovery::fswalk::MayHoldKeys(text, {"spec"},
                                                            {"containers", "initContainers", "template", "jobTemplate"});
}
template <>
bool mayHoldKeys<prowFlavorManifestSpec>(std::string_view text) {
  // The spelling test comes first and spares the layout test for texts that contain none of the
  // three words.
  return common::MaySpell(text, {"presubmits", "postsubmits", "periodics"}) &&
         core::pipeline::autodiscovery::fswalk::MayHoldKeys(text, {"presubmits", "postsubmits", "periodics"}, {});
}

// Both flavours read containers only: a file that cannot name the key
// yields nothing, whatever else it holds (asked once of a text for both).
// What a parse or decode would say of a file that cannot hold the flavour's
// keys is only shown at debug level.
bool mayNameContainers(std::string_view text) {
  // A text MaySpell passes, MayHold passes too: one scan either way.
  return log::IsDebug() ? common::MayHold(text, {"containers"}) : common::MaySpell(text, {"containers"});
}

// Tells whether a text is worth parsing for flavour R. Passing promises nothing about its content;
// failing means that the file is treated as having no documents.
template <class R>
bool usable(std::string_view text) {
  // The answer is stored under the name "containers", which does not depend on R, so both flavours
  // must ask the same question here.
  if (!core::pipeline::autodiscovery::fswalk::CheckOnce(text, "containers", mayNameContainers)) return false;
  // At debug level the layout test is left out, so that a file without the flavour's keys is still
  // parsed and its errors get logged.
  return log::IsDebug() || mayHoldKeys<R>(text);
}

}  // namespace

// Maps a document's index in the file to its decoded record. The index has to come along because
// the target needs it to write to the right document. Read errors are returned as they are, parse
// errors with the path added.
template <class R>
Result<std::map<size_t, R>> getManifestData(const std::string& path, const std::string& label) {
  const std::string dir = fs::Dir(path);
  log::Debugf("%s file %q found in %q", label, fs::Base(dir), dir);
  auto content = core::pipeline::autodiscovery::fswalk::ReadUsed(path, usable<R>);
  if (!content) return fail(content.error());
  // No content means that usable() turned the text down, which is an empty result and not an
  // error.
  if (!*content) return std::map<size_t, R>{};
  auto docs = containerimage::DecodeDocuments<R>(path, **content);
  if (!docs) return fail(errorf("parsing yaml file %q: %w", path, docs.error()));
  return docs;
}

// The template is defined in this source file, so the two flavours are instantiated here for
// callers elsewhere to link against.
template Result<std::map<size_t, kubernetesFlavorManifestSpec>> getManifestData(const std::string&,
                                                                                 const std::string&);
template Result<std::map<size_t, prowFlavorManifestSpec>> getManifestData(const std::string&, const std::string&);

// The flavour is stored without a check; an unknown one shows up as an error only once discovery
// has a file to handle.
Result<std::unique_ptr<Kubernetes>> Kubernetes::New(const Value& options, const std::string& rootDir,
                                                    const std::string& scmID, const std::string& actionID,
                                                    const std::string& flavor) {
  auto spec = common::DecodeSpec<Spec>(options);
  if (!spec) return fail(spec.error());
  auto crawl = common::NewCrawl(spec->options(), rootDir, scmID, actionID,
                                {.digest = true, .filematch = DefaultKubernetesFiles, .warnNoRoot = true});
  if (!crawl) return fail(crawl.error());
  std::unique_ptr<Kubernetes> k(new Kubernetes());
  k->spec_ = std::move(*spec);
  k->crawl_ = std::move(*crawl);
  k->flavor_ = flavor;
  return k;
}

// Announces the same test that getManifestData() reads with, so the two must change together. A
// flavour other than Prow gets the Kubernetes test.
core::pipeline::autodiscovery::Readers Kubernetes::Reads() const {
  // Every text it uses is parsed.
  auto r = common::ReaderOf(crawl_, crawl_.filematch,
                            flavor_ == FlavorProw ? usable<prowFlavorManifestSpec> : usable<kubernetesFlavorManifestSpec>);
  r.parses = true;
  return {r};
}

Result<std::vector<std::string>> Kubernetes::DiscoverManifests() {
  log::Heading("Kubernetes");
  return discoverContainerManifests();
}

// Returns the manifests in the order of the files found. An empty crawl gives an empty list, not
// an error.
Result<std::vector<std::string>> Kubernetes::discoverContainerManifests() const {
  std::vector<std::string> manifests;
  if (crawl_.empty()) return manifests;
  auto files = common::FindFiles(crawl_.searchDir, crawl_.filematch, "Kubernetes file(s)");
  if (!files) return fail(files.error());
  // A loop of its own, so the log lists the files in full before the first one is parsed.
  for (const auto& file : *files) log::Debugf("    * %q", fs::Base(file));
  for (const auto& file : *files) {
    log::Debugf("parsing file %q", file);
    auto at = crawl_.Locate(file);
    // A file that cannot be located gives no manifests, but the remaining ones are still handled.
    if (!at) {
      log::Debugf("%s", at.error().message());
      continue;
    }
    std::vector<std::string> found;
    // An unknown flavour fails the whole call, and manifests collected up to then are not
    // returned.
    if (flavor_ == FlavorKubernetes) found = discoverKubernetesManifest(*at);
    else if (flavor_ == FlavorProw) found = discoverProwManifest(*at);
    else return fail(format("Kubernetes manifest %q not supported", flavor_));
    for (auto& m : found) manifests.push_back(std::move(m));
  }
  return manifests;
}

void Kubernetes::generateContainerManifest(const containerimage::Item& item, std::vector<std::string>& out) const {
  // Generate() can fail, decide that there is nothing to write, or give a text. Only the text is
  // added; a failure is logged and the caller goes on with the next container.
  auto m = containerimage::Generate({&crawl_, &spec_, &templates()}, item);
  if (!m) log::Debugf("%s", m.error().message());
  else if (*m) out.push_back(std::move(**m));
}

// A file that does not decode gives an empty list, so the caller cannot tell it from one without
// containers.
std::vector<std::string> Kubernetes::discoverKubernetesManifest(const common::FileAt& at) const {
  std::vector<std::string> out;
  auto docs = getManifestData<kubernetesFlavorManifestSpec>(at.path, "Kubernetes");
  if (!docs) {
    log::Debugf("%s", docs.error().message());
    return out;
  }
  for (const auto& [index, doc] : *docs) {
    const podTemplateSpec& spec = doc.Spec;
    // Pairs each list with the key that leads to it; the two must agree, or the target would write
    // to another place. The order here is also the order of the manifests within a document. The
    // pointers refer into the decoded documents, which outlive the loop.
    const std::pair<const std::vector<containerSpec>*, const char*> lists[] = {
        {&spec.Containers, "$.spec.containers[%d].image"},
        {&spec.InitContainers, "$.spec.initContainers[%d].image"},
        {&spec.Template.Spec.Containers, "$.spec.template.spec.containers[%d].image"},
        {&spec.Template.Spec.InitContainers, "$.spec.template.spec.initContainers[%d].image"},
        {&spec.JobTemplate.Spec.Template.Spec.Containers, "$.spec.jobTemplate.spec.template.spec.containers[%d].image"},
        {&spec.JobTemplate.Spec.Template.Spec.InitContainers,
         "$.spec.jobTemplate.spec.template.spec.initContainers[%d].image"},
    };
    for (const auto& [containers, keyFormat] : lists) {
      for (size_t i = 0; i < containers->size(); ++i) {
        const containerSpec& c = (*containers)[i];
        // The container's place fills the %d, counted from 0: the second one of a CronJob gives
        // $.spec.jobTemplate.spec.template.spec.containers[1].image. A container without a name is
        // identified by its full image reference.
        generateContainerManifest({.key = format(keyFormat, i),
                                   .id = c.Name.empty() ? c.Image : c.Name,
                                   .image = c.Image,
                                   .at = &at,
                                   .document = index},
                                  out);
      }
    }
  }
  return out;
}

// Walks the three job groups with one shared helper. A file that does not decode is logged and
// gives an empty list.
std::vector<std::string> Kubernetes::discoverProwManifest(const common::FileAt& at) const {
  std::vector<std::string> out;
  auto docs = getManifestData<prowFlavorManifestSpec>(at.path, "Prow");
  if (!docs) {
    log::Debugf("%s", docs.error().message());
    return out;
  }
  // Handles one list of jobs. An empty kind marks periodic jobs, which have no repository to name.
  auto jobs = [&](size_t index, const std::vector<podControllerSpec>& list, const std::string& prefix,
                  const std::string& repo, const char* kind) {
    for (size_t j = 0; j < list.size(); ++j) {
      // Only the main containers of a job are read here; its init containers are not visited.
      const auto& containers = list[j].Spec.Containers;
      for (size_t i = 0; i < containers.size(); ++i) {
        const containerSpec& c = containers[i];
        std::string id = c.Name;
        // A container without a name is identified by the name part of its image reference, so the
        // id stays the same when the tag changes.
        if (id.empty()) id = resources::dockerimage::ParseOCIReferenceInfo(c.Image).Name;
        // Tells apart manifests for the same image in different jobs, for example: for repo
        // "org/app" and presubmit test "unit".
        std::string suffix = *kind == '\0' ? format(" for periodic test %q", list[j].Name)
                                          : format(" for repo %q and %s test %q", repo, kind, list[j].Name);
        // j is the job and i the container within it: the second container of the first periodic
        // job gives $.periodics[0].spec.containers[1].image.
        generateContainerManifest({.key = prefix + format("[%d].spec.containers[%d].image", j, i),
                                   .id = id,
                                   .image = c.Image,
                                   .at = &at,
                                   .nameSuffix = suffix,
                                   .document = index},
                                  out);
      }
    }
  };
  // Each group runs over all documents before the next group starts, so every presubmit of the
  // file comes before its first postsubmit. The repository is quoted in the key because its name
  // may hold characters that would otherwise split it.
  for (const auto& [index, doc] : *docs)
    for (const auto& [repo, list] : doc.Presubmits) jobs(index, list, "$.presubmits" + containerimage::QuotedKey(repo), repo, "presubmit");
  for (const auto& [index, doc] : *docs)
    for (const auto& [repo, list] : doc.Postsubmits)
      jobs(index, list, "$.postsubmits" + containerimage::QuotedKey(repo), repo, "postsubmit");
  // The empty repository is not printed, as the empty kind selects the periodic wording.
  for (const auto& [index, doc] : *docs) jobs(index, doc.Periodics, "$.periodics", "", "");
  return out;
}

}  // namespace korvatine::plugins::autodiscovery::kubernetes
