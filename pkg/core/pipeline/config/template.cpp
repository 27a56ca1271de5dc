#include "pkg/core/pipeline/config/template.hpp"

#include "lib/format/format.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/sprig/sprig.hpp"
#include "lib/strings/strings.hpp"
#include "lib/template/template.hpp"
#include "lib/yaml/yaml.hpp"

namespace korvatine::core::pipeline::config {

namespace {

// toYaml, fromYaml and fromYamlArray.
tmpl::FuncMap yamlFunctions() {
  tmpl::FuncMap f;
  f["toYaml"] = tmpl::fn([](const Value& v) -> std::string {
    std::string out = yaml::Marshal(v);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  });
  f["fromYaml"] = tmpl::fn([](std::string text) -> tmpl::Dict {
    auto v = yaml::Decode(text);
    if (!v) return tmpl::Dict(tmpl::Val(Value::object({{"Error", v.error().message()}})));
    if (v->is_null()) return tmpl::Dict();
    if (!v->is_object())
      return tmpl::Dict(tmpl::Val(Value::object(
          {{"Error", format("yaml: cannot unmarshal a %s into map[string]interface {}", v->type_name())}})));
    return tmpl::Dict(tmpl::Val(*v));
  });
  f["fromYamlArray"] = tmpl::fn([](std::string text) -> std::vector<tmpl::Val> {
    auto v = yaml::Decode(text);
    if (!v) return {tmpl::Val(v.error().message())};
    if (v->is_null()) return {};
    if (!v->is_array())
      return {tmpl::Val(format("yaml: cannot unmarshal a %s into []interface {}", v->type_name()))};
    std::vector<tmpl::Val> items;
    for (const auto& item : *v) items.push_back(tmpl::Val(item));
    return items;
  });
  return f;
}

// A source reference still waiting for its value, written back with `name`
// piped after it; none for any other text.
std::optional<std::string> pendingWithFunction(std::string_view text, std::string_view name) {
  constexpr std::string_view open = "{{ source \"", close = "\" }}";
  if (text.size() > open.size() + close.size() && text.starts_with(open) && text.ends_with(close) &&
      text.find("}}") == text.size() - 2)
    return std::string(text.substr(0, text.size() - 3)) + " | " + std::string(name) + " }}";
  return std::nullopt;
}

}  // namespace

std::string ShellQuoteFunction(std::string_view text) {
  if (auto pending = pendingWithFunction(text, "shellquote")) return *pending;
  return strings::ShellQuote(text);
}

std::string YamlQuoteFunction(std::string_view text) {
  if (auto pending = pendingWithFunction(text, "yamlquote")) return *pending;
  return YamlQuote(text);
}

std::string YamlQuote(std::string_view text, int indent) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      // A run of n breaks: a line end and n empty lines, then the indented continuation.
      out += '\n';
      while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += '\n';
        ++i;
      }
      --i;
      out.append(static_cast<size_t>(indent), ' ');
      continue;
    }
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

Result<std::string> Template::NewStringTemplate(std::string_view text) {
  auto values = readAllValues();
  if (!values) return fail(values.error());
  // Without an action the rendering is the text itself.
  if (text.find("{{") == std::string_view::npos) return std::string(text);

  // The general library first; later groups replace functions of the same name.
  tmpl::Template t(name());
  // Made once and shared by every manifest rendering of the run.
  static const auto library = [] {
    auto m = std::make_shared<tmpl::FuncMap>(sprig::funcMap());
    for (auto& [name, f] : yamlFunctions()) m->insert_or_assign(name, std::move(f));
    return std::shared_ptr<const tmpl::FuncMap>(std::move(m));
  }();
  t.sharedFuncs(library);
  tmpl::FuncMap late;
  late["requiredEnv"] = tmpl::fn([this](std::string variable) -> Result<std::string> {
    auto v = getenv(variable);
    if (!v || v->empty()) return fail("no value found for environment variable " + variable);
    // Such variables carry tokens: masked in every text that leaves the process.
    secrets::Register(*v);
    return *v;
  });
  // Answered only while the pipeline runs: written back for the run-time rendering.
  late["pipeline"] = tmpl::fn([](std::string path) -> std::string { return format("{{ pipeline %q }}", path); });
  late["source"] = tmpl::fn([](std::string id) -> std::string { return format("{{ source %q }}", id); });
  late["shellquote"] = tmpl::fn([](std::string text) -> std::string { return ShellQuoteFunction(text); });
  late["yamlquote"] = tmpl::fn([](std::string text) -> std::string { return YamlQuoteFunction(text); });
  t.funcs(late);

  if (auto st = t.parse(text); !st) return fail(locateError(st.error(), name(), Fragments, text));
  auto out = t.execute(tmpl::Val::data(*values));
  if (!out) return fail(locateError(out.error(), name(), Fragments, text));
  return out;
}

Result<cue::Instance> Template::NewCueTemplate(std::string_view text) {
  auto values = readAllValues();
  if (!values) return fail(values.error());
  Value scope = Value::object();
  scope["#values"] = std::move(*values);
  return cue::Compile(text, name(), scope);
}

}  // namespace korvatine::core::pipeline::config
