// Around a pipeline's run: the attributes of its resource spans, its console
// tail, and the guards for runs against an existing local checkout.

#include "lib/format/format.hpp"
#include "lib/redact/redact.hpp"
#include "pkg/core/pipeline/pipeline.hpp"

namespace korvatine::core::pipeline {

namespace {

// Attributes shared by the three resource kinds; the mark comes from the caller, not from the
// stored result.
void setCommon(telemetry::Span& span, const resource::ResourceConfig& rc, const std::string& mark) {
  span.SetAttribute("korvatine.resource.name", rc.Name);
  span.SetAttribute("korvatine.resource.kind", rc.Kind);
  span.SetAttribute("korvatine.resource.result", mark);
}

// An empty description leaves the attribute out instead of recording an empty string.
void setDescription(telemetry::Span& span, const std::string& description) {
  if (!description.empty()) span.SetAttribute("korvatine.resource.description", description);
}

}  // namespace

// An unknown id leaves the span untouched. A source without a result still gets its name, kind and
// mark.
void Pipeline::recordSourceSpan(telemetry::Span& span, const std::string& id, const std::string& mark) const {
  auto it = Sources.find(id);
  if (it == Sources.end()) return;
  setCommon(span, it->second.Config.ResourceConfig, mark);
  if (it->second.Result) setDescription(span, it->second.Result->Description);
}

void Pipeline::recordConditionSpan(telemetry::Span& span, const std::string& id, const std::string& mark) const {
  auto it = Conditions.find(id);
  if (it == Conditions.end()) return;
  setCommon(span, it->second.Config.ResourceConfig, mark);
  // Pass and source id exist only in the result, so a condition without one keeps just the common
  // attributes.
  if (const auto& r = it->second.Result) {
    span.SetAttribute("korvatine.condition.pass", r->Pass);
    span.SetAttribute("korvatine.condition.source_id", r->SourceID);
    setDescription(span, r->Description);
  }
}

// The changed flag is passed in like the mark, so it is recorded even when the target has no
// result; an id not in Targets records nothing.
void Pipeline::recordTargetSpan(telemetry::Span& span, const std::string& id, const std::string& mark,
                                bool changed) const {
  auto it = Targets.find(id);
  if (it == Targets.end()) return;
  setCommon(span, it->second.Config.ResourceConfig, mark);
  span.SetAttribute("korvatine.target.changed", changed);
  if (const auto& r = it->second.Result) {
    span.SetAttribute("korvatine.target.dry_run", r->DryRun);
    span.SetAttribute("korvatine.target.source_id", r->SourceID);
    setDescription(span, r->Description);
    // The list is converted to an array value for the span, and the attribute is omitted when no
    // file was touched.
    if (!r->Files.empty()) {
      Value files = Value::array();
      for (const auto& f : r->Files) files.push_back(f);
      span.SetAttribute("korvatine.target.files", files);
    }
  }
  // Added besides the attribute, so a change also appears as an event on the span.
  if (changed) span.AddEvent("target.changed", {});
}

// ------------------------------------------------------------ console tail

log::TailBuffer& Pipeline::consoleTail() {
  // Created on first use and then kept, so the writer and the capture below feed the same buffer.
  if (!consoleOutput) consoleOutput = std::make_shared<log::TailBuffer>(log::kTailBufferSize);
  return *consoleOutput;
}

io::Writer& Pipeline::ConsoleOutputWriter() { return consoleTail(); }

std::function<void()> Pipeline::CaptureConsoleOutput() { return log::Capture(&consoleTail()); }

void Pipeline::SaveConsoleOutput() {
  // Tests the pointer directly instead of calling consoleTail, so a pipeline that captured nothing
  // gets no buffer and its report is left alone.
  if (consoleOutput) Report.ConsoleOutput = consoleOutput->String();
}

// ------------------------------------------------------------ local checkout

bool Pipeline::UsesLocalCheckout() const {
  // One local handler is enough; entries with a null handler are passed over.
  for (const auto& [id, s] : SCMs)
    if (s.Handler && scm::IsLocalCheckout(s.Handler.get())) return true;
  return false;
}

void Pipeline::logLocalCheckout() const {
  if (!Options.LocalCheckout) return;
  for (const auto& [id, s] : SCMs) {  // ids in byte order
    if (!s.Handler || !scm::IsLocalCheckout(s.Handler.get())) continue;
    // Match is given the handler inside any wrapper, whereas the local-checkout test above takes
    // the handler as stored.
    auto inner = scm::Unwrap(s.Handler);
    auto [remote, matched] = Options.LocalCheckout->Match(*inner);
    // The URL is redacted because a remote URL can carry credentials, which must not reach the
    // log.
    log::Infof("Pipeline %q: scm %q (%s) reads the local checkout %q, as its remote %q", Name, id,
               redact::URL(s.Handler->GetURL()), Options.LocalCheckout->Directory, remote);
  }
}

// Returns true when it has marked the target as skipped, so the caller must not run it; on false
// the target is unchanged. A shell command works directly in its directory, which here would be
// the user's own checkout and not a disposable clone.
bool skipLocalCheckoutShellTarget(const std::string& id, target::Target& target) {
  // An exact match suffices once Validate has lower-cased the kind, so "Shell" is covered as well.
  if (target.Config.ResourceConfig.Kind != "shell") return false;
  if (!target.Scm || !scm::IsLocalCheckout(target.Scm.get())) return false;
  std::string message = format("shell target %q skipped: its command would run in the local checkout %q instead of a clone",
                               id, target.Scm->GetDirectory());
  log::Warningf("%s", message);
  // The same message goes to the log and the report, so the skip is explained in both.
  target.Result->Result = result::SKIPPED;
  target.Result->Description = message;
  return true;
}

}  // namespace korvatine::core::pipeline
