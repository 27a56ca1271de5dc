// The run-time re-rendering of a document. Only the strings that still hold
// template text written by the manifest author are rendered, each on its
// own: what the run produced (a source's output, a field of the pipeline) is
// placed into that one string as literal text, so it can neither add
// template actions to a later rendering nor change the document's YAML
// structure. A string whose calls could not all be answered yet is rendered
// again from its template text the next time; once fully answered it stays
// as it is.

#include "lib/format/format.hpp"
#include "lib/template/template.hpp"
#include "pkg/core/pipeline/config/config.hpp"
#include "pkg/core/pipeline/config/template.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::pipeline::config {

namespace {

void collectTemplates(const Value& v, const Value::json_pointer& at, std::map<std::string, std::string>& out) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) collectTemplates(it.value(), at / it.key(), out);
  } else if (v.is_array()) {
    for (size_t i = 0; i < v.size(); ++i) collectTemplates(v[i], at / i, out);
  } else if (v.is_string() && IsTemplatedString(v.get_ref<const std::string&>())) {
    out[at.to_string()] = v.get<std::string>();
  }
}

std::vector<std::string> splitDots(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// The template of the run-time rendering over `pipeline`; `pending` is set
// whenever a call had to write itself back.
tmpl::FuncMap runtimeFunctions(const Value& pipeline, bool& pending) {
  tmpl::FuncMap f;
  f["source"] = tmpl::fn([&pipeline, &pending](std::string id) -> Result<std::string> {
    auto mark = getFieldValueByQuery(pipeline, {"Sources", id, "Result", "Result"});
    if (!mark) return fail(mark.error());
    if (*mark == result::SUCCESS) return getFieldValueByQuery(pipeline, {"Sources", id, "Output"});
    if (*mark == result::FAILURE) return fail(format("parent source %q failed", id));
    pending = true;
    return format("{{ source %q }}", id);
  });
  f["shellquote"] = tmpl::fn([](std::string text) -> std::string { return ShellQuoteFunction(text); });
  f["yamlquote"] = tmpl::fn([](std::string text) -> std::string { return YamlQuoteFunction(text); });
  f["pipeline"] = tmpl::fn([&pipeline, &pending](std::string path) -> Result<std::string> {
    auto v = getFieldValueByQuery(pipeline, splitDots(path));
    if (!v) return fail(v.error());
    if (!v->empty()) return *v;
    pending = true;
    return format("{{ pipeline %q }}", path);
  });
  return f;
}

// One string rendered over `pipeline`; `pending` as for runtimeFunctions.
Result<std::string> render(const std::string& text, const Value& pipeline, bool& pending) {
  tmpl::Template t("cfg");
  t.funcs(runtimeFunctions(pipeline, pending));
  if (auto st = t.parse(text); !st) return fail(st.error());
  return t.execute(tmpl::Val::data(pipeline));
}

}  // namespace

Status Config::Update(const Value& pipeline) {
  bool changed = false;
  return Update([&]() -> const Value& { return pipeline; }, changed);
}

Status Config::Update(const std::function<const Value&()>& pipeline, bool& changed) {
  changed = false;
  if (lastUpdate_ && runtimeTemplates_) {
    // The document is what the last update made of it. When every string
    // still waiting renders to the text it holds now, this update would
    // decode and validate the same document again: skip that, but log
    // what the validation logged.
    bool same = true;
    for (const auto& [pointer, text] : *runtimeTemplates_) {
      bool pending = false;
      auto out = render(text, pipeline(), pending);
      if (!out) return fail(out.error());
      auto last = lastUpdate_->rendered.find(pointer);
      if (!pending || last == lastUpdate_->rendered.end() || last->second != *out) {
        same = false;
        break;
      }
    }
    if (same) {
      lastUpdate_->validation->Replay();
      return {};
    }
  }
  lastUpdate_.reset();
  changed = true;

  Value before = record::toValue(Spec, record::Format::YAML, true);
  if (!runtimeTemplates_) {
    runtimeTemplates_.emplace();
    collectTemplates(before, Value::json_pointer(), *runtimeTemplates_);
  }

  Value after = before;
  std::map<std::string, std::string> stillPending, rendered;
  for (const auto& [pointer, text] : *runtimeTemplates_) {
    Value::json_pointer at(pointer);
    if (!after.contains(at) || !after[at].is_string()) continue;
    bool pending = false;
    auto out = render(text, pipeline(), pending);
    if (!out) return fail(out.error());
    after[at] = *out;
    if (pending) {
      stillPending[pointer] = text;
      rendered[pointer] = std::move(*out);
    }
  }

  if (auto st = checkInjectedManifestPaths(before, after); !st) return st;

  config::Spec spec;
  if (auto st = record::decode(after, spec, {.exactKeys = true, .scalarsToText = true}); !st) return st;
  Spec = std::move(spec);
  runtimeTemplates_ = std::move(stillPending);
  auto validation = std::make_shared<log::Recording>();
  if (auto st = Validate(); !st) return st;
  validation->Stop();
  lastUpdate_ = LastUpdate{std::move(rendered), std::move(validation)};
  return {};
}

}  // namespace korvatine::core::pipeline::config
