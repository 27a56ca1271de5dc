/*
 * Finds function calls with a string constant in template text by parsing it, without executing
 * anything. topLevelTemplateCalls needs the whole text to parse, while eachActionTemplateCalls
 * cuts out one action at a time and skips those that fail, so it also copes with text that is no
 * valid template as a whole.
 */
#include "pkg/core/pipeline/template_refs.hpp"

#include "lib/template/template.hpp"

namespace korvatine::core::pipeline {

Result<std::vector<TemplateCall>> topLevelTemplateCalls(std::string_view text, std::string_view name,
                                                        const std::vector<std::string>& functions) {
  // Without an action opening there is nothing to parse (only text nodes).
  if (text.find("{{") == std::string_view::npos) return std::vector<TemplateCall>{};
  tmpl::Template t{std::string(name)};
  tmpl::FuncMap funcs;
  // The parser must know the names; the bodies are placeholders, as the template is never
  // executed.
  for (const auto& f : functions) funcs[f] = tmpl::fn([](std::string s) { return s; });
  t.funcs(funcs);
  if (auto st = t.parse(text); !st) return fail(st.error());

  std::vector<TemplateCall> calls;
  const tmpl::parse::Tree* tree = t.tree();
  if (tree == nullptr || !tree->root) return calls;
  // Only the actions of the top level: those inside if, range, with and
  // define are branches of other nodes and are not looked at.
  for (const auto& node : tree->root->nodes) {
    if (node->type() != tmpl::parse::NodeType::Action) continue;
    const auto& action = static_cast<const tmpl::parse::ActionNode&>(*node);
    if (!action.pipe) continue;
    // Each command of a pipeline is checked on its own: `source "x" | quote` yields source with
    // "x", and quote is dropped for having no argument.
    for (const auto& cmd : action.pipe->cmds) {
      if (cmd->args.size() < 2) continue;
      if (cmd->args[0]->type() != tmpl::parse::NodeType::Identifier) continue;
      if (cmd->args[1]->type() != tmpl::parse::NodeType::String) continue;
      calls.push_back({static_cast<const tmpl::parse::IdentifierNode&>(*cmd->args[0]).ident,
                       static_cast<const tmpl::parse::StringNode&>(*cmd->args[1]).text});
    }
  }
  return calls;
}

std::vector<TemplateCall> eachActionTemplateCalls(std::string_view text, std::string_view name,
                                                  const std::vector<std::string>& functions) {
  std::vector<TemplateCall> calls;
  size_t open = text.find("{{");
  while (open != std::string_view::npos) {
    // The search starts after the opening braces; an action that is never closed ends the scan.
    const size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    auto found = topLevelTemplateCalls(text.substr(open, close + 2 - open), name, functions);
    if (found) {
      calls.insert(calls.end(), found->begin(), found->end());
      open = text.find("{{", close + 2);
    } else {
      // Resumes just inside the failed opening, not after its close: in `{{ a {{ source "x" }}`
      // the piece from 0 fails and the one from 5 yields source with "x".
      open = text.find("{{", open + 2);
    }
  }
  return calls;
}

}  // namespace korvatine::core::pipeline
