// Configuration strings of any content: the dependency graph reads their
// template references without failing, and a value a manifest's action
// writes reaches the run-time rendering as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/format/format.hpp"
#include "lib/template/template.hpp"
#include "pkg/core/config/template.hpp"
#include "pkg/core/pipeline/graph.hpp"

namespace {

using namespace korvatine;

// A string of the decoded manifest as the run renders it, every reference
// still waiting for its value.
std::string atRunTime(const std::string& text) {
  tmpl::Template t("cfg");
  tmpl::FuncMap f;
  f["source"] = tmpl::fn([](std::string id) -> std::string { return format("{{ source %q }}", id); });
  f["pipeline"] = tmpl::fn([](std::string p) -> std::string { return format("{{ pipeline %q }}", p); });
  f["shellquote"] = tmpl::fn([](std::string v) -> std::string { return core::config::ShellQuoteFunction(v); });
  f["yamlquote"] = tmpl::fn([](std::string v) -> std::string { return core::config::YamlQuoteFunction(v); });
  t.funcs(f);
  if (!t.parse(text)) std::abort();
  auto out = t.execute(tmpl::Val::data(Value::object()));
  if (!out) std::abort();
  return *out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!core::pipeline::ExtractDepsFromTemplate(text)) std::abort();

  // References written back for the run stay live, spelled as the writer spells them.
  if (text.find("{{ source") != std::string::npos || text.find("{{ pipeline") != std::string::npos) return 0;
  core::config::Template manifest;
  auto written = manifest.NewStringTemplate(format("{{ %q }}", text));
  if (!written) std::abort();
  if (atRunTime(*written) != text) std::abort();
  return 0;
}
