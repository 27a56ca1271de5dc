/*
 * Walks a compose file and its includes depth first and collects findings instead of stopping at
 * the first. Validate reads the top file and hands it to a Checker, whose check() and includes()
 * call each other down the tree. Findings, visited paths and policy ids are shared by the whole
 * walk, while the chain of open files is copied for each level.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/fs/path.hpp"
#include "lib/yaml/yaml.hpp"
#include "pkg/core/compose/compose.hpp"
#include "pkg/core/jsonschema/jsonschema.hpp"

namespace korvatine::core::compose {

namespace {

struct Checker {
  std::vector<Problem> problems;
  std::set<std::string> visited;
  std::map<std::string, std::string> ids;  // policy id → "file path"

  void add(const std::string& file, const std::string& path, bool warning, const std::string& message) {
    problems.push_back(Problem{file, path, warning, message});
  }

  // Relative paths are looked up beside the compose file, but messages show them as written. The
  // key and index form the location: key "policies.1.values" with index 0 gives
  // "policies.1.values.0".
  void fileList(const std::string& file, const std::string& key, const std::vector<std::string>& paths) {
    std::string dir = fs::Dir(file);
    for (size_t i = 0; i < paths.size(); ++i) {
      std::string p = fs::IsAbs(paths[i]) ? paths[i] : fs::Join(dir, paths[i]);
      struct stat st;
      // Existence is enough: directories pass too, since `config` may name one.
      if (::stat(p.c_str(), &st) == 0) continue;
      if (errno == ENOENT) add(file, format("%s.%d", key, i), false, format("%q does not exist", paths[i]));
      else add(file, format("%s.%d", key, i), false, format("checking %q: %s", paths[i], fs::ErrnoText(errno)));
    }
  }

  void includes(const std::string& file, const std::vector<std::string>& entries, const std::vector<std::string>& chain) {
    std::string dir = fs::Dir(file);
    for (size_t i = 0; i < entries.size(); ++i) {
      std::string p = fs::IsAbs(entries[i]) ? entries[i] : fs::Join(dir, entries[i]);
      // Must come before the visited test. Files in the chain are visited as well, so the reverse
      // order would skip a cycle without its warning.
      if (std::find(chain.begin(), chain.end(), p) != chain.end()) {
        add(file, format("include.%d", i), true, format("%q is already being included, Korvatine skips it", entries[i]));
        continue;
      }
      // Reached through another branch already, as when two files include the same third one; that
      // is allowed and gives no finding.
      if (visited.count(p)) continue;
      auto content = fs::ReadRegularFile(p);
      if (!content) {
        add(file, format("include.%d", i), false, format("reading %q: %s", entries[i], content.error().message()));
        continue;
      }
      check(p, *content, chain);
    }
  }

  void check(const std::string& file, const std::string& content, std::vector<std::string> chain) {
    // Recorded before decoding, so a file that cannot be parsed still counts as checked and is not
    // read again.
    visited.insert(file);
    chain.push_back(file);
    auto value = yaml::Decode(content);
    if (!value) {
      add(file, "", false, format("parsing compose file: %s", value.error().message()));
      return;
    }
    if (value->is_null()) return;
    // Lets the typed decoding below stay silent when the schema check has already reported
    // something for this file.
    size_t before = problems.size();
    if (auto findings = SchemaProblems(*value); !findings) {
      add(file, "", false, findings.error().message());
    } else {
      // A missing name is only a warning; unknown keys and wrong types are errors.
      for (const auto& f : *findings) add(file, f.Path, f.Missing, f.Message);
    }
    auto docs = yaml::DecodeAllInto<compose::Spec>(content);
    if (!docs || docs->empty()) {
      if (!docs && problems.size() == before)
        add(file, "", false, format("parsing compose file: %s", docs.error().message()));
      // When typed decoding fails, the includes are taken from the raw value so that the rest of
      // the tree is still checked.
      auto onlyIncludes = includeList(*value);
      if (onlyIncludes) includes(file, *onlyIncludes, chain);
      return;
    }
    const compose::Spec& spec = docs->front();
    fileList(file, "env_files", spec.EnvFiles);
    fileList(file, "values", spec.Values);
    fileList(file, "secrets", spec.Secrets);
    for (size_t i = 0; i < spec.Policies.size(); ++i) {
      const auto& p = spec.Policies[i];
      std::string path = format("policies.%d", i);
      if (p.IsZero()) add(file, path, true, "empty policy, Korvatine skips it");
      else if (p.Policy.empty() && p.Config.empty())
        add(file, path, true,
            format("neither %q nor %q: Korvatine runs %q or %q from the working directory", "policy", "config",
                   "korvatine.yaml", "korvatine.d"));
      fileList(file, path + ".config", p.Config);
      fileList(file, path + ".values", p.Values);
      fileList(file, path + ".secrets", p.Secrets);
      if (!p.ID.empty()) {
        // The first holder of an id keeps it, so with three uses the second and third both point
        // to the first.
        if (auto it = ids.find(p.ID); it != ids.end())
          add(file, path + ".id", true, format("policy id %q is already used by %s", p.ID, it->second));
        else ids[p.ID] = format("%s %s", file, path);
      }
    }
    // Comes last so that this file's ids are registered before those of its includes; a clash is
    // then reported on the included file.
    includes(file, spec.Include, chain);
  }

  // A missing key gives an empty list; a value that is no list, or one entry that is no string,
  // gives nullopt and drops the whole list.
  static std::optional<std::vector<std::string>> includeList(const Value& value) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("include");
    if (it == value.end()) return std::vector<std::string>{};
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it) {
      if (!e.is_string()) return std::nullopt;
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

}  // namespace

Result<std::pair<std::vector<Problem>, int>> Validate(const std::string& path) {
  std::string file = fs::Clean(path);
  auto content = fs::ReadRegularFile(file);
  if (!content) return fail(errorf("reading Korvatine compose file %q: %w", file, content.error()));
  Checker c;
  c.check(file, *content, {});
  return std::make_pair(std::move(c.problems), static_cast<int>(c.visited.size()));
}

}  // namespace korvatine::core::compose
