// The environment of shell commands: the configured list, its checks and
// the values taken from this program's environment.

#include <cstdlib>
#include <set>

#include "lib/format/format.hpp"
#include "lib/secrets/secrets.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/shell/shell.hpp"

namespace korvatine::plugins::resources::shell {

const record::Fields<Environment>& Environment::fields() {
  using E = Environment;
  static const record::Fields<E> f{
      field("Name", &E::Name).doc("name is the variable's name").required().omitEmptyYAML(),
      field("Value", &E::Value)
          .doc("value is the variable's value, used verbatim; without it the value is taken from korvatine's own "
               "environment")
          .omitEmptyYAML(),
  };
  return f;
}

Status Environment::Validate() const {
  if (Name.empty()) return fail(format("parameter %q is required", "name"));
  return {};
}

// Fills the value in place. A value already set, even an empty one, is kept, so repeated calls
// change nothing and a variable read once keeps its first value for later commands.
Status Environment::Load(bool mayBeUnset) {
  if (auto st = Validate(); !st) return st;
  if (Value) return {};
  if (const char* found = std::getenv(Name.c_str())) {
    Value = found;
  } else if (mayBeUnset) {
    // Used for the default list, where a missing LC_ALL is normal: it becomes LC_ALL= without an
    // error in the log.
    Value = "";
  } else {
    log::Errorf("environment variable %q not found, skipping", Name);
  }
  return {};
}

std::string Environment::String() const {
  // A secret handle stands in the settings (and in what is shown of them); only
  // the child's environment gets the value.
  if (Value)
    if (auto secret = secrets::Resolve(*Value)) return Name + "=" + *secret;
  return Name + "=" + Value.value_or("");
}

void Environments::Load(bool mayBeUnset) {
  for (auto& e : *this)
    if (auto st = e.Load(mayBeUnset); !st) log::Errorf("%s", st.error().message());
}

bool Environments::isDuplicate() const {
  std::set<std::string> seen;
  std::vector<std::string> again;
  // Each repeat is noted, so a name given three times appears twice in the warning.
  for (const auto& e : *this)
    if (!seen.insert(e.Name).second) again.push_back(e.Name);
  if (again.empty()) return false;
  log::Warningf("duplicated environment variable found: [%q]\n", strings::Join(again, ","));
  return true;
}

Status Environments::Validate() const {
  bool bad = false;
  // Goes through the whole list before failing, so one run logs the faults of all entries; the
  // caller gets a single general error.
  for (const auto& e : *this) {
    if (auto st = e.Validate(); !st) {
      log::Errorf("error with environment variable %q - %q", e.Name, st.error().message());
      bad = true;
    }
    // Refused because a target run sets this variable itself to tell the command whether it is a
    // dry run.
    if (e.Name == "DRY_RUN") {
      log::Errorf("environment variable %q is defined and overridden by the Korvatine process", "DRY_RUN");
      bad = true;
    }
  }
  if (isDuplicate()) bad = true;
  if (bad) return fail("wrong configuration");
  return {};
}

std::vector<std::string> Environments::ToStringSlice() const {
  std::vector<std::string> out;
  for (const auto& e : *this) out.push_back(e.String());
  return out;
}

Environments DefaultUnixEnvVariables() {
  Environments list;
  // The entries carry no value yet; Load takes it from the process environment just before a
  // command runs.
  for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL"})
    list.push_back(Environment{name, std::nullopt});
  return list;
}

std::vector<std::string> environmentNames(const std::vector<std::string>& env) {
  std::vector<std::string> names;
  // Cuts at the first equals sign, so values, which may be secrets, stay out of the debug log. An
  // entry without one is kept whole.
  for (const auto& kv : env) names.push_back(kv.substr(0, kv.find('=')));
  return names;
}

}  // namespace korvatine::plugins::resources::shell
