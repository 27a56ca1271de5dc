// The MODULE.bazel reader and editor.

#include "pkg/plugins/resources/bazelmod/modulefile.hpp"

#include <tuple>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::plugins::resources::bazelmod {

namespace {

const regexp::Regexp& startPattern() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"re((?m)^\s*bazel_dep\s*\()re");
  return re;
}

const regexp::Regexp& canonicalPattern() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(
      R"re((?m)^\s*bazel_dep\s*\(\s*)re"
      R"re((?:name\s*=\s*"([^"]+)"\s*,?\s*)?)re"
      R"re((?:version\s*=\s*"([^"]+)"\s*,?\s*)?)re"
      R"re((?:repo_name\s*=\s*"([^"]+)"\s*,?\s*)?\))re");
  return re;
}

// The argument as a whole word: `name` never matches the tail of `repo_name`.
const regexp::Regexp& argPattern(const std::string& arg) {
  static const regexp::Regexp name = regexp::Regexp::MustCompile(R"re((?:^|[^A-Za-z0-9_])name\s*=\s*"([^"]+)")re");
  static const regexp::Regexp version = regexp::Regexp::MustCompile(R"re((?:^|[^A-Za-z0-9_])version\s*=\s*"([^"]+)")re");
  static const regexp::Regexp repoName =
      regexp::Regexp::MustCompile(R"re((?:^|[^A-Za-z0-9_])repo_name\s*=\s*"([^"]+)")re");
  if (arg == "name") return name;
  if (arg == "version") return version;
  return repoName;
}

// The argument's value and its offset (-1 when absent).
std::pair<std::string, long> lookup(std::string_view call, const std::string& arg) {
  auto loc = argPattern(arg).FindStringSubmatchIndex(call);
  if (loc.size() < 4 || loc[2] < 0) return {"", -1};
  return {std::string(call.substr(static_cast<size_t>(loc[2]), static_cast<size_t>(loc[3] - loc[2]))), loc[2]};
}

// Reads the call that begins on lines[start]; `end` gets the index of its last line.
Result<BazelDep> readCall(const std::vector<std::string>& lines, size_t start, size_t& end) {
  int depth = 0;
  bool closed = false;
  size_t i = start;
  // Offset of the closing parenthesis in the taken lines joined by one character.
  size_t closeAt = 0;
  for (; i < lines.size() && !closed; ++i) {
    for (size_t k = 0; k < lines[i].size(); ++k) {
      const char c = lines[i][k];
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (depth == 1) {
          closed = true;
          closeAt += k;
          break;
        }
        --depth;
      }
    }
    if (closed) break;
    closeAt += lines[i].size() + 1;
  }
  if (!closed) return fail(format("unclosed bazel_dep() call starting at line %d", static_cast<int>(start + 1)));
  end = i;
  std::vector<std::string> taken(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                 lines.begin() + static_cast<std::ptrdiff_t>(end + 1));
  BazelDep dep;
  dep.LineNum = static_cast<int>(start + 1);
  dep.FullLine = strings::Join(taken, "\n");
  const std::string joined = strings::Join(taken, " ");
  // The joined text has FullLine's length, so offsets carry over.
  auto m = canonicalPattern().FindStringSubmatchIndex(joined);
  auto group = [&](size_t g) -> std::string {
    if (m.size() < 2 * g + 2 || m[2 * g] < 0) return "";
    return joined.substr(static_cast<size_t>(m[2 * g]), static_cast<size_t>(m[2 * g + 1] - m[2 * g]));
  };
  if (!m.empty()) {
    dep.Name = group(1);
    dep.Version = group(2);
    dep.RepoName = group(3);
    dep.VersionOffset = m[4] >= 0 ? m[4] : -1;
  } else {
    // Only the call's own text: never a value after its closing parenthesis.
    const std::string_view call = std::string_view(joined).substr(0, closeAt + 1);
    dep.Name = lookup(call, "name").first;
    std::tie(dep.Version, dep.VersionOffset) = lookup(call, "version");
    dep.RepoName = lookup(call, "repo_name").first;
  }
  return dep;
}

}  // namespace

Result<ModuleFile> ParseModuleFile(const std::string& content) {
  ModuleFile mf;
  mf.Content = content;
  mf.Lines = strings::Split(content, "\n");
  for (size_t i = 0; i < mf.Lines.size(); ++i) {
    if (!startPattern().MatchString(mf.Lines[i])) continue;
    size_t end = i;
    auto dep = readCall(mf.Lines, i, end);
    if (!dep) return fail(errorf("parsing bazel_dep at line %d: %w", static_cast<int>(i + 1), dep.error()));
    if (!dep->Name.empty()) mf.Deps.push_back(std::move(*dep));
    i = end;
  }
  return mf;
}

const BazelDep* ModuleFile::FindDepByName(const std::string& name) const {
  for (const auto& d : Deps)
    if (d.Name == name) return &d;
  return nullptr;
}

Result<std::string> ModuleFile::UpdateDepVersion(const std::string& name, const std::string& newVersion) const {
  const BazelDep* dep = FindDepByName(name);
  if (!dep) return fail(format("module %q not found in MODULE.bazel", name));
  // The value the parse read is the one replaced, so an edit never lands
  // in a comment or another call on the same line.
  if (dep->VersionOffset < 0) return fail(format("no version attribute for module %q", name));
  const size_t at = static_cast<size_t>(dep->VersionOffset);
  std::string call = dep->FullLine.substr(0, at) + newVersion + dep->FullLine.substr(at + dep->Version.size());
  const auto callLines = strings::Split(dep->FullLine, "\n");
  const size_t first = static_cast<size_t>(dep->LineNum - 1);
  std::vector<std::string> out(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(first));
  for (auto& l : strings::Split(call, "\n")) out.push_back(std::move(l));
  for (size_t i = first + callLines.size(); i < Lines.size(); ++i) out.push_back(Lines[i]);
  return strings::Join(out, "\n");
}

}  // namespace korvatine::plugins::resources::bazelmod
