// The run of a pipeline: the graph walk, the skip rule, the resource steps
// and the pipeline's final mark.

#include "lib/format/format.hpp"
#include "pkg/core/pipeline/pipeline.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline {

namespace {

// What `file`, `shell` and `dockerfile` targets report as the value they replaced
// when they cannot read it.
constexpr std::string_view kUnknownInformation = "unknown";

// The walk starts at this vertex, which stands for no resource: runFlowCallback returns at once
// for it and leaves it out of the parents it collects.
const std::string kRoot = "root";

// Error texts are printed indented: every line end is followed by a tab.
std::string indented(const std::string& text) {
  // "a\nb" becomes "a\n\tb". The first line gets no tab, so callers put one in front of the text
  // themselves.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += '\t';
  }
  return out;
}

// Ends a span when the scope ends.
struct SpanEnd {
  // A null span is allowed. Holding a share keeps the span alive until End is called, on every
  // return path and when an exception passes through.
  std::shared_ptr<telemetry::Span> span;
  ~SpanEnd() {
    if (span) span->End();
  }
};

}  // namespace

// Decides from the parents' outcomes whether a resource is left out. One unmet "and" settles it at
// once, while "or" needs just one parent that holds; a met "and" is also enough to run. Example:
// "or" A at FAILURE and "or" B at SUCCESS set skip to false, so the node runs; with both at
// FAILURE skip stays true.
bool shouldSkipResource(const Node& node, const std::map<std::string, Node>& parents) {
  if (node.DependsOn.empty()) return false;
  // Stands in for a dependency that `parents` does not hold, so it is judged by a default Node
  // instead of raising an error.
  static const Node empty;
  bool skip = true;
  for (const auto& dep : node.DependsOn) {
    auto it = parents.find(dep.ID);
    const Node& parent = it == parents.end() ? empty : it->second;
    // With DependsOnChange only target parents count. A node whose parents are all sources and
    // conditions leaves the loop with skip still true, and so is skipped.
    if (node.DependsOnChange && parent.Category != "target") continue;
    if (dep.Operator == "and") {
      if (node.DependsOnChange) {
        if (!parent.Changed) return true;
      } else if ((parent.Category == "condition" && parent.Result != result::SUCCESS) ||
                 (parent.Category == "source" && parent.Result == result::SKIPPED) ||
                 parent.Result == result::FAILURE) {
        // A condition must have succeeded, so a skipped or failed one blocks the node. A skipped
        // source blocks it too, but a skipped target does not; FAILURE blocks whatever the
        // category.
        return true;
      }
      skip = false;
    } else if (dep.Operator == "or") {
      // An unmet "or" changes nothing here, since another dependency may still hold.
      bool holds = node.DependsOnChange ? parent.Changed : parent.Result == result::SUCCESS;
      if (holds) skip = false;
    }
  }
  return skip;
}

// Runs the pipeline once: gets the graph, walks it from the root through runFlowCallback, then
// derives the final mark from stepErrors and the targets' results. An error comes back when the
// graph cannot be built or walked and when a step returned one. A target marked FAILURE without an
// error shows only in Report.Result, so callers must read that as well as the status.
korvatine::Status Pipeline::Run(const resource::Context& ctx) {
  telemetry::TracerProvider& provider = tracer ? *tracer : telemetry::Tracer();
  auto span = provider.Start("korvatine.pipeline", ctx.span);
  SpanEnd end{span};
  span->SetAttribute("korvatine.pipeline.name", Name);
  span->SetAttribute("korvatine.pipeline.id", ID);
  span->SetAttribute("korvatine.pipeline.sources_count", static_cast<int>(Sources.size()));
  span->SetAttribute("korvatine.pipeline.conditions_count", static_cast<int>(Conditions.size()));
  span->SetAttribute("korvatine.pipeline.targets_count", static_cast<int>(Targets.size()));
  if (!CrawlerKind.empty()) span->SetAttribute("korvatine.pipeline.crawler_kind", CrawlerKind);
  if (Options.Target.DryRun) span->SetAttribute("korvatine.pipeline.dry_run", true);

  // Both are reset before the walk because the steps write to them; errors left from an earlier
  // run would fail this one.
  Report.Result = result::SUCCESS;
  stepErrors.clear();

  auto graph = builtGraph();
  if (!graph) {
    Report.Result = result::FAILURE;
    span->RecordError(telemetry::SanitizeError(graph.error()));
    span->SetStatusError("dag creation failed");
    return fail(errorf("could not create dag from spec: %w", graph.error()));
  }

  // Carries the pipeline's span to the steps, which start their own spans from it.
  resource::Context runCtx{span};
  const ResourceGraph& g = (*graph)->graph;
  // The lambda refers to locals of Run, so it must not be kept after the walk.
  dag::Step<Node> step = [&](const std::string& vertex, const std::vector<dag::Outcome<Node>>& parents) {
    return runFlowCallback(runCtx, g, vertex, parents);
  };
  auto walked = g.walk<Node>(kRoot, step);
  if (!walked) {
    Report.Result = result::FAILURE;
    span->RecordError(telemetry::SanitizeError(walked.error()));
    span->SetStatusError("dag execution failed");
    return fail(format("could not parse dag from spec:\t%q", walked.error().message()));
  }

  // Any resource step that returned an error fails the pipeline, also when
  // other resources depend on it: a source that could not reach its
  // registry must not end as a quiet skip.
  if (!stepErrors.empty()) {
    log::Subheading(format("Error(s) found in pipeline %q execution", Name));
    for (const auto& [vertex, err] : stepErrors) {
      log::Infof("");
      log::Errorf("something went wrong in %q :\n\t%s", vertex, indented(err.message()));
      log::Infof("");
    }
    // This comes before the targets are counted, so a step error outweighs their marks even when
    // every target succeeded. The caller gets the one ErrRunTargets; the single texts are in the
    // log.
    Report.Result = result::FAILURE;
    span->SetAttribute("korvatine.pipeline.result", result::FAILURE);
    span->SetStatusError("pipeline had errors");
    return fail(ErrRunTargets);
  }

  // Without targets the mark stays as the walk left it.
  if (!Targets.empty()) {
    size_t skipped = 0, succeeded = 0, changed = 0;
    for (const auto& [id, t] : Targets) {
      // A target without a result has an empty mark and enters none of the three counts.
      const std::string mark = t.Result ? t.Result->Result : "";
      if (mark == result::FAILURE) {
        Report.Result = result::FAILURE;
        span->SetAttribute("korvatine.pipeline.result", result::FAILURE);
        span->SetStatusError("target reported failure");
        return {};
      }
      if (mark == result::SKIPPED) ++skipped;
      else if (mark == result::SUCCESS) ++succeeded;
      else if (mark == result::ATTENTION) ++changed;
    }
    // Example with three targets: one skipped and two succeeded make 1 + 2 == 3, so SUCCESS. One
    // skipped, one succeeded and one at ATTENTION make 2 of 3, and changed == 1 gives ATTENTION.
    // SKIPPED needs all three skipped.
    if (skipped == Targets.size()) Report.Result = result::SKIPPED;
    else if (skipped + succeeded == Targets.size()) Report.Result = result::SUCCESS;
    else if (changed > 0) Report.Result = result::ATTENTION;
    else Report.Result = result::SUCCESS;
  }
  span->SetAttribute("korvatine.pipeline.result", Report.Result);
  return {};
}

// Runs one vertex for the walk: copies its node from the graph, gathers the parents' nodes,
// applies the skip rule, calls the stage for its category and returns the node with its outcome.
// The stage's mark is put in the stored result and in the node; the skip rule reads the node.
dag::StepResult<Node> Pipeline::runFlowCallback(const resource::Context& ctx, const ResourceGraph& graph,
                                                const std::string& vertex,
                                                const std::vector<dag::Outcome<Node>>& parents) {
  if (vertex == kRoot) return {};

  telemetry::TracerProvider& provider = tracer ? *tracer : telemetry::Tracer();
  auto span = provider.Start("korvatine.resource", ctx.span);
  SpanEnd end{span};
  span->SetAttribute("korvatine.resource.id", vertex);

  // The lock is released before the span ends (declared after it).
  std::lock_guard<std::mutex> lock(mu);
  // For faults that come before there is a node to return. Storing the error makes Run fail the
  // pipeline; the absent value is read as a blank Node where parents are gathered.
  auto failed = [&](Error err) -> dag::StepResult<Node> {
    stepErrors.emplace_back(vertex, err);
    return {std::nullopt, std::move(err)};
  };

  // From here `mu` is held to the end of the step, so steps of this pipeline run one after another
  // even if the walk calls from several threads. The report, stepErrors and the resource maps are
  // changed under it.
  if (auto st = Update(); !st) return failed(errorf("update pipeline: %w", st.error()));

  auto found = graph.vertex(vertex);
  if (!found) return failed(errorf("failed to get leaf from dag: %w", found.error()));
  Node node = std::move(*found);
  span->SetAttribute("korvatine.resource.category", node.Category);

  // "source#a" gives "a". Without a '#', find returns npos and npos + 1 wraps to 0, so the whole
  // vertex becomes the id.
  std::string id = vertex.substr(vertex.find('#') + 1);
  log::Section(node.Category, id);
  logRepositoryHeader(vertex, node.Category);

  std::map<std::string, Node> parentNodes;
  std::vector<std::string> parentSources;
  for (const auto& p : parents) {
    if (p.id == kRoot) continue;
    Node parent = p.value.value_or(Node{});
    // The order of `parents` is kept, as updateReportEntry may fall back on the first id. The
    // category has to be read before the node is moved into the map.
    if (parent.Category == "source") parentSources.push_back(p.id.substr(p.id.find('#') + 1));
    parentNodes[p.id] = std::move(parent);
  }

  if (shouldSkipResource(node, parentNodes)) {
    log::Infof("%s Skipping %q because of dependsOn conditions", result::SKIPPED, vertex);
    // A skip is not an error: the empty Error keeps it out of stepErrors, while the SKIPPED mark
    // on the node lets the skip rule act on resources that depend on it.
    node.Result = result::SKIPPED;
    span->SetAttribute("korvatine.resource.result", result::SKIPPED);
    updateReportEntry(node.Category, id, parentSources);
    return {node, Error()};
  }

  StageOutcome outcome;
  auto unexpected = [&](const std::string& what) {
    // A fault inside a resource fails that resource, never the process.
    outcome = {result::FAILURE, false, Error(format("unexpected failure: %s", what))};
    // The stage may have thrown before it set its own result, so the failure is written there too.
    // For a condition this also clears a Pass set before the throw.
    markFailed(node.Category, id);
  };
  try {
    if (node.Category == "source") outcome = RunSource(ctx, id);
    else if (node.Category == "condition") outcome = RunCondition(ctx, id);
    else if (node.Category == "target") outcome = RunTarget(ctx, id, parentSources);
    else outcome.error = Error(format("unknown resource category %q", node.Category));
  } catch (const std::exception& e) {
    unexpected(e.what());
  } catch (...) {
    unexpected("unknown exception");
  }

  // The stages tell success by an empty Error, so failure is judged by the error here and before
  // the return, not by the mark.
  if (!outcome.error.empty()) {
    log::Infof("%s Something went wrong:\n\t%s\n\n", result::FAILURE, indented(outcome.error.message()));
    telemetry::RecordSpanError(*span, outcome.error);
  }
  updateReportEntry(node.Category, id, parentSources);
  if (node.Category == "source") {
    updateSource(id, outcome.mark);
    recordSourceSpan(*span, id, outcome.mark);
  } else if (node.Category == "condition") {
    updateCondition(id, outcome.mark);
    recordConditionSpan(*span, id, outcome.mark);
  } else if (node.Category == "target") {
    updateTarget(id, outcome.mark);
    // Only targets report a change; RunSource and RunCondition return false. Nodes with
    // DependsOnChange are judged by this flag.
    node.Changed = outcome.changed;
    recordTargetSpan(*span, id, outcome.mark, outcome.changed);
  }
  node.Result = outcome.mark;

  // An interim mark: if the pipeline has targets, Run works it out again after the walk.
  if (node.Changed) Report.Result = result::ATTENTION;
  if (!outcome.error.empty()) {
    // Stored for Run, which reads the list after the walk, and also returned to the walk itself.
    stepErrors.emplace_back(vertex, outcome.error);
    return {node, outcome.error};
  }
  return {node, Error()};
}

// Sets FAILURE on the stored result of a resource whose stage threw. An unknown id or an entry
// without a result is passed over.
void Pipeline::markFailed(const std::string& category, const std::string& id) {
  if (category == "source") {
    if (auto it = Sources.find(id); it != Sources.end() && it->second.Result) it->second.Result->Result = result::FAILURE;
  } else if (category == "condition") {
    if (auto it = Conditions.find(id); it != Conditions.end() && it->second.Result) {
      it->second.Result->Result = result::FAILURE;
      it->second.Result->Pass = false;
    }
  } else if (category == "target") {
    if (auto it = Targets.find(id); it != Targets.end() && it->second.Result) it->second.Result->Result = result::FAILURE;
  }
}

// Completes an entry's result with its name, its cleaned settings and, for conditions and targets,
// its source, then files it in Report under the id. It is called for skipped resources as well as
// for those that ran. An entry without a result stays out of the report.
void Pipeline::updateReportEntry(const std::string& category, const std::string& id,
                                 const std::vector<std::string>& parentSources) {
  auto reportConfig = [](const resource::ResourceConfig& rc) {
    auto copy = resource::GetReportConfig(rc);
    if (!copy) {
      log::Errorf("error while cleaning config: %v", copy.error());
      // If cleaning fails, the report gets no settings at all; the raw ones could hold
      // credentials.
      return record::Any();
    }
    return record::Any::of(*copy);
  };
  // An explicit SourceID wins. Otherwise the first parent source is named, so parents "a" and "b"
  // give "a", and no parent source gives an empty id.
  auto sourceIDOf = [&](const std::string& sourceID) {
    if (!sourceID.empty()) return sourceID;
    return parentSources.empty() ? std::string() : parentSources.front();
  };
  if (category == "source") {
    auto it = Sources.find(id);
    if (it == Sources.end() || !it->second.Result) return;
    auto& r = *it->second.Result;
    r.Name = it->second.Config.ResourceConfig.Name;
    r.Config = reportConfig(it->second.Config.ResourceConfig);
    Report.Sources[id] = it->second.Result;
  } else if (category == "condition") {
    auto it = Conditions.find(id);
    if (it == Conditions.end() || !it->second.Result) return;
    auto& r = *it->second.Result;
    r.SourceID = sourceIDOf(it->second.Config.SourceID);
    r.Name = it->second.Config.ResourceConfig.Name;
    r.Config = reportConfig(it->second.Config.ResourceConfig);
    Report.Conditions[id] = it->second.Result;
  } else if (category == "target") {
    auto it = Targets.find(id);
    if (it == Targets.end() || !it->second.Result) return;
    auto& r = *it->second.Result;
    r.SourceID = sourceIDOf(it->second.Config.SourceID);
    r.Name = it->second.Config.ResourceConfig.Name;
    r.Config = reportConfig(it->second.Config.ResourceConfig);
    r.DryRun = it->second.DryRun;
    Report.Targets[id] = it->second.Result;
  }
}

// Like the two setters below, leaves everything as it is for an unknown id or a missing result.
void Pipeline::updateSource(const std::string& id, const std::string& mark) {
  if (auto it = Sources.find(id); it != Sources.end() && it->second.Result) it->second.Result->Result = mark;
}
void Pipeline::updateCondition(const std::string& id, const std::string& mark) {
  if (auto it = Conditions.find(id); it != Conditions.end() && it->second.Result) it->second.Result->Result = mark;
}
void Pipeline::updateTarget(const std::string& id, const std::string& mark) {
  if (auto it = Targets.find(id); it != Targets.end() && it->second.Result) it->second.Result->Result = mark;
}

// Finds the entry's SCMID by category and logs that repository's summary. An unknown entry or an
// empty SCMID ends it without output.
void Pipeline::logRepositoryHeader(const std::string& vertex, const std::string& category) const {
  std::string id = vertex.substr(vertex.find('#') + 1);
  std::string scmID;
  if (category == "source") {
    if (auto it = Sources.find(id); it != Sources.end()) scmID = it->second.Config.ResourceConfig.SCMID;
  } else if (category == "condition") {
    if (auto it = Conditions.find(id); it != Conditions.end()) scmID = it->second.Config.ResourceConfig.SCMID;
  } else if (category == "target") {
    if (auto it = Targets.find(id); it != Targets.end()) scmID = it->second.Config.ResourceConfig.SCMID;
  }
  if (scmID.empty()) return;
  auto s = SCMs.find(scmID);
  // An SCM without handler (disabled) has nothing to show.
  if (s == SCMs.end() || !s->second.Handler) return;
  log::Infof("Repository\t: %s\n\n", s->second.Handler->Summary());
}

// ------------------------------------------------------------ stages

StageOutcome Pipeline::RunSource(const resource::Context& ctx, const std::string& id) {
  auto it = Sources.find(id);
  if (it == Sources.end()) return {result::FAILURE, false, Error(format("source %q doesn't exist", id))};
  source::Source& s = it->second;
  // The entry is taken from Config at each run, so the source works with the settings Config holds
  // now. An id that Config lacks keeps the settings it has.
  if (Config) {
    if (auto entry = Config->Spec.Sources.find(id); entry != Config->Spec.Sources.end()) s.Config = entry->second;
  }
  s.Result->Name = s.Config.ResourceConfig.Name;
  auto st = s.Run(ctx, SourceCache.get());
  // The mark comes from the result that Run filled in, the error from the status.
  return {s.Result->Result, false, st ? Error() : st.error()};
}

// Runs one condition on its source's output. The source must have run before, since Output is read
// here without waiting; the graph order has to see to that.
StageOutcome Pipeline::RunCondition(const resource::Context& ctx, const std::string& id) {
  auto it = Conditions.find(id);
  if (it == Conditions.end()) return {result::FAILURE, false, Error(format("condition %q doesn't exist", id))};
  condition::Condition& c = it->second;
  if (Config) {
    if (auto entry = Config->Spec.Conditions.find(id); entry != Config->Spec.Conditions.end())
      c.Config = entry->second;
  }
  c.Result->Name = c.Config.ResourceConfig.Name;
  // Stays empty when the condition names no source or one that is not in Sources.
  std::string input;
  if (auto src = Sources.find(c.Config.SourceID); !c.Config.SourceID.empty() && src != Sources.end())
    input = src->second.Output;
  auto st = c.Run(ctx, input);
  return {c.Result->Result, false, st ? Error() : st.error()};
}

// Runs one target and then its changelog lookup, which reads the Information of the target's
// result and so has to come second. The lookup also follows a failed run.
StageOutcome Pipeline::RunTarget(const resource::Context& ctx, const std::string& id,
                                 const std::vector<std::string>& parentSources) {
  auto it = Targets.find(id);
  if (it == Targets.end()) return {result::FAILURE, false, Error(format("target %q doesn't exist", id))};
  target::Target& t = it->second;
  if (Config) {
    if (auto entry = Config->Spec.Targets.find(id); entry != Config->Spec.Targets.end()) t.Config = entry->second;
  }
  t.Result->Name = t.Config.ResourceConfig.Name;
  t.Result->DryRun = t.DryRun;

  // When this answers true the target is not run: the mark its result holds is returned without an
  // error, and no changelog is looked up.
  if (skipLocalCheckoutShellTarget(id, t)) return {t.Result->Result, false, Error()};

  std::string input;
  if (auto src = Sources.find(t.Config.SourceID); !t.Config.SourceID.empty() && src != Sources.end())
    input = src->second.Output;
  Error err;
  if (auto st = t.Run(ctx, input, Options.Target); !st) {
    Report.Result = result::FAILURE;
    // A failed status sets FAILURE over whatever mark the run left in the result.
    t.Result->Result = result::FAILURE;
    // Only the text is kept; the new error does not wrap the original one.
    err = Error(st.error().message());
  }

  if (!Options.DisableChangelog) lookUpChangelog(id, parentSources);
  return {t.Result->Result, t.Result->Changed, err};
}

// Asks the source's resource kind for release notes between the value the target replaced and the
// one the source found, and keeps them in the target's result. Without a usable source or resource
// object it ends with no error.
void Pipeline::lookUpChangelog(const std::string& id, const std::vector<std::string>& parentSources) {
  // `at` throws for an unknown id; RunTarget has already found this one.
  target::Target& t = Targets.at(id);
  std::string sourceID = t.Config.SourceID;
  if (sourceID.empty()) {
    // A sole parent source is taken. With two or more, sourceID stays empty and the lookup ends,
    // whereas updateReportEntry would name the first.
    if (parentSources.size() == 1) {
      sourceID = parentSources.front();
    } else if (parentSources.size() > 1) {
      log::Debugf("Target depends on a too many sources that we can't determine which one to use for the changelog");
    }
  }
  if (sourceID.empty()) return;
  auto src = Sources.find(sourceID);
  if (src == Sources.end()) return;
  auto r = resource::New(src->second.Config.ResourceConfig);
  if (!r) return;
  // Targets that cannot read the value they replace report "unknown": no version.
  const std::string& old = t.Result->Information;
  // Information "1.2.0" and OriginalOutput "v1.3.0" lead to Changelog("1.2.0", "v1.3.0");
  // Information "unknown" passes an empty start instead. OriginalOutput is used here, not the
  // Output that was handed to the target.
  auto notes = (*r)->Changelog(old == kUnknownInformation ? "" : old, src->second.OriginalOutput);
  if (notes) {
    t.Result->Changelogs = *notes;
    if (log::IsDebug()) {
      log::Subheading("Changelog");
      log::Debugf("%s", notes->String());
    }
  } else {
    log::Debugf("no changelog detected");
  }
}

}  // namespace korvatine::core::pipeline
