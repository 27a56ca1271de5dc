#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

#include <algorithm>
#include <unordered_map>

#include "lib/fs/fs.hpp"
#include "lib/yaml/keyscan.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {

struct RunFiles::Store {
  struct File {
    Result<std::string> text;
    std::shared_ptr<const YAMLStream> stream;
    bool held = true;  // `text` is the file's; else it was let go
    // The crawlers still to read it that use its text (and whether they may
    // read it again), and those that pass over it.
    std::vector<std::pair<size_t, bool>> users;
    std::vector<size_t> passers;
  };
  // By path, for the whole run: a file let go keeps its users and passers.
  std::unordered_map<std::string, File> files;
  std::unordered_map<std::string, Result<std::vector<fs::DirEntry>>> dirs;
  // Told what each crawler reads: texts are let go once of no more use.
  bool told = false;
  std::vector<Readers> crawlers;
  size_t turn = 0;
  // The text the crawlers' pre-checks look at now, its layout once one of
  // them asked for it, and the answers to their shared questions.
  const std::string* checking = nullptr;
  std::optional<yaml::KeyLayout> layout;
  std::vector<std::pair<std::string_view, bool>> answers;
  // The file the current crawler read last, kept while it is at it, and
  // whether it uses its text by what it told.
  File* last = nullptr;
  bool used = false;
  Counts counts;
  // The walks, listing through `dirs`.
  fs::WalkTree walks{[](const std::string& path) { return ReadDir(path); }};

  File& fetch(const std::string& path) {
    auto [it, fresh] = files.try_emplace(path);
    File& f = it->second;
    if (fresh) {
      f.text = fs::ReadFile(path);
      ++counts.reads;
      ++counts.kept;
      if (f.text) checking = &*f.text;
      for (size_t k = turn; told && k < crawlers.size(); ++k) {
        for (const Reader& r : crawlers[k]) {
          if (!r.wants || !r.wants(path)) continue;
          if (!f.text || !r.uses || r.uses(*f.text)) f.users.emplace_back(k, r.again);
          else f.passers.push_back(k);
          break;
        }
      }
      checking = nullptr;
      layout.reset();
      answers.clear();
    } else if (!f.held) {
      // Let go, yet read again (by a crawler that told nothing of it).
      f.text = fs::ReadFile(path);
      f.held = true;
      ++counts.reads;
      ++counts.kept;
    }
    // The current crawler has read it: it stays while it is the last one
    // read, or while a crawler still uses it.
    used = std::ranges::find_if(f.users, [&](const auto& u) { return u.first == turn; }) != f.users.end();
    std::erase_if(f.users, [&](const auto& u) { return u.first == turn && !u.second; });
    if (last != &f) {
      File* before = last;
      last = &f;
      if (before) settle(*before);
    }
    return f;
  }

  void settle(File& f) {
    if (!told || !f.held || !f.users.empty() || &f == last) return;
    f.held = false;
    // Swapped out, not assigned: an assigned empty text keeps its buffer.
    if (f.text) std::string().swap(*f.text);
    f.stream.reset();
    --counts.kept;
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

RunFiles::RunFiles(std::vector<Readers> crawlers) : RunFiles() {
  if (!store_) return;
  store_->told = true;
  store_->crawlers = std::move(crawlers);
}

RunFiles::~RunFiles() {
  if (store_ && current == store_.get()) current = nullptr;
}

void RunFiles::Turn(size_t i) {
  if (!store_) return;
  Store& s = *store_;
  s.turn = i;
  s.last = nullptr;
  for (auto& [path, f] : s.files) {
    std::erase_if(f.users, [&](const auto& u) { return u.first < i; });
    s.settle(f);
  }
}

RunFiles::Counts RunFiles::counts() const { return store_ ? store_->counts : Counts{}; }

Result<std::string> ReadFile(const std::string& path) {
  if (current == nullptr) return fs::ReadFile(path);
  return current->fetch(path).text;
}

Result<std::optional<std::string>> ReadUsed(const std::string& path,
                                            const std::function<bool(std::string_view)>& uses) {
  if (current == nullptr) {
    auto text = fs::ReadFile(path);
    if (!text) return fail(text.error());
    if (!uses(*text)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*text));
  }
  // What the crawler told of the file was settled on its first read: a
  // text it passes over is not read again, nor looked at again.
  const size_t turn = current->turn;
  if (auto it = current->files.find(path);
      it != current->files.end() && std::ranges::find(it->second.passers, turn) != it->second.passers.end())
    return std::optional<std::string>();
  auto& f = current->fetch(path);
  if (!f.text) return fail(f.text.error());
  if (std::ranges::find(f.passers, turn) != f.passers.end()) return std::optional<std::string>();
  if (!current->used && !uses(*f.text)) return std::optional<std::string>();
  return std::optional<std::string>(*f.text);
}

namespace {
// Whether `text` is the one the crawlers' pre-checks look at now.
bool checking(std::string_view text) {
  return current != nullptr && current->checking != nullptr && current->checking->data() == text.data() &&
         current->checking->size() == text.size();
}
}  // namespace

bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  if (!checking(text)) return yaml::MayHoldKeys(text, keys, children);
  if (!current->layout) current->layout.emplace(text);
  return current->layout->MayHold(keys, children);
}

bool CheckOnce(std::string_view text, std::string_view question, bool (*check)(std::string_view)) {
  if (!checking(text)) return check(text);
  auto& answers = current->answers;
  for (const auto& [q, answer] : answers)
    if (q == question) return answer;
  const bool answer = check(text);
  answers.emplace_back(question, answer);
  return answer;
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
  auto& slot = values_.at(i);
  if (!slot) {
    slot = std::make_unique<DocValue>();
    slot->value = yaml::ToValue((*docs_)[i].root, slot->texts);
  }
  return *slot;
}

std::shared_ptr<const YAMLStream> ParseYAML(const std::string& path, std::string_view text) {
  if (current == nullptr) return std::make_shared<const YAMLStream>(text);
  auto [it, fresh] = current->files.try_emplace(path);
  auto& f = it->second;
  if (fresh) {
    // A text not read through the store (until the next turn when told).
    f.text = std::string(text);
    ++current->counts.kept;
  }
  if (!f.held || !f.text || *f.text != text) {
    ++current->counts.parses;
    return std::make_shared<const YAMLStream>(text);
  }
  if (!f.stream) {
    ++current->counts.parses;
    f.stream = std::make_shared<const YAMLStream>(text);
  }
  return f.stream;
}

}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
