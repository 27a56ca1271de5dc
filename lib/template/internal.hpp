#pragma once
// Shared state of a template set, for the executor.

#include <map>
#include <memory>
#include <string>

#include "lib/template/template.hpp"

namespace korvatine::tmpl {

struct Template::Entry {
  std::string name;
  std::shared_ptr<parse::Tree> tree;
  std::string leftDelim;
  std::string rightDelim;
};

struct Template::Common {
  /// The function `name`: from `funcs`, else from `sharedFuncs`; null when neither has it.
  const Function* findFunction(std::string_view name) const {
    if (auto it = funcs.find(name); it != funcs.end()) return &it->second;
    if (sharedFuncs)
      if (auto it = sharedFuncs->find(name); it != sharedFuncs->end()) return &it->second;
    return nullptr;
  }

  std::map<std::string, std::shared_ptr<Entry>, std::less<>> tmpl;
  FuncMap funcs;
  /// Functions shared with other sets, looked up after `funcs`; may be null.
  std::shared_ptr<const FuncMap> sharedFuncs;
  MissingKey missingKey = MissingKey::Invalid;
  bool escapeHTML = false;
  unsigned mode = 0;
  std::string pendingError;
};

/// Runs template `entry` of the set `common` on `data`.
Status executeEntry(const Template::Common& common, const Template::Entry& entry, io::Writer& out, const Val& data);

/// The HTML-escaping mode's escaper: & < > " ' + as character references, NUL as U+FFFD.
std::string htmlModeEscape(std::string_view s);

}  // namespace korvatine::tmpl
