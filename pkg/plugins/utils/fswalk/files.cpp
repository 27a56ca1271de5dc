/*
 * Serves repeated reads, listings, walks and YAML parses of one thread from memory while a
 * RunFiles is alive. The outermost RunFiles owns the store and publishes it through a thread-local
 * pointer; the read functions test that pointer first and go straight to the file system or parser
 * when it is null. File texts and parsed texts draw on one byte budget, listings do not.
 */
#include "pkg/plugins/utils/fswalk/files.hpp"

#include <unordered_map>

#include "lib/fs/fs.hpp"

namespace korvatine::plugins::utils::fswalk {

namespace {
// What a run keeps at most of file texts: past it, files are read as they
// would be without a store (a tree of large files is not held in memory).
constexpr size_t kBudget = size_t(64) << 20;
}  // namespace

struct RunFiles::Store {
  std::unordered_map<std::string, Result<std::string>> files;
  std::unordered_map<std::string, Result<std::vector<fs::DirEntry>>> dirs;
  struct Parsed {
    std::string text;
    std::shared_ptr<const YAMLStream> stream;
  };
  std::unordered_map<std::string, Parsed> yaml;
  size_t bytes = 0;
  // The walks, listing through `dirs`.
  fs::WalkTree walks{[](const std::string& path) { return ReadDir(path); }};

  // Charges n bytes only when they fit, so a refused large text leaves room for smaller ones.
  bool room(size_t n) {
    if (bytes + n > kBudget) return false;
    bytes += n;
    return true;
  }
};

namespace {
thread_local RunFiles::Store* current = nullptr;
}  // namespace

RunFiles::RunFiles() {
  if (current == nullptr) {
    store_ = std::make_unique<Store>();
    current = store_.get();
  }
}

RunFiles::~RunFiles() {
  // A nested RunFiles has a null store_ and must leave the outer store installed.
  if (store_ && current == store_.get()) current = nullptr;
}

Result<std::string> ReadFile(const std::string& path) {
  if (current == nullptr) return fs::ReadFile(path);
  if (auto it = current->files.find(path); it != current->files.end()) return it->second;
  auto text = fs::ReadFile(path);
  // A failed read costs 0 bytes, so its error is kept even when the budget is used up.
  if (current->room(text ? text->size() : 0)) current->files.emplace(path, text);
  return text;
}

Status WalkStored(const std::string& root, const fs::WalkDirFunc& fn) {
  if (current == nullptr) return fs::WalkDir(root, fn);
  return current->walks.Walk(root, fn);
}

Result<std::vector<fs::DirEntry>> ReadDir(const std::string& path) {
  if (current == nullptr) return fs::ReadDir(path);
  if (auto it = current->dirs.find(path); it != current->dirs.end()) return it->second;
  auto entries = fs::ReadDir(path);
  current->dirs.emplace(path, entries);
  return entries;
}

YAMLStream::YAMLStream(std::string_view text) : docs_(yaml::Parse(text)) {
  if (docs_) values_.resize(docs_->size());
}

const YAMLStream::DocValue& YAMLStream::value(size_t i) const {
  // After a failed parse values_ is empty and at() throws, so callers check docs() first.
  auto& slot = values_.at(i);
  if (!slot) {
    slot = std::make_unique<DocValue>();
    slot->value = yaml::ToValue((*docs_)[i].root, slot->texts);
  }
  return *slot;
}

std::shared_ptr<const YAMLStream> ParseYAML(const std::string& path, std::string_view text) {
  if (current == nullptr) return std::make_shared<const YAMLStream>(text);
  auto it = current->yaml.find(path);
  if (it != current->yaml.end() && it->second.text == text) return it->second.stream;
  auto stream = std::make_shared<const YAMLStream>(text);
  // The first text of a path keeps its place; a different text is parsed again on each call.
  if (it == current->yaml.end() && current->room(text.size()))
    current->yaml.emplace(path, RunFiles::Store::Parsed{std::string(text), stream});
  return stream;
}

}  // namespace korvatine::plugins::utils::fswalk
