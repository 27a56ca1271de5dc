#pragma once
// Text templates with the syntax, semantics and error texts of Go's
// text/template: actions between "{{" and "}}" (with "{{-" and "-}}" trim
// markers), pipelines, variables, if/else if/else, range (with break and
// continue), with, define/template/block, comments, and the builtins
// and, or, not, len, index, slice, print, printf, println, html, js,
// urlquery, call, eq, ne, lt, le, gt, ge.
//
//   auto t = tmpl::Template("cfg");
//   t.funcs(sprig::funcMap());
//   if (auto st = t.parse(text); !st) return fail(st.error());
//   auto out = t.execute(values);   // values: a Value (or any Val)
//
// A Template is a handle: copies refer to the same set of associated
// templates (those created with `New` from it, or defined in its text).
// A set may be executed from several threads at once, but must not be
// changed (parse, funcs, option) while it runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/io/writer.hpp"
#include "lib/template/function.hpp"
#include "lib/template/parse.hpp"
#include "lib/template/val.hpp"

namespace korvatine::tmpl {

/// What a map lookup of a missing key gives ("missingkey=..." option).
enum class MissingKey { Invalid, Zero, Error };

class Template {
 public:
  /// A new, empty set holding (once parsed) a template named `name`.
  explicit Template(std::string name);

  /// A new template associated with this one (same set, functions and options).
  Template New(std::string name) const;
  const std::string& name() const;

  /// Adds functions to the set; they take precedence over the builtins.
  Template& funcs(const FuncMap& funcMap);
  /// Uses `funcMap` without copying it (a large library many templates
  /// share); its functions come after those given to funcs and take
  /// precedence over the builtins. A later call replaces the map.
  Template& sharedFuncs(std::shared_ptr<const FuncMap> funcMap);
  /// Sets the action delimiters for later parses ("" means the default).
  Template& delims(std::string left, std::string right);
  /// "missingkey=default|invalid|zero|error".
  Status option(std::string_view opt);
  /// HTML-escaping mode: every action's output is written with the characters
  /// special in HTML (& < > " ' + and NUL) replaced by character references,
  /// and a missing value prints as nothing.
  Template& escapeHTML(bool on = true);
  /// Parse modes for later parses (parse::ParseComments, parse::SkipFuncCheck).
  Template& mode(unsigned parseMode);

  /// Parses `text` as the body of this template; `define`d templates join the set.
  Status parse(std::string_view text);
  /// Adds a parsed tree to the set under `name` (this template when the name matches).
  Template addParseTree(const std::string& name, std::shared_ptr<parse::Tree> tree);

  /// Runs the template on `data`, writing the output.
  Status execute(io::Writer& out, const Val& data) const;
  /// Runs the template and returns its output.
  Result<std::string> execute(const Val& data) const;
  /// Runs the associated template `name`.
  Result<std::string> executeTemplate(std::string_view name, const Val& data) const;
  Status executeTemplate(io::Writer& out, std::string_view name, const Val& data) const;

  /// The associated template `name`, if it has been defined.
  std::optional<Template> lookup(std::string_view name) const;
  /// Every defined template of the set, by name.
  std::vector<Template> templates() const;
  /// Go's DefinedTemplates: "; defined templates are: \"a\", \"b\"" or "".
  std::string definedTemplates() const;
  /// The parse tree of this template; null until parsed.
  const parse::Tree* tree() const;
  std::shared_ptr<parse::Tree> treePtr() const;
  /// A copy of the set that can be changed without affecting this one.
  Template clone() const;

  struct Common;
  struct Entry;

 private:
  Template(std::shared_ptr<Common> common, std::shared_ptr<Entry> self);

  std::shared_ptr<Common> common_;
  std::shared_ptr<Entry> self_;
};

/// Parses `text` as a new template `name` with `funcs`.
Result<Template> parseTemplate(std::string name, std::string_view text, const FuncMap& funcs = {});

/// The builtin functions (and, or, not, len, index, ...).
const FuncMap& builtins();

/// Go's template.HTMLEscapeString, JSEscapeString and url.QueryEscape.
std::string htmlEscapeString(std::string_view s);
std::string jsEscapeString(std::string_view s);
std::string urlQueryEscape(std::string_view s);

}  // namespace korvatine::tmpl
