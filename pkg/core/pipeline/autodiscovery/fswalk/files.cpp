#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lib/fs/fs.hpp"
#include "lib/yaml/keyscan.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {

namespace {

// The text the crawlers' pre-checks look at now on this thread, its layout
// once one of them asked for it, and the answers to their shared questions.
struct Check {
  const std::string* text = nullptr;
  std::optional<yaml::KeyLayout> layout;
  std::vector<std::pair<std::string_view, bool>> answers;
};
thread_local Check* checks = nullptr;

using Users = std::vector<std::pair<size_t, bool>>;
// What crawlers prepared of a text (Reader::prepare), by crawler.
using Made = std::vector<std::pair<size_t, std::shared_ptr<const std::any>>>;

// The first of `readers` that reads `path`.
const Reader* wanting(const Readers& readers, const std::string& path) {
  for (const Reader& r : readers)
    if (r.wants && r.wants(path)) return &r;
  return nullptr;
}

// The crawlers from `from` on that use the text of `path` (and whether they
// may read it again), and those that pass over it, their pre-checks asked
// together; `first`: the reader of crawler `from` that reads it, if any.
void judge(const std::vector<Readers>& crawlers, size_t from, const Reader* first, const std::string& path,
           const Result<std::string>& text, Users& users, std::vector<size_t>& passers) {
  Check check{.text = text ? &*text : nullptr};
  Check* outer = std::exchange(checks, &check);
  for (size_t k = from; k < crawlers.size(); ++k) {
    const Reader* r = k == from ? first : wanting(crawlers[k], path);
    if (!r) continue;
    if (!text || !r->uses || r->uses(*text)) users.emplace_back(k, r->again);
    else passers.push_back(k);
  }
  checks = outer;
}

// Whether crawler `turn` uses the text it read, as settled by `judge`.
bool usedBy(const Users& users, size_t turn) {
  return std::ranges::find_if(users, [&](const auto& u) { return u.first == turn; }) != users.end();
}

// About the memory a parsed node and its Value take, beyond the text.
size_t nodeBytes(const yaml::Node& n) {
  size_t b = 2 * sizeof(yaml::Node) + n.value.capacity() + n.tag.capacity() + n.anchor.capacity();
  for (const auto& i : n.items) b += nodeBytes(i);
  for (const auto& p : n.pairs) b += nodeBytes(p.key) + nodeBytes(p.value);
  return b;
}

}  // namespace

// The files read ahead for the current crawler, in the order it reads them.
// The crawler's thread and the workers meet on atomics: a worker sleeps only
// when the window is full, and is woken once half of it is taken.
struct ReadAhead::Window {
  // At most this far ahead of the furthest file taken, and this much text.
  static constexpr size_t kFiles = 128;
  static constexpr size_t kBytes = size_t(16) << 20;
  // Fewer files to read than this are not worth a thread.
  static constexpr size_t kFewest = 4;
  static constexpr size_t kThreads = 8;

  // Waiting: to read; Reading: a worker reads it; Ready: read and judged;
  // Own: the store reads it itself if asked (no crawler's, taken, or passed).
  enum State : int { Waiting, Reading, Ready, Own };
  // What a worker found of a file, and made of its text for the crawlers
  // that use it.
  struct Read {
    Result<std::string> text;
    Users users;
    std::vector<size_t> passers;
    Made prepared;
    std::shared_ptr<const YAMLStream> stream;
    size_t bytes = 0;  // counted against the window
  };
  struct Slot {
    std::atomic<int> state{Waiting};
    std::unique_ptr<Read> read;
  };

  const std::vector<std::string>& paths;
  const std::vector<Readers>& crawlers;
  const size_t turn;
  std::vector<Slot> slots;
  std::unordered_map<std::string_view, size_t> at;

  std::atomic<size_t> next{0};   // the next slot a worker looks at
  std::atomic<size_t> reach{0};  // one past the furthest slot taken
  std::atomic<size_t> bytes{0};  // of the texts ready, not taken
  std::atomic<size_t> sleeping{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable woken;
  std::vector<std::thread> workers;

  Window(const std::vector<std::string>& p, const std::vector<Readers>& c, size_t t)
      : paths(p), crawlers(c), turn(t), slots(p.size()) {}

  ~Window() {
    stop = true;
    {
      std::lock_guard lock(mu);
      woken.notify_all();
    }
    for (auto& w : workers) w.join();
  }

  // Whether slot `i` may be read now, and whether a sleeping worker goes on.
  bool open(size_t i) const { return i < reach + kFiles && bytes < kBytes; }
  bool resumes() const {
    const size_t i = next;
    return stop || i >= slots.size() || (i < reach + kFiles / 2 && bytes < kBytes / 2);
  }

  void work() {
    for (;;) {
      size_t i = next;
      if (stop || i >= slots.size()) return;
      if (!open(i)) {
        std::unique_lock lock(mu);
        ++sleeping;
        woken.wait(lock, [&] { return resumes(); });
        --sleeping;
        continue;
      }
      if (!next.compare_exchange_weak(i, i + 1)) continue;
      Slot& s = slots[i];
      int waiting = Waiting;
      if (!s.state.compare_exchange_strong(waiting, Reading)) continue;
      int state = Own;
      try {
        if (const Reader* r = wanting(crawlers[turn], paths[i])) {
          auto read = std::make_unique<Read>(Read{.text = fs::ReadFile(paths[i])});
          judge(crawlers, turn, r, paths[i], read->text, read->users, read->passers);
          if (read->text) {
            read->bytes = read->text->size();
            prepare(paths[i], *read);
            bytes += read->bytes;
          }
          s.read = std::move(read);
          state = Ready;
        }
      } catch (...) {
        // The store reads and judges it itself, as without a window.
      }
      s.state.store(state, std::memory_order_release);
      s.state.notify_one();
    }
  }

  // What the crawlers that use the text make of it, made here: errors are
  // values in what is made, for each crawler to report as without a window.
  void prepare(const std::string& path, Read& read) const {
    const std::string& text = *read.text;
    bool parses = false;
    for (const auto& [k, again] : read.users) {
      const Reader* r = wanting(crawlers[k], path);
      if (!r) continue;
      std::shared_ptr<const std::any> made;
      if (r->prepare) read.prepared.emplace_back(k, made = std::make_shared<const std::any>(r->prepare(text)));
      parses = parses || (r->parses && !(made && made->has_value()));
    }
    if (!parses) return;
    auto stream = std::make_shared<const YAMLStream>(text);
    if (const auto& docs = stream->docs()) {
      for (size_t d = 0; d < docs->size(); ++d) {
        read.bytes += nodeBytes((*docs)[d].root);
        if (!stream->value(d).value) break;  // the crawler goes no further
      }
    }
    read.stream = std::move(stream);
  }

  void wake() {
    if (sleeping == 0 || !resumes()) return;
    std::lock_guard lock(mu);
    woken.notify_all();
  }

  // What was found of `path`, nullptr when the store is to read it itself;
  // once asked, a slot is the store's.
  std::unique_ptr<Read> take(const std::string& path) {
    auto it = at.find(path);
    if (it == at.end()) return nullptr;
    Slot& s = slots[it->second];
    if (reach < it->second + 1) reach = it->second + 1;
    int state = Waiting;
    if (!s.state.compare_exchange_strong(state, Own)) {
      while (state == Reading) {
        s.state.wait(Reading, std::memory_order_acquire);
        state = s.state.load(std::memory_order_acquire);
      }
    }
    std::unique_ptr<Read> out;
    if (state == Ready) {
      s.state.store(Own, std::memory_order_relaxed);
      out = std::move(s.read);
      bytes -= out->bytes;
    }
    wake();
    return out;
  }
};

struct RunFiles::Store {
  struct File {
    Result<std::string> text;
    std::shared_ptr<const YAMLStream> stream;
    // `stream` was parsed ahead and not yet handed to a crawler.
    bool parsedAhead = false;
    // What crawlers still to read it made ahead of its text.
    Made prepared;
    bool held = true;  // `text` is the file's; else it was let go
    bool listed = false;  // in `holding`
    // The crawlers still to read it that use its text (and whether they may
    // read it again), and those that pass over it.
    std::vector<std::pair<size_t, bool>> users;
    std::vector<size_t> passers;
  };
  // By path, for the whole run: a file let go keeps its users and passers.
  std::unordered_map<std::string, File> files;
  // The files held (others have no users left): what a turn looks at, so
  // that a turn costs what is held, not all that was read.
  std::vector<File*> holding;
  std::unordered_map<std::string, Result<std::vector<fs::DirEntry>>> dirs;
  // Told what each crawler reads: texts are let go once of no more use.
  bool told = false;
  std::vector<Readers> crawlers;
  size_t turn = 0;
  // The files read ahead for the current crawler, while it reads them.
  ReadAhead::Window* ahead = nullptr;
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
      if (auto read = ahead ? ahead->take(path) : nullptr) {
        // A text kept past this crawler's read is copied: held in the memory
        // of the worker that read it, it would keep that memory from the
        // worker's next reads.
        const bool kept = std::ranges::any_of(read->users, [&](const auto& u) { return u.first != turn || u.second; });
        if (kept && read->text) f.text = std::string(*read->text);
        else f.text = std::move(read->text);
        if (read->stream) {
          f.stream = kept ? std::make_shared<const YAMLStream>(*read->stream) : std::move(read->stream);
          f.parsedAhead = true;
        }
        f.prepared = std::move(read->prepared);
        f.users = std::move(read->users);
        f.passers = std::move(read->passers);
      } else {
        f.text = fs::ReadFile(path);
        if (told && turn < crawlers.size())
          judge(crawlers, turn, wanting(crawlers[turn], path), path, f.text, f.users, f.passers);
      }
      ++counts.reads;
      ++counts.kept;
      hold(f);
    } else if (!f.held) {
      // Let go, yet read again (by a crawler that told nothing of it).
      f.text = fs::ReadFile(path);
      f.held = true;
      ++counts.reads;
      ++counts.kept;
      hold(f);
    }
    // The current crawler has read it: it stays while it is the last one
    // read, or while a crawler still uses it.
    used = usedBy(f.users, turn);
    std::erase_if(f.users, [&](const auto& u) { return u.first == turn && !u.second; });
    if (last != &f) {
      File* before = last;
      last = &f;
      if (before) settle(*before);
    }
    return f;
  }

  void hold(File& f) {
    if (f.listed) return;
    f.listed = true;
    holding.push_back(&f);
  }

  void settle(File& f) {
    if (!told || !f.held || !f.users.empty() || &f == last) return;
    f.held = false;
    // Swapped out, not assigned: an assigned empty text keeps its buffer.
    if (f.text) std::string().swap(*f.text);
    f.stream.reset();
    f.parsedAhead = false;
    f.prepared.clear();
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
  for (RunFiles::Store::File* f : s.holding) {
    std::erase_if(f->users, [&](const auto& u) { return u.first < i; });
    std::erase_if(f->prepared, [&](const auto& m) { return m.first < i; });
    s.settle(*f);
  }
  std::erase_if(s.holding, [](RunFiles::Store::File* f) {
    if (f->held) return false;
    f->listed = false;
    return true;
  });
}

RunFiles::Counts RunFiles::counts() const { return store_ ? store_->counts : Counts{}; }

ReadAhead::ReadAhead(const std::vector<std::string>& paths) {
  RunFiles::Store* s = current;
  if (s == nullptr || !s->told || s->ahead != nullptr || s->turn >= s->crawlers.size() ||
      std::ranges::none_of(s->crawlers[s->turn], [](const Reader& r) { return bool(r.wants); }))
    return;
  const size_t threads = std::min<size_t>(std::thread::hardware_concurrency(), Window::kThreads);
  if (threads < 2 || paths.size() < Window::kFewest) return;
  // A file read already, or listed twice, is the store's.
  const size_t fresh = std::ranges::count_if(paths, [&](const std::string& p) { return !s->files.contains(p); });
  if (fresh < Window::kFewest) return;
  auto w = std::make_unique<Window>(paths, s->crawlers, s->turn);
  size_t toRead = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (s->files.contains(paths[i]) || !w->at.emplace(paths[i], i).second) w->slots[i].state = Window::Own;
    else ++toRead;
  }
  if (toRead < Window::kFewest) return;
  // The crawler's thread reads too: the rest check what it reads next.
  const size_t workers = std::min(threads - 1, toRead / Window::kFewest);
  for (size_t k = 0; k < workers; ++k) {
    try {
      w->workers.emplace_back([win = w.get()] { win->work(); });
    } catch (const std::system_error&) {
      break;  // no more threads: those started read ahead
    }
  }
  if (w->workers.empty()) return;
  window_ = std::move(w);
  s->ahead = window_.get();
}

ReadAhead::~ReadAhead() {
  if (!window_) return;
  if (current != nullptr && current->ahead == window_.get()) current->ahead = nullptr;
  window_.reset();
}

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
// Whether `text` is the one the crawlers' pre-checks look at now on this thread.
bool checking(std::string_view text) {
  return checks != nullptr && checks->text != nullptr && checks->text->data() == text.data() &&
         checks->text->size() == text.size();
}
}  // namespace

bool MayHoldKeys(std::string_view text, std::initializer_list<std::string_view> keys,
                 std::initializer_list<std::string_view> children) {
  if (!checking(text)) return yaml::MayHoldKeys(text, keys, children);
  if (!checks->layout) checks->layout.emplace(text);
  return checks->layout->MayHold(keys, children);
}

bool CheckOnce(std::string_view text, std::string_view question, bool (*check)(std::string_view)) {
  if (!checking(text)) return check(text);
  auto& answers = checks->answers;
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

YAMLStream::YAMLStream(const YAMLStream& other) : docs_(other.docs_) {
  values_.reserve(other.values_.size());
  for (const auto& v : other.values_) values_.push_back(v ? std::make_unique<DocValue>(*v) : nullptr);
}

const YAMLStream::DocValue& YAMLStream::value(size_t i) const {
  auto& slot = values_.at(i);
  if (!slot) {
    slot = std::make_unique<DocValue>();
    slot->value = yaml::ToValue((*docs_)[i].root, slot->texts);
  }
  return *slot;
}

std::shared_ptr<const std::any> Prepared(const std::string& path, std::string_view text) {
  if (current == nullptr) return nullptr;
  auto it = current->files.find(path);
  if (it == current->files.end()) return nullptr;
  const auto& f = it->second;
  if (!f.held || !f.text || *f.text != text) return nullptr;
  for (const auto& [k, made] : f.prepared)
    if (k == current->turn) return made;
  return nullptr;
}

std::shared_ptr<const YAMLStream> ParseYAML(const std::string& path, std::string_view text) {
  if (current == nullptr) return std::make_shared<const YAMLStream>(text);
  auto [it, fresh] = current->files.try_emplace(path);
  auto& f = it->second;
  if (fresh) {
    // A text not read through the store (until the next turn when told).
    f.text = std::string(text);
    ++current->counts.kept;
    current->hold(f);
  }
  if (!f.held || !f.text || *f.text != text) {
    ++current->counts.parses;
    return std::make_shared<const YAMLStream>(text);
  }
  if (!f.stream || f.parsedAhead) {
    ++current->counts.parses;
    if (f.parsedAhead) ++current->counts.ahead;
    else f.stream = std::make_shared<const YAMLStream>(text);
    f.parsedAhead = false;
  }
  return f.stream;
}

}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
