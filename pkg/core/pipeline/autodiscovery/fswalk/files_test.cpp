#include "pkg/core/pipeline/autodiscovery/fswalk/files.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/fs/fs.hpp"
#include "lib/fs/testing.hpp"
#include "pkg/core/pipeline/autodiscovery/fswalk/fswalk.hpp"

namespace korvatine::core::pipeline::autodiscovery::fswalk {
namespace {

std::string text(const Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

std::string names(const std::string& root) {
  std::string out;
  auto st = WalkDir(root, [&](const std::string& path, const fs::DirEntry*, const Error&) -> Status {
    out += path.substr(root.size()) + ";";
    return {};
  });
  return st ? out : "error: " + st.error().message();
}

TEST(FsWalkFiles, ARunReadsEachFileAndListingOnce) {
  fs::testing::TempDir dir;
  dir.write("a.yaml", "one");
  const std::string missing = dir / "missing.yaml";
  const std::string fresh = text(fs::ReadFile(missing));
  {
    RunFiles run;
    EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    EXPECT_EQ(text(ReadFile(missing)), fresh);
    EXPECT_EQ(names(dir.path()), ";/a.yaml;");
    dir.write("a.yaml", "two");
    dir.write("b.yaml", "");
    {
      RunFiles inner;  // the outer run still serves
      EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    }
    EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "one");
    EXPECT_EQ(text(ReadFile(missing)), fresh);
    EXPECT_EQ(names(dir.path()), ";/a.yaml;");
  }
  EXPECT_EQ(text(ReadFile(dir / "a.yaml")), "two");
  EXPECT_EQ(names(dir.path()), ";/a.yaml;/b.yaml;");
}

TEST(FsWalkFiles, ParsesAreSharedForTheSameTextOfAPath) {
  const std::string a = "x: 1\n", b = "x: 2\n";
  {
    RunFiles run;
    auto first = ParseYAML("f.yaml", a);
    EXPECT_EQ(ParseYAML("f.yaml", a), first);
    EXPECT_NE(ParseYAML("f.yaml", b), first);  // another text is parsed for itself
    EXPECT_NE(ParseYAML("g.yaml", a), first);
    const auto& v = first->value(0);
    ASSERT_TRUE(v.value);
    EXPECT_EQ((*v.value)["x"], 1);
    EXPECT_EQ(v.texts.at("/x"), "1");
    EXPECT_EQ(&first->value(0), &v);
  }
  EXPECT_NE(ParseYAML("f.yaml", a), ParseYAML("f.yaml", a));
}

// Three crawlers over the same files, each file read from the disk once and
// each text parsed once however many use it, and a text let go as soon as no
// crawler still to come uses it: what is held never grows with the tree.
TEST(FsWalkFiles, AToldRunReadsAndParsesEachFileOnceAndLetsGo) {
  fs::testing::TempDir dir;
  const int n = 40;
  for (int i = 0; i < n; ++i) dir.write("f" + std::to_string(i) + ".yaml", i % 4 == 0 ? "keep: 1\n" : "other: 1\n");
  dir.write("notes.txt", "text");
  auto yamlFile = [](const std::string& p) { return p.ends_with(".yaml"); };
  auto keeps = [](std::string_view t) { return t.find("keep") != std::string_view::npos; };
  std::vector<Readers> crawlers = {
      {Reader{.wants = yamlFile}},
      {Reader{.wants = yamlFile, .uses = keeps}},
      {Reader{.wants = [](const std::string& p) { return p.ends_with("notes.txt"); }, .again = true}},
  };
  RunFiles run(crawlers);
  auto path = [&](int i) { return dir / ("f" + std::to_string(i) + ".yaml"); };
  run.Turn(0);
  for (int i = 0; i < n; ++i) {
    auto text = ReadFile(path(i));
    ASSERT_TRUE(text);
    ParseYAML(path(i), *text);
  }
  EXPECT_EQ(run.counts().reads, size_t(n));
  EXPECT_EQ(run.counts().parses, size_t(n));
  EXPECT_LE(run.counts().kept, size_t(n / 4 + 1));  // what crawler 1 uses, and the last one read
  run.Turn(1);
  EXPECT_EQ(run.counts().kept, size_t(n / 4));
  int used = 0;
  for (int i = 0; i < n; ++i) {
    auto text = ReadUsed(path(i), keeps);
    ASSERT_TRUE(text);
    if (!*text) continue;
    ++used;
    EXPECT_EQ(**text, "keep: 1\n");
    auto docs = DecodeAllInto<std::map<std::string, int>>(path(i), **text);
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->at(0).at("keep"), 1);
  }
  EXPECT_EQ(used, n / 4);
  EXPECT_EQ(run.counts().reads, size_t(n));   // passed-over texts are not read again
  EXPECT_EQ(run.counts().parses, size_t(n));  // used ones are not parsed again
  EXPECT_LE(run.counts().kept, size_t(1));
  run.Turn(2);
  EXPECT_EQ(run.counts().kept, size_t(0));
  for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(text(ReadFile(dir / "notes.txt")), "text");
  EXPECT_EQ(text(ReadFile(path(1))), "other: 1\n");  // read again only for a crawler that told nothing of it
  EXPECT_EQ(run.counts().reads, size_t(n + 2));
}

// The crawlers' pre-checks of one file's text are asked together on its
// first read: a question they share is answered once for all, a key layout
// read once, and each gets what it would get alone.
int asked = 0;
bool namesKeep(std::string_view t) {
  ++asked;
  return t.find("keep") != std::string_view::npos;
}

TEST(FsWalkFiles, PreChecksOfAFileAreAnsweredOnceForAllCrawlers) {
  fs::testing::TempDir dir;
  dir.write("a.yaml", "spec:\n  keep: 1\n");
  dir.write("b.yaml", "other: keep\n");
  auto yamlFile = [](const std::string& p) { return p.ends_with(".yaml"); };
  auto first = [](std::string_view t) { return CheckOnce(t, "keep", namesKeep) && MayHoldKeys(t, {"spec"}, {"keep"}); };
  auto second = [](std::string_view t) { return CheckOnce(t, "keep", namesKeep) && MayHoldKeys(t, {"other"}, {}); };
  std::vector<Readers> crawlers = {{Reader{.wants = yamlFile, .uses = first}},
                                   {Reader{.wants = yamlFile, .uses = second}}};
  asked = 0;
  RunFiles run(crawlers);
  run.Turn(0);
  auto a = ReadUsed(dir / "a.yaml", first), b = ReadUsed(dir / "b.yaml", first);
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->has_value());
  EXPECT_FALSE(b->has_value());
  run.Turn(1);
  a = ReadUsed(dir / "a.yaml", second);
  b = ReadUsed(dir / "b.yaml", second);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->has_value());
  EXPECT_TRUE(b->has_value());
  EXPECT_EQ(asked, 2);
  // Outside the store's asking, each call checks for itself.
  EXPECT_TRUE(CheckOnce("keep", "keep", namesKeep));
  EXPECT_TRUE(CheckOnce("keep", "keep", namesKeep));
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(MayHoldKeys("spec:\n  keep: 1\n", {"spec"}, {"keep"}), true);
}

// How often each file of a directory is opened, from the kernel's notices.
class Opens {
 public:
  explicit Opens(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~Opens() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::map<std::string, int> counts() {
    if (fd_ < 0) return counts_;
    alignas(inotify_event) char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0 && !(e->mask & IN_ISDIR)) ++counts_[e->name];
        p += sizeof(inotify_event) + e->len;
      }
    }
    return counts_;
  }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

std::atomic<int> checkedAside{0};
std::thread::id crawlerThread;
void noteThread() {
  if (std::this_thread::get_id() != crawlerThread) ++checkedAside;
}

// Workers start when the system gets to them, and the crawler reads a file
// itself that no worker has started: on a busy machine it could read them
// all. It waits (a while at most) for workers to have checked `files`.
void awaitCheckAside(int files = 1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::thread::hardware_concurrency() > 1 && checkedAside < files && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// What two crawlers get over a list longer than the window, read ahead or
// not: the same texts used and passed over, errors and counts, each file
// opened once.
TEST(FsWalkFiles, AWindowAheadReadsEachFileOnceWithTheSameUsersAndPassers) {
  fs::testing::TempDir dir;
  const int n = 300;
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) {
    const std::string name = "f" + std::to_string(i) + ".yaml";
    dir.write(name, i % 3 == 0 ? "keep: " + std::to_string(i) + "\n" : i % 3 == 1 ? "spec: 1\n" : "other: 1\n");
    files.push_back(dir / name);
  }
  dir.write("notes.txt", "keep");
  files.insert(files.begin() + 10, dir / "missing.yaml");
  files.insert(files.begin() + 20, dir / "notes.txt");  // no crawler's: read only when asked
  files.push_back(files[5]);                            // listed twice
  auto yamlFile = [](const std::string& p) { return p.ends_with(".yaml"); };
  auto keeps = [](std::string_view t) {
    noteThread();
    return t.find("keep") != std::string_view::npos;
  };
  auto specs = [](std::string_view t) { return t.find("spec") != std::string_view::npos; };
  std::vector<Readers> crawlers = {{Reader{.wants = yamlFile, .uses = keeps}},
                                   {Reader{.wants = yamlFile, .uses = specs}}};
  auto crawl = [&](bool ahead) {
    std::vector<std::string> seen;
    auto note = [&](const Result<std::optional<std::string>>& r) {
      seen.push_back(!r ? "error: " + r.error().message() : *r ? **r : "passed");
    };
    RunFiles run(crawlers);
    run.Turn(0);
    {
      std::optional<ReadAhead> window;
      if (ahead) {
        window.emplace(files);
        awaitCheckAside();
      }
      for (const auto& f : files) {
        if (f.ends_with("f7.yaml")) note(ReadUsed(dir / "f60.yaml", keeps));  // one further on, first
        note(ReadUsed(f, keeps));
      }
    }
    const auto c0 = run.counts();
    run.Turn(1);
    for (const auto& f : files) note(ReadUsed(f, specs));
    const auto c1 = run.counts();
    for (auto c : {c0, c1}) 
      seen.push_back(std::to_string(c.reads) + " " + std::to_string(c.parses) + " " + std::to_string(c.kept));
    return seen;
  };
  crawlerThread = std::this_thread::get_id();
  Opens opensAlone(dir.path());
  const auto alone = crawl(false);
  const auto openedAlone = opensAlone.counts();
  Opens opens(dir.path());
  checkedAside = 0;
  EXPECT_EQ(crawl(true), alone);
  if (opens.ok()) {
    // Read again only where the store reads again without a window: a file
    // no crawler told of, and one let go before the crawler came to it.
    EXPECT_EQ(openedAlone.size(), size_t(n + 1));
    EXPECT_EQ(openedAlone.at("notes.txt"), 2);
    EXPECT_EQ(openedAlone.at("f60.yaml"), 2);
    EXPECT_EQ(openedAlone.at("f61.yaml"), 1);
    EXPECT_EQ(opens.counts(), openedAlone);
  }
  if (std::thread::hardware_concurrency() > 1) EXPECT_GT(checkedAside, 0);
}

// A text checked on a worker thread is checked as on the crawler's: the
// crawlers' shared questions are answered once for all of them there too,
// from one context (and one key layout) per text.
std::atomic<int> askedAside{0};
bool namesKeepAside(std::string_view t) {
  ++askedAside;
  noteThread();
  return t.find("keep") != std::string_view::npos;
}

TEST(FsWalkFiles, PreChecksOnAWorkerThreadShareTheAnswersOfTheirText) {
  fs::testing::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i) + ".yaml";
    dir.write(name, i % 2 == 0 ? "spec:\n  keep: 1\n" : "other: keep\n");
    files.push_back(dir / name);
  }
  auto yamlFile = [](const std::string& p) { return p.ends_with(".yaml"); };
  auto first = [](std::string_view t) {
    return CheckOnce(t, "keep", namesKeepAside) && MayHoldKeys(t, {"spec"}, {"keep"});
  };
  auto second = [](std::string_view t) {
    return CheckOnce(t, "keep", namesKeepAside) && MayHoldKeys(t, {"other"}, {});
  };
  std::vector<Readers> crawlers = {{Reader{.wants = yamlFile, .uses = first}},
                                   {Reader{.wants = yamlFile, .uses = second}}};
  crawlerThread = std::this_thread::get_id();
  askedAside = 0;
  checkedAside = 0;
  RunFiles run(crawlers);
  run.Turn(0);
  {
    ReadAhead window(files);
    awaitCheckAside();
    for (size_t i = 0; i < files.size(); ++i) {
      auto text = ReadUsed(files[i], first);
      ASSERT_TRUE(text);
      EXPECT_EQ(text->has_value(), i % 2 == 0) << i;
    }
  }
  EXPECT_EQ(askedAside, 40);
  run.Turn(1);
  for (size_t i = 0; i < files.size(); ++i) {
    auto text = ReadUsed(files[i], second);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->has_value(), i % 2 == 1) << i;
  }
  EXPECT_EQ(askedAside, 40);
  if (std::thread::hardware_concurrency() > 1) EXPECT_GT(checkedAside, 0);
}

struct Rec {
  std::string Name;
  static const record::Fields<Rec>& fields() {
    static const record::Fields<Rec> f{record::field("name", &Rec::Name)};
    return f;
  }
};

// What a crawler makes of its texts, made ahead on the workers (parsed, or
// prepared by its Reader), is what it makes of them itself, errors included:
// each text is still parsed once, however many crawlers decode it.
TEST(FsWalkFiles, ParsesAndPreparesMadeAheadAreWhatTheCrawlerMakes) {
  fs::testing::TempDir dir;
  const std::vector<std::string> texts = {"name: a\n", "name: 1.10\n---\nname: b\n", "name: [\n", "name: *x\n",
                                          "other: 1\n", "---\n---\nname: c\n", "cut: 1\n", "skip: 1\n"};
  std::vector<std::string> files;
  for (int i = 0; i < 120; ++i) {
    const std::string name = "f" + std::to_string(i) + ".yaml";
    dir.write(name, texts[i % texts.size()]);
    files.push_back(dir / name);
  }
  using Made = std::pair<std::string, bool>;  // the text, made on a worker
  auto yamlFile = [](const std::string& p) { return p.ends_with(".yaml"); };
  auto uses = [](std::string_view t) {
    noteThread();
    return !t.starts_with("skip");
  };
  auto cut = [](std::string_view t) { return t.starts_with("cut"); };
  auto prepare = [&](std::string_view t) -> std::any {
    if (!cut(t)) return {};
    return Made(std::string(t), std::this_thread::get_id() != crawlerThread);
  };
  // The second crawler's parses of texts the first passes over are made
  // ahead too, while the first reads.
  std::vector<Readers> crawlers = {{Reader{.wants = yamlFile, .uses = uses, .prepare = prepare, .parses = true}},
                                   {Reader{.wants = yamlFile, .parses = true}}};
  auto decoded = [](const std::string& path, const std::string& text) {
    auto docs = DecodeAllInto<Rec>(path, text);
    if (!docs) return "error: " + docs.error().message();
    std::string out;
    for (const auto& d : *docs) out += d.Name + ";";
    return out;
  };
  size_t madeAside = 0;
  auto crawl = [&](bool ahead) {
    std::vector<std::string> seen;
    RunFiles run(crawlers);
    run.Turn(0);
    {
      std::optional<ReadAhead> window;
      if (ahead) {
        window.emplace(files);
        // All of them: what is made ahead is then made for each kind of text.
        awaitCheckAside(int(files.size()));
      }
      for (const auto& f : files) {
        auto text = ReadUsed(f, uses);
        if (!text || !*text) {
          seen.push_back(text ? "passed" : "error: " + text.error().message());
          continue;
        }
        auto made = PreparedAs<Made>(f, **text);
        if (made && *made) {
          madeAside += (*made)->second;
          EXPECT_FALSE(PreparedAs<int>(f, **text));  // not made for that use
        }
        if (!made && cut(**text)) made.emplace(Made(**text, false));
        seen.push_back(made && *made ? "made " + (*made)->first : decoded(f, **text));
      }
    }
    run.Turn(1);
    for (const auto& f : files) seen.push_back(decoded(f, text(ReadFile(f))));
    const auto c = run.counts();
    seen.push_back(std::to_string(c.reads) + " " + std::to_string(c.parses));
    return std::make_pair(seen, c.ahead);
  };
  crawlerThread = std::this_thread::get_id();
  const auto [alone, aheadAlone] = crawl(false);
  EXPECT_EQ(alone.back(), "120 120");
  EXPECT_EQ(aheadAlone, 0u);
  EXPECT_EQ(alone[2].substr(0, 7), "error: ");
  checkedAside = 0;
  const auto [got, parsedAhead] = crawl(true);
  EXPECT_EQ(got, alone);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(parsedAhead, 0u);
    EXPECT_GT(madeAside, 0u);
  }
}

TEST(FsWalkFiles, DecodeAllIntoAsTheYamlReaderDoes) {
  RunFiles run;
  int n = 0;
  for (const std::string in : {"name: 1.10\n---\nname: b\n", "", "name: [\n", "other: 1\n", "name: *x\n",
                               "---\n---\nname: c\n"}) {
    auto want = yaml::DecodeAllInto<Rec>(in);
    const std::string path = "f" + std::to_string(n++) + ".yaml";
    for (int pass = 0; pass < 2; ++pass) {
      auto got = DecodeAllInto<Rec>(path, in);
      ASSERT_EQ(bool(got), bool(want)) << in;
      if (!want) {
        EXPECT_EQ(got.error().message(), want.error().message()) << in;
        continue;
      }
      ASSERT_EQ(got->size(), want->size()) << in;
      for (size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].Name, (*want)[i].Name) << in;
    }
  }
}

}  // namespace
}  // namespace korvatine::core::pipeline::autodiscovery::fswalk
