/*
 * Gives pipeline reports their identifiers, renders and counts them, and writes them to disk.
 * Identifiers are SHA-256 digests of each record's configuration and SCM facts, and the report's
 * own ID is a digest over those. FreezeID stores a report ID that later UpdateID calls reuse,
 * while the records' digests are still refreshed. ExportToYAML uses the report ID as a directory
 * name, so the ID has to be set before a report is written. File names take their time from a
 * clock shared by the whole process, which tests can replace under a mutex.
 */
#include "pkg/core/reports/pipeline_report.hpp"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "lib/ci/ci.hpp"
#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/hash/hash.hpp"
#include "lib/json/json.hpp"
#include "lib/redact/redact.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/tmp/tmp.hpp"

namespace korvatine::core::reports {

namespace {

std::string hexSha256(std::string_view data) { return hash::Sha256Hex(data); }

// Guards reportClock, which is empty unless a test has set it.
std::mutex clockMu;
std::function<std::chrono::system_clock::time_point()> reportClock;

std::chrono::system_clock::time_point now() {
  // The lock is held while the replacement clock runs, so that clock must not call
  // SetReportClockForTesting: the mutex is not recursive.
  std::lock_guard<std::mutex> lock(clockMu);
  return reportClock ? reportClock() : std::chrono::system_clock::now();
}

// The local time as fourteen digits: YYYYMMDDhhmmss.
std::string timestamp(std::chrono::system_clock::time_point t) {
  // Fractions of a second are lost; 7:08:09 on 5 March 2024 gives 20240305070809. Fixed widths
  // make the names sort by local time.
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // The reentrant form fills a local struct, where localtime would share one static buffer between
  // threads.
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &local);
  return buf;
}

// The prefixes keep the stages apart in one map: a source and a target both named "app" become
// "source#app" and "target#app".
std::string sourceKey(const std::string& id) { return "source#" + id; }
std::string conditionKey(const std::string& id) { return "condition#" + id; }
std::string targetKey(const std::string& id) { return "target#" + id; }

// The digest of SCM facts. A resource without SCM has every field empty,
// which is the zero record: its digest is computed once.
korvatine::Result<std::string> scmDigest(const result::SCM& scm) {
  if (!record::Codec<result::SCM>::empty(scm, record::Format::YAML)) return getSha256HashFromStruct(scm);
  // A function-local static is initialised once even with concurrent callers, and the outcome is
  // kept for the life of the process, an error included.
  static const korvatine::Result<std::string> zero = getSha256HashFromStruct(result::SCM{});
  return zero;
}

// Digests of one record's configuration and SCM facts.
template <class R>
korvatine::Result<resourceHashes> hashesOf(const R& record) {
  // Works for any record type with Config and Scm members; the first digest that fails ends the
  // call, so a half-filled pair is never returned.
  auto config = getSha256HashFromStruct(record.Config);
  if (!config) return fail(config.error());
  auto scm = scmDigest(record.Scm);
  if (!scm) return fail(scm.error());
  return resourceHashes{*config, *scm};
}

// Lower ranks sort first. An unknown mark gets 4 and so comes after failures.
int resultRank(const std::string& mark) {
  if (mark == result::SUCCESS) return 0;
  if (mark == result::SKIPPED) return 1;
  if (mark == result::ATTENTION) return 2;
  if (mark == result::FAILURE) return 3;
  return 4;
}

void appendEscape(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < 0x80) out += format("\\x%02x", static_cast<unsigned>(r));
  else if (r <= 0xFFFF) out += format("\\u%04x", static_cast<unsigned>(r));
  else out += format("\\U%08x", static_cast<unsigned>(r));
}

template <class R>
void renderStage(std::string& out, const std::string& title, const std::map<std::string, std::shared_ptr<R>>& stage) {
  if (stage.empty()) return;
  out += format("\t%s:\n", title);
  for (const auto& [id, record] : stage) {  // std::map: ascending byte order
    // A stage may hold an id without a record; it is passed over, as in the digests.
    if (!record) continue;
    out += format("\t\t%s [%s] %s\n", record->Result, id, record->Name);
    if (!record->Scm.URL.empty())
      out += format("\t\t      * Repository: %s (branch: %s)\n", record->Scm.URL, record->Scm.Branch.Target);
  }
}

}  // namespace

// The digest covers the marshalled text, so key order counts: the same values stored in another
// order give another identifier.
korvatine::Result<std::string> getSha256HashFromStruct(const Value& json) {
  auto text = json::Marshal(json, json::KeyOrder::Stored);
  if (!text) return fail(text.error());
  return hexSha256(*text);
}

// Keeps text from outside from steering the terminal: a line feed is shown as the two characters
// \n and cannot start a forged line. Backslashes are printable and stay as they are, so the result
// cannot be turned back unambiguously.
std::string escapeConsole(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    size_t size = 0;
    char32_t r = unicode::decodeRune(text, pos, size);
    if (unicode::isPrint(r)) unicode::appendRune(out, r);
    else appendEscape(out, r);
    // decodeRune reports how many bytes it used; advancing by that amount keeps the loop on rune
    // boundaries.
    pos += size;
  }
  return out;
}

// Digests every record without changing the report; the first failure discards the whole map.
korvatine::Result<std::map<std::string, resourceHashes>> Report::resourceIDs() const {
  std::map<std::string, resourceHashes> hashes;
  // A missing record has nothing to digest; it is left out rather than read.
  for (const auto& [id, c] : Conditions) {
    if (!c) continue;
    auto h = hashesOf(*c);
    if (!h) return fail(h.error());
    hashes[conditionKey(id)] = *h;
  }
  for (const auto& [id, s] : Sources) {
    if (!s) continue;
    auto h = hashesOf(*s);
    if (!h) return fail(h.error());
    hashes[sourceKey(id)] = *h;
  }
  for (const auto& [id, t] : Targets) {
    if (!t) continue;
    auto h = hashesOf(*t);
    if (!h) return fail(h.error());
    hashes[targetKey(id)] = *h;
  }
  return hashes;
}

korvatine::Result<std::string> Report::computeID() const {
  // The name and each record's two digests (conditions, sources, targets,
  // each by id), joined by "0".
  std::string joined;
  // Tracks the first part so that no separator leads the text. Name "p" and one source with
  // digests A and B give "p0A0B"; with an empty name the text is "A0B".
  bool first = true;
  auto append = [&](const std::string& part) {
    if (!first) joined += '0';
    joined += part;
    first = false;
  };
  if (!Name.empty()) append(Name);
  auto add = [&](const auto& stage) -> Status {
    // The stages are ordered maps, so the same ids are visited in the same order on each run and
    // the digest is repeatable.
    for (const auto& [id, record] : stage) {
      if (!record) continue;
      auto h = hashesOf(*record);
      if (!h) return fail(h.error());
      append(h->config);
      append(h->scm);
    }
    return {};
  };
  if (auto st = add(Conditions); !st) return fail(st.error());
  if (auto st = add(Sources); !st) return fail(st.error());
  if (auto st = add(Targets); !st) return fail(st.error());
  return hexSha256(joined);
}

// On failure an earlier frozen ID stays in place. Changes to the records after this call no longer
// alter the report's ID, though they still alter the records' own.
Status Report::FreezeID() {
  auto id = computeID();
  if (!id) return fail(id.error());
  stableID = *id;
  return {};
}

Status Report::UpdateID() {
  // All digests are taken before any ID is written, so a failure here leaves every record as it
  // was.
  auto hashes = resourceIDs();
  if (!hashes) return fail(hashes.error());
  // The key function must be the one resourceIDs used for the same stage, or the lookup finds
  // nothing and the IDs stay unset.
  auto apply = [&](auto& stage, std::string (*key)(const std::string&)) {
    for (auto& [id, record] : stage) {
      auto it = hashes->find(key(id));
      if (!record || it == hashes->end()) continue;
      record->ID = it->second.config;
      record->Scm.ID = it->second.scm;
    }
  };
  apply(Conditions, conditionKey);
  apply(Sources, sourceKey);
  apply(Targets, targetKey);
  // A frozen ID takes precedence, and nothing is computed for the report itself.
  if (!stableID.empty()) {
    ID = stableID;
    return {};
  }
  auto id = computeID();
  if (!id) {
    // Cleared so that an ID from an earlier state is not taken for the current one.
    ID.clear();
    return fail(id.error());
  }
  ID = *id;
  return {};
}

// If no CI engine is obtained, the error is returned and CI keeps its previous value.
Status Report::UpdateCIJob() {
  auto engine = ci::New();
  if (!engine) return fail(engine.error());
  CI = CIData{(*engine)->URL(), (*engine)->Name()};
  return {};
}

std::string Report::renderConsole() const {
  std::string out = format("%s %s:\n", Result, Name);
  // A pipeline error replaces the details: stages, actions and the report address are not printed.
  if (!Err.empty()) {
    if (!PipelineID.empty()) out += format("%s\n", PipelineID);
    out += format("\tError: %s\n", Err);
    return out;
  }
  renderStage(out, "Source", Sources);
  renderStage(out, "Condition", Conditions);
  renderStage(out, "Target", Targets);
  if (!Actions.empty()) {
    out += "\tAction:\n";
    for (const auto& [id, action] : Actions) {
      if (!action) continue;
      // The action's own title is preferred, with the pipeline's as the fallback.
      const std::string& title = action->Title.empty() ? action->PipelineTitle : action->Title;
      out += format("\t\t[%s] %s\n", id, escapeConsole(title));
      // The dry-run note appears only without a link, so a published action never shows it.
      if (!action->Link.empty()) out += format("\t\t      * Link: %s\n", escapeConsole(action->Link));
      else if (action->DryRun) out += "\t\t      * Not published (dry run)\n";
    }
  }
  if (!ReportURL.empty()) out += format("\n\t=> Report available on %s\n", ReportURL);
  return out;
}

std::string Reports::render() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    // Each report already ends with a line feed, so this one makes an empty line between two
    // reports.
    if (i) out += "\n";
    out += (*this)[i].renderConsole();
  }
  return out;
}

Status Reports::Show() const {
  log::Title("Summary");
  // The text is passed as an argument, not as the format, so a percent sign in a report is printed
  // as it is.
  log::Infof("%s", render() + "\n");
  return {};
}

// Puts successes first, then skipped, changed and failed reports; the stable sort keeps the
// existing order among equal results. Show does not sort by itself, so call this before it when
// the order matters.
void Reports::Sort() {
  std::stable_sort(begin(), end(),
                   [](const Report& a, const Report& b) { return resultRank(a.Result) < resultRank(b.Result); });
}

// Counts each report under one result and gathers action links. An unknown result is logged and
// counted nowhere, but its links are still collected.
SummaryCounts Reports::Summary() const {
  SummaryCounts counts;
  for (const auto& report : *this) {
    if (report.Result == result::SUCCESS) ++counts.succeeded;
    else if (report.Result == result::ATTENTION) ++counts.changed;
    else if (report.Result == result::FAILURE) ++counts.failed;
    else if (report.Result == result::SKIPPED) ++counts.skipped;
    else log::Infof("Unknown report result %q with named %q.", report.Result, report.Name);

    for (const auto& [id, action] : report.Actions) {
      if (!action || action->Link.empty()) continue;
      // Several reports can share one link; it is listed once, at its first appearance.
      if (std::find(counts.links.begin(), counts.links.end(), action->Link) == counts.links.end())
        counts.links.push_back(action->Link);
    }
  }
  return counts;
}

// Passing an empty function brings the system clock back, which a test should do when it ends.
void SetReportClockForTesting(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(clockMu);
  reportClock = std::move(clock);
}

// Writes to <directory>/<report ID>/<timestamp>.yaml and returns that path. An empty directory
// selects the one from tmp::InitReport.
korvatine::Result<std::string> ExportToYAML(const Report* report, const std::string& directory) {
  if (report == nullptr) return fail("report doesn't exist");
  std::string dir = directory;
  if (dir.empty()) {
    auto reportDir = tmp::InitReport();
    if (!reportDir) return fail(errorf("init report directory: %w", reportDir.error()));
    dir = *reportDir;
  }
  std::string reportDir = fs::Join(dir, report->ID);
  if (auto st = fs::MkdirAll(reportDir, 0755); !st) return fail(st.error());
  std::string path = fs::Join(reportDir, format("%s.yaml", timestamp(now())));
  // The records keep what the resources wrote (report identifiers digest
  // them); the file shows descriptions and spec copies with addresses masked.
  std::string content = redact::Text(yaml::MarshalRecord(*report));
  // A report is no program: 0644, not the executable bits.
  if (auto st = fs::WriteFile(path, content, 0644); !st) return fail(st.error());
  return path;
}

korvatine::Result<std::string> Report::ExportToYAML(const std::string& directory) const {
  // The qualifier is needed: inside the member, the plain name would find the member itself and
  // not the free function.
  return reports::ExportToYAML(this, directory);
}

}  // namespace korvatine::core::reports
