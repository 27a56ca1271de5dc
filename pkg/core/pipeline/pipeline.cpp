/*
 * Builds a pipeline from its document and keeps it in step when the document is rendered again.
 * Init makes the SCMs first, then the actions, sources, conditions and targets that look them up,
 * and shares each resource's result record with the report. Update renders the document from
 * TemplateData, renews the SCMs and, unless nothing changed, copies the new configurations into
 * the resources. Whenever resources are set anew, the Mermaid graph in the report is written
 * again, from a graph cached by its input. Init has to succeed before Update is of use.
 */
#include "pkg/core/pipeline/pipeline.hpp"

#include <cctype>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"
#include "lib/redact/redact.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline {

namespace {

// The name wins over the title; if both are empty, so is the pipeline's name.
std::string documentName(const config::Spec& spec) { return !spec.Name.empty() ? spec.Name : spec.Title; }

// The casts to unsigned char are needed: tolower is undefined for negative values other than EOF,
// which bytes above 127 become where char is signed.
bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The result record's SCM facts from the handler, user information masked.
void fillScmFacts(result::SCM& facts, scm::ScmHandler& handler) {
  facts.URL = redact::URL(handler.GetURL());
  facts.Branch = handler.GetBranches();
}

// The handler a resource naming `scmID` works with: null when it names none;
// the error `missing()` gives when the SCM is not in the pipeline.
template <class Missing>
Result<std::shared_ptr<scm::ScmHandler>> handlerOf(const std::map<std::string, scm::Scm>& scms,
                                                    const std::string& scmID, const Missing& missing) {
  // Success can mean a null pointer, so callers test *handler before they use it. `missing` is
  // called on the failing path alone, which spares formatting a message for resources whose SCM is
  // found.
  if (scmID.empty()) return std::shared_ptr<scm::ScmHandler>();
  auto it = scms.find(scmID);
  if (it == scms.end()) return fail(missing());
  return it->second.Handler;
}

// Whether a key or a string anywhere in `v` holds "{{".
bool holdsActionOpening(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string:
      return v.get_ref<const std::string&>().find("{{") != std::string::npos;
    case Value::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it)
        if (it.key().find("{{") != std::string::npos || holdsActionOpening(it.value())) return true;
      return false;
    case Value::value_t::array:
      for (const auto& item : v)
        if (holdsActionOpening(item)) return true;
      return false;
    // Numbers, booleans and nulls have no text to search.
    default:
      return false;
  }
}

// Whether the written configuration can hold a template action: some string
// of it holds "{{" (writing YAML puts "{{" nowhere else). The kind's settings
// are looked at in place, every other field in its written form.
template <class Stage>
bool mayHoldTemplate(const Stage& config) {
  const record::Encoding yaml{record::Format::YAML};
  for (const auto& f : record::Describe<Stage>::fields()) {
    if (f.info.embedded && f.info.name == "ResourceConfig") continue;  // below
    if (holdsActionOpening(f.encode(config, yaml))) return true;
  }
  const resource::ResourceConfig& rc = config.ResourceConfig;
  for (const auto& f : record::Describe<resource::ResourceConfig>::fields()) {
    if (f.info.name == "Spec") continue;  // below
    if (holdsActionOpening(f.encode(rc, yaml))) return true;
  }
  // A Spec that is not null while its value() is null holds a record rather than a plain value.
  // Searching value() would overlook the record's strings, so it is encoded first.
  bool holdsRecord = !rc.Spec.isNull() && rc.Spec.value().is_null();
  if (holdsRecord) return holdsActionOpening(rc.Spec.encode(yaml));
  return holdsActionOpening(rc.Spec.value());
}

// The graph entry of a resource; `texts` keeps the configurations written
// for it by "category/id".
// The strings of `v`, keys too, that hold "{{", in order.
void collectTemplateTexts(const Value& v, std::vector<std::string>& out) {
  // Strings are kept whole, and one that occurs twice is added twice.
  auto add = [&](const std::string& s) {
    if (s.find("{{") != std::string::npos) out.push_back(s);
  };
  if (v.is_string()) {
    add(v.get_ref<const std::string&>());
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // A key goes in ahead of the strings of its value, which keeps the order stable for the
      // comparison of graph inputs.
      add(it.key());
      collectTemplateTexts(it.value(), out);
    }
  } else if (v.is_array()) {
    for (const auto& item : v) collectTemplateTexts(item, out);
  }
}

// Fills the fields the three categories share; graphInput adds sourceID and the target flags.
// `texts` holds, under a key such as "sources/default", the value last written for the resource
// and the strings found in it. The category in the key keeps a source and a target of the same id
// apart. The map is changed here, so graphInput holds configTextsMu around the calls.
template <class Stage>
GraphEntry entryOf(const Stage& config, std::map<std::string, std::pair<Value, std::vector<std::string>>>& texts,
                   std::string_view category, const std::string& id) {
  GraphEntry e;
  e.name = config.ResourceConfig.Name;
  e.kind = config.ResourceConfig.Kind;
  e.dependsOn = config.ResourceConfig.DependsOn;
  // A configuration without "{{" has no template references: it is not read.
  if (!mayHoldTemplate(config)) return e;
  auto& read = texts[std::string(category) + "/" + id];
  Value v = record::toValue(config, record::Format::YAML);
  // An equal value reuses the strings found last time. Otherwise the old list is emptied first,
  // since collectTemplateTexts appends and stale references would stay in the graph.
  if (read.first.is_null() || read.first != v) {
    read.second.clear();
    collectTemplateTexts(v, read.second);
    read.first = std::move(v);
  }
  e.templateTexts = read.second;
  return e;
}

}  // namespace

// ------------------------------------------------------------ SCM directories

std::pair<Value, bool> specToMap(const record::Any& spec) {
  // The flag says whether the value is a usable map. A null spec gives false quietly and one of
  // another shape is logged at debug level; updateScmDirectory leaves the configuration as it was
  // in both cases.
  if (spec.isNull()) return {Value(), false};
  Value v = scm::SpecValue(spec);
  if (!v.is_object()) {
    log::Debugf("unable to read the scm spec directory: %s",
                format("cannot decode %s into a map of settings", v.type_name()));
    return {Value(), false};
  }
  return {v, true};
}

// Passes relative directories of an SCM's settings through `resolve`. Works on a copy of the
// settings and writes it back at the end, so a spec that cannot be read as a map stays untouched.
void updateScmDirectory(scm::Config& config, const std::function<std::string(const std::string&)>& resolve) {
  bool wasMap = !config.Spec.isNull() && config.Spec.value().is_object();
  Value spec;
  if (wasMap) {
    spec = config.Spec.value();
  } else {
    auto [converted, ok] = specToMap(config.Spec);
    if (!ok) return;
    spec = std::move(converted);
  }
  bool replaced = false;
  for (auto it = spec.begin(); it != spec.end(); ++it) {
    // Keys are matched without regard to case, so "Directory" is found as well. There is no break:
    // if several spellings are present, each is resolved.
    if (!equalsFold(it.key(), "directory")) continue;
    if (!it.value().is_string()) continue;
    std::string dir = it.value().get<std::string>();
    // Empty and absolute directories stay as they are, which also makes a second pass harmless
    // once a directory is absolute.
    if (dir.empty() || dir[0] == '/') continue;
    it.value() = resolve(dir);
    replaced = true;
  }
  // A spec that was a typed record becomes a plain map only if a directory was replaced; otherwise
  // it keeps its type.
  if (wasMap || replaced) config.Spec = record::Any(std::move(spec));
}

// With base "/work" a directory "repo" becomes "/work/repo". An empty base leaves the
// configuration alone, and a relative base gives a path that is still relative, unlike
// PinScmDirectory.
scm::Config resolveScmDirectory(scm::Config config, const std::string& baseDir) {
  if (baseDir.empty()) return config;
  updateScmDirectory(config, [&](const std::string& dir) { return fs::Join(baseDir, dir); });
  return config;
}

// Goes on even with an empty base, so that a relative directory still ends up absolute.
void PinScmDirectory(scm::Config& config, const std::string& baseDir) {
  updateScmDirectory(config, [&](const std::string& dir) {
    std::string joined = fs::Join(baseDir, dir);
    auto abs = fs::Abs(joined);
    if (!abs) {
      log::Debugf("unable to make scm directory %q absolute: %s", dir, abs.error().message());
      // Failing to find the absolute path is not fatal: the joined path is used and the reason
      // goes to the debug log.
      return joined;
    }
    return *abs;
  });
}

// ------------------------------------------------------------ report copies

std::pair<record::Any, bool> initReportConfig(const resource::ResourceConfig& config) {
  // The flag is true when the settings could not be copied for the report. The caller then gets
  // the configuration without its Spec and has to drop it once the report identifier is computed;
  // the error itself is not passed on.
  auto copy = resource::GetReportConfig(config);
  if (copy) return {record::Any::of(std::move(*copy)), false};
  resource::ResourceConfig bare = config;
  bare.Spec = record::Any();
  return {record::Any::of(bare), true};
}

// ------------------------------------------------------------ initialisation

Result<scm::Scm> Pipeline::newScm(const std::string& kind, const record::Any& spec, bool disabled,
                                  const std::string& base, const std::string& pipelineID) const {
  scm::Config config;
  config.Kind = kind;
  config.Spec = spec;
  config.Disabled = disabled;
  // The directory is resolved before scm::New, so the handler is made with the final path.
  config = resolveScmDirectory(std::move(config), base);
  auto s = scm::New(config, pipelineID);
  if (!s) return fail(s.error());
  // A matching local checkout takes the handler's place and wraps it. An SCM may come without a
  // handler, hence the test before it is dereferenced.
  if (Options.LocalCheckout && s->Handler && Options.LocalCheckout->Match(*s->Handler).second)
    s->Handler = Options.LocalCheckout->Wrap(s->Handler);
  return s;
}

// Stops at the first SCM that fails. Its id is left in SCMs with an empty entry, and the ids after
// it are not added.
korvatine::Status Pipeline::initScms(const std::string& base) {
  for (const auto& [id, entry] : Config->Spec.SCMs) {
    auto s = newScm(entry.Kind, entry.Spec, entry.Disabled, base, Config->Spec.PipelineID);
    SCMs[id] = s ? std::move(*s) : scm::Scm{};
    if (!s) return fail(s.error());
  }
  logLocalCheckout();
  return {};
}

korvatine::Status Pipeline::Init(std::shared_ptr<config::Config> document, pipeline::Options options) {
  // With nothing prepared, Init makes the report copy of each resource from its configuration.
  return Init(std::move(document), std::move(options), BuiltReportConfigs{});
}

// Sets the pipeline up from scratch and can be called again, since it empties what an earlier call
// left. A missing document is refused before any member changes; a later failure leaves the
// pipeline partly filled. `prepared` may hold report copies made beforehand, by category and
// resource id.
korvatine::Status Pipeline::Init(std::shared_ptr<config::Config> document, pipeline::Options options,
                                 BuiltReportConfigs prepared) {
  if (!document) return fail("pipeline has no manifest document");
  // The reference stays good after `document` is moved from, because Config then owns the same
  // object.
  const config::Spec& spec = document->Spec;
  Name = documentName(spec);
  unrenderedName = Name;
  Options = std::move(options);
  ID = spec.PipelineID;
  Config = std::move(document);

  baseDir = Config->BaseDir();
  assets = Config->ManifestAssets();

  // Forces the first Update to hand configurations out in full. The pointers in scmUsers lead into
  // the resource maps emptied below, so they have to go as well.
  synced = false;
  scmUsers.clear();
  configTexts.clear();
  {
    std::lock_guard<std::mutex> lock(builtMu);
    built.reset();
    builtMermaid.reset();
  }
  Sources.clear();
  Conditions.clear();
  Targets.clear();
  SCMs.clear();
  Actions.clear();
  Report = reports::Report{};
  Report.Name = Name;
  // The report starts as skipped, like the resource records, and Status gives 3 while that stands.
  Report.Result = result::SKIPPED;
  Report.PipelineID = spec.PipelineID;
  Report.Labels = spec.Labels;

  // Has to run before the loops below, which look their SCMs up by id.
  if (auto st = initScms(baseDir); !st) return st;

  for (const auto& [id, entry] : spec.Actions) {
    auto s = SCMs.find(entry.ScmID);
    if (s == SCMs.end())
      return fail(format("scms ID %q referenced by the action id %q does not exist", entry.ScmID, id));
    auto a = action::New(entry, s->second);
    Actions[id] = a ? std::move(*a) : action::Action{};
    if (!a) return fail(a.error());
  }

  // Collects the clearing of bare report copies until the report identifier is computed. Each
  // function holds its own share of the result record, so it still works after the resource is
  // moved into its map.
  std::vector<std::function<void()>> clearLater;
  auto reportConfig = [](std::map<std::string, BuiltReportConfigs::Built>& ready, const std::string& id,
                         const resource::ResourceConfig& rc) -> std::pair<record::Any, bool> {
    // A prepared copy is moved out of the map, so it serves once. It keeps its settings and needs
    // no clearing, hence the false.
    auto it = ready.find(id);
    if (it == ready.end()) return initReportConfig(rc);
    if (it->second.logged) it->second.logged->Replay();
    return {record::Any::of(std::move(it->second.config)), false};
  };

  for (const auto& [id, entry] : spec.Sources) {
    const auto& rc = entry.ResourceConfig;
    auto handler = handlerOf(SCMs, rc.SCMID,
                             [&] { return format("scm ID %q from source ID %q doesn't exist", rc.SCMID, id); });
    if (!handler) return fail(handler.error());
    source::Source s;
    s.Result = std::make_shared<result::Source>();
    s.Result->Result = result::SKIPPED;
    s.Result->Name = rc.Name;
    if (*handler) fillScmFacts(s.Result->Scm, **handler);
    auto [copy, clear] = reportConfig(prepared.sources, id, rc);
    s.Result->Config = std::move(copy);
    if (clear) clearLater.push_back([r = s.Result] { r->Config = record::Any(); });
    s.Config = entry;
    s.Scm = *handler;
    s.BaseDir = baseDir;
    s.Assets = assets;
    // Ids come in order: each goes at the end.
    Report.Sources.emplace_hint(Report.Sources.end(), id, s.Result);
    Sources.emplace_hint(Sources.end(), id, std::move(s));
  }

  for (const auto& [id, entry] : spec.Conditions) {
    const auto& rc = entry.ResourceConfig;
    auto handler = handlerOf(SCMs, rc.SCMID, [&] { return format("scm id %q doesn't exist", rc.SCMID); });
    if (!handler) return fail(handler.error());
    condition::Condition c;
    c.Result = std::make_shared<result::Condition>();
    c.Result->Result = result::SKIPPED;
    c.Result->Name = rc.Name;
    if (*handler) fillScmFacts(c.Result->Scm, **handler);
    auto [copy, clear] = reportConfig(prepared.conditions, id, rc);
    c.Result->Config = std::move(copy);
    if (clear) clearLater.push_back([r = c.Result] { r->Config = record::Any(); });
    c.Config = entry;
    c.Scm = *handler;
    c.BaseDir = baseDir;
    c.Assets = assets;
    Report.Conditions.emplace_hint(Report.Conditions.end(), id, c.Result);
    Conditions.emplace_hint(Conditions.end(), id, std::move(c));
  }

  for (const auto& [id, entry] : spec.Targets) {
    const auto& rc = entry.ResourceConfig;
    auto handler = handlerOf(SCMs, rc.SCMID, [&] { return format("scm id %q doesn't exist", rc.SCMID); });
    if (!handler) return fail(handler.error());
    target::Target t;
    t.Result = std::make_shared<result::Target>();
    t.Result->Result = result::SKIPPED;
    t.Result->Name = rc.Name;
    // The dry-run option goes into the record for the report and, further down, into the target
    // itself.
    t.Result->DryRun = Options.Target.DryRun;
    if (*handler) fillScmFacts(t.Result->Scm, **handler);
    auto [copy, clear] = reportConfig(prepared.targets, id, rc);
    t.Result->Config = std::move(copy);
    if (clear) clearLater.push_back([r = t.Result] { r->Config = record::Any(); });
    t.Config = entry;
    t.Scm = *handler;
    t.BaseDir = baseDir;
    t.Assets = assets;
    t.ToPush = false;
    t.DryRun = Options.Target.DryRun;
    Report.Targets.emplace_hint(Report.Targets.end(), id, t.Result);
    Targets.emplace_hint(Targets.end(), id, std::move(t));
  }

  tracer = &telemetry::Tracer();

  // The copies made without settings count in the identifier but are not kept.
  auto frozen = Report.FreezeID();
  // Runs before the error check, so the bare copies are dropped whether or not the identifier
  // could be computed.
  for (auto& clear : clearLater) clear();
  if (!frozen) return fail(errorf("computing report ID: %w", frozen.error()));

  // Comes last because the graph is read from the resource maps filled above.
  return UpdateGraphReport();
}

// ------------------------------------------------------------ refresh

void Pipeline::refreshName() {
  // The unrendered name set by Init is left alone, so both forms stay at hand.
  Name = documentName(Config->Spec);
  Report.Name = Name;
}

// Renders the document again and brings the pipeline in line with it. Resources and actions are
// matched by id: one that is gone from the document keeps its old configuration, and a new one is
// not added. SCMs are remade even when the document is unchanged.
korvatine::Status Pipeline::Update() {
  if (!Config) return fail("pipeline has no manifest document");
  std::optional<Value> data;
  // The template data is costly to gather, so it is built on the first request and reused for the
  // rest of this call.
  auto pipelineData = [&]() -> const Value& {
    if (!data) data = TemplateData();
    return *data;
  };
  bool changed = false;
  if (auto st = Config->Update(pipelineData, changed); !st) {
    // After a failed rendering the next call refreshes everything, whatever it reports as changed.
    synced = false;
    return st;
  }
  // An unchanged document does not set the flag back to true, so a refresh that failed part-way is
  // repeated next time.
  if (changed) synced = false;
  refreshName();
  const config::Spec& spec = Config->Spec;

  // Uses the base directory kept from Init, so relative directories resolve to the same place each
  // time.
  for (const auto& [id, entry] : spec.SCMs) {
    auto s = newScm(entry.Kind, entry.Spec, entry.Disabled, baseDir, spec.PipelineID);
    SCMs[id] = s ? std::move(*s) : scm::Scm{};
    if (!s) return fail(s.error());
  }

  // An action keeps its handler and report; title, configuration and SCM
  // follow the document.
  for (auto& [id, a] : Actions) {
    auto entry = spec.Actions.find(id);
    if (entry == spec.Actions.end()) continue;
    a.Title = entry->second.Title;
    a.Config = entry->second;
    // An action that names no SCM keeps the one it has.
    if (a.Config.ScmID.empty()) continue;
    auto s = SCMs.find(a.Config.ScmID);
    if (s == SCMs.end()) return fail(format("scm id %q doesn't exist", a.Config.ScmID));
    a.Scm = s->second;
  }

  // An unchanged document leaves configurations and graph as they are; only
  // the SCM handlers, made anew above, are handed out again.
  if (synced) {
    // at() finds the id because scmUsers lists just those that were looked up in SCMs before, and
    // Update removes none. Without this step resources would go on using the handlers of the
    // previous round.
    for (const auto& [handler, scmID] : scmUsers) *handler = SCMs.at(scmID).Handler;
    return {};
  }
  // Emptied before the refresh fills it again, as otherwise handlers would be listed twice and old
  // SCM ids could overwrite new ones.
  scmUsers.clear();

  // A resource keeps its result record, outputs, base directory and flags;
  // its configuration and SCM handler follow the re-rendered document.
  auto refresh = [&](auto& resources, const auto& entries) -> korvatine::Status {
    for (auto& [id, r] : resources) {
      auto entry = entries.find(id);
      // An id missing from the document is passed over without an error.
      if (entry == entries.end()) continue;
      r.Config = entry->second;
      const std::string& scmID = r.Config.ResourceConfig.SCMID;
      // A resource without an SCM id keeps its handler and is not listed in scmUsers.
      if (scmID.empty()) continue;
      auto s = SCMs.find(scmID);
      if (s == SCMs.end()) return fail(format("scm id %q doesn't exist", scmID));
      r.Scm = s->second.Handler;
      // Stores the address of the handler inside the map's element, so the resource must stay in
      // place until the list is cleared.
      scmUsers.emplace_back(&r.Scm, scmID);
    }
    return {};
  };
  if (auto st = refresh(Conditions, spec.Conditions); !st) return st;
  if (auto st = refresh(Sources, spec.Sources); !st) return st;
  if (auto st = refresh(Targets, spec.Targets); !st) return st;

  if (auto st = UpdateGraphReport(); !st) return st;
  // Set once all refreshes and the graph have succeeded; an earlier return leaves the flag false.
  synced = true;
  return {};
}

korvatine::Status Pipeline::UpdateGraphReport() {
  // On failure the report keeps the graph text it had.
  auto text = Graph("mermaid");
  if (!text) return fail(errorf("generating pipeline graph:\n%w", text.error()));
  Report.Graph = std::move(*text);
  return {};
}

// ------------------------------------------------------------ graph

GraphInput Pipeline::graphInput() const {
  // Guards configTexts, which entryOf changes although this method is const. The lock is released
  // before builtGraph takes builtMu, so the two are not held together.
  std::lock_guard<std::mutex> lock(configTextsMu);
  GraphInput in;
  for (const auto& [id, s] : Sources) in.sources[id] = entryOf(s.Config, configTexts, "sources", id);
  for (const auto& [id, c] : Conditions) {
    GraphEntry e = entryOf(c.Config, configTexts, "conditions", id);
    e.sourceID = c.Config.SourceID;
    in.conditions[id] = std::move(e);
  }
  for (const auto& [id, t] : Targets) {
    GraphEntry e = entryOf(t.Config, configTexts, "targets", id);
    e.sourceID = t.Config.SourceID;
    e.disableConditions = t.Config.DisableConditions;
    e.dependsOnChange = t.Config.DependsOnChange;
    in.targets[id] = std::move(e);
  }
  return in;
}

// Gives the cached graph if the pipeline still produces the same input, so changes to resources
// need no explicit invalidation. The graph is shared and const: a caller can go on reading it
// after another call has replaced it. A failed build leaves the previous graph in the cache.
korvatine::Result<std::shared_ptr<const Pipeline::BuiltGraph>> Pipeline::builtGraph() const {
  GraphInput in = graphInput();
  std::lock_guard<std::mutex> lock(builtMu);
  if (built && built->input == in) return built;
  // Built under the lock, so that callers arriving together wait for one graph instead of each
  // building their own.
  auto graph = buildResourceGraph(in);
  if (!graph) return fail(graph.error());
  built = std::make_shared<const BuiltGraph>(BuiltGraph{std::move(in), std::move(*graph)});
  // The kept text belongs to the graph just replaced.
  builtMermaid.reset();
  return built;
}

korvatine::Result<ResourceGraph> Pipeline::SortedResources() const {
  auto b = builtGraph();
  if (!b) return fail(b.error());
  // Returns a copy, so a caller can record results in the vertices without changing the cached
  // graph.
  return (*b)->graph;
}

// The flavor is checked first, so an unsupported one is reported even if the graph cannot be
// built. Mermaid text is kept for the next call; dot text is written anew each time.
korvatine::Result<std::string> Pipeline::Graph(std::string_view flavor) const {
  if (auto st = supportedGraphFlavor(flavor); !st) return fail(st.error());
  auto b = builtGraph();
  if (!b) return fail(b.error());
  bool mermaid = flavor == "mermaid";
  if (mermaid) {
    std::lock_guard<std::mutex> lock(builtMu);
    // The cache may have moved on since builtGraph returned, so the text is used only if it still
    // belongs to this very graph.
    if (built == *b && builtMermaid) return *builtMermaid;
  }
  auto text = writeGraph((*b)->input, (*b)->graph, flavor);
  if (text && mermaid) {
    std::lock_guard<std::mutex> lock(builtMu);
    // The text was written without the lock. If another graph has been stored meanwhile, it is
    // returned but not kept, as it would be paired with the wrong graph.
    if (built == *b) builtMermaid = *text;
  }
  return text;
}

// ------------------------------------------------------------ text forms

std::string Pipeline::String() const {
  std::string out = format("%q: %q\n", "Name", Name) + format("%q: %q\n", "ID", ID);
  out += format("%q:\n", "Sources");
  for (const auto& [id, s] : Sources) {
    out += format("\t%q:\n", id);
    out += format("\t\t%q: %q\n", "Output", s.Output);
    // A resource without a result record prints an empty string, here and below.
    out += format("\t\t%q: %q\n", "Result", s.Result ? s.Result->Result : "");
  }
  out += format("%q:\n", "Conditions");
  for (const auto& [id, c] : Conditions) {
    out += format("\t%q:\n", id);
    out += format("\t\t%q: %q\n", "Result", c.Result ? c.Result->Result : "");
  }
  out += format("%q:\n", "Targets");
  for (const auto& [id, t] : Targets) {
    out += format("\t%q:\n", id);
    out += format("\t\t%q: %q\n", "Result", t.Result ? t.Result->Result : "");
    out += format("\t\t%q: %q\n", "Changelog", t.Result ? t.Result->Changelogs.String() : "");
  }
  return out;
}

Value Pipeline::TemplateData() const {
  Value data = Value::object();
  data["Name"] = Name;
  data["ID"] = ID;
  data["CrawlerKind"] = CrawlerKind;
  Value sources = Value::object();
  for (const auto& [id, s] : Sources) {
    Value v = Value::object();
    v["Output"] = s.Output;
    v["OriginalOutput"] = s.OriginalOutput;
    v["Result"] = s.Result ? record::toTemplateValue(*s.Result) : Value();
    v["Config"] = record::toTemplateValue(s.Config);
    sources[id] = std::move(v);
  }
  Value conditions = Value::object();
  for (const auto& [id, c] : Conditions) {
    Value v = Value::object();
    v["Result"] = c.Result ? record::toTemplateValue(*c.Result) : Value();
    v["Config"] = record::toTemplateValue(c.Config);
    conditions[id] = std::move(v);
  }
  Value targets = Value::object();
  for (const auto& [id, t] : Targets) {
    Value v = Value::object();
    v["Result"] = t.Result ? record::toTemplateValue(*t.Result) : Value();
    v["Config"] = record::toTemplateValue(t.Config);
    v["ToPush"] = t.ToPush;
    v["DryRun"] = t.DryRun;
    targets[id] = std::move(v);
  }
  data["Sources"] = std::move(sources);
  data["Conditions"] = std::move(conditions);
  data["Targets"] = std::move(targets);
  return data;
}

// Maps the report's result to a number: 0 for success, 1 for attention, 2 for failure. Anything
// else gives 3, which includes the skipped state set by Init.
log::Status Pipeline::Status() const {
  if (Report.Result == result::SUCCESS) return 0;
  if (Report.Result == result::ATTENTION) return 1;
  if (Report.Result == result::FAILURE) return 2;
  return 3;
}

}  // namespace korvatine::core::pipeline
