#include "pkg/core/log/log.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "pkg/core/log/holding.hpp"
#include "pkg/core/log/testing.hpp"

namespace korvatine::core::log {
namespace {

// Routes the console to a string for one test, at the default level.
class LogTest : public CapturedLogTest {
 protected:
  void SetUp() override {
    CapturedLogTest::SetUp();
    SetLevel(LevelInfo);
  }
};

struct Counted {
  static inline int calls = 0;
  std::string String() const {
    ++calls;
    return "counted";
  }
};

TEST_F(LogTest, PlainBanners) {
  PipelineTitle("demo", "id1", true, 2, 5);
  EXPECT_EQ(take(), "\n##############\n# [2/5] DEMO #\n##############\n\nPipeline ID\t: id1\nDry Run\t\t: enabled\n");
  PipelineTitle("demo", "", false, 0, 0);
  EXPECT_EQ(take(), "\n########\n# DEMO #\n########\n\nPipeline ID\t: \n");
  Title("summary");
  EXPECT_EQ(take(), "\n\n== SUMMARY ==\n\n");
  Heading("run summary");
  EXPECT_EQ(take(), "\n\nRUN SUMMARY\n===========\n\n");
  Subheading("Keep Case");
  EXPECT_EQ(take(), "\nKeep Case\n---------\n\n");
  Section("source", "latest");
  EXPECT_EQ(take(), "\nsource: latest\n--------------\n\n");
  PipelineResult(1, std::chrono::milliseconds(1500));
  EXPECT_EQ(take(), "\n=> CHANGED (1.5s)\n");
  PipelineResult(9, std::chrono::milliseconds(0));
  EXPECT_EQ(take(), "\n=>  (0.0s)\n");
}

TEST_F(LogTest, MessagesAndLevels) {
  Warningf("x %q", "a\"b");
  EXPECT_EQ(take(), "WARNING: x \"a\\\"b\"\n");
  Errorf("done\n");
  EXPECT_EQ(take(), "ERROR: done\n");
  Infof("");
  EXPECT_EQ(take(), "\n");
  Error("a", 1);
  Errorln("a", 1);
  Info(1, 2);
  EXPECT_EQ(take(), "ERROR: a1\nERROR: a 1\n1 2\n");

  Counted::calls = 0;
  Debugf("%v", Counted{});
  EXPECT_EQ(take(), "");
  EXPECT_EQ(Counted::calls, 0) << "arguments of a silent debug line are not formatted";
  EXPECT_FALSE(IsDebug());
  SetLevel(LevelDebug);
  EXPECT_TRUE(IsDebug());
  Debugf("%v", Counted{});
  EXPECT_EQ(take(), "DEBUG: counted\n");
  Message(6, "between");
  Message(2, "info-ish");
  EXPECT_EQ(take(), "WARNING: between\ninfo-ish\n");
}

// Whoever writes a line, addresses leave with their user information masked:
// on the console, in capture sinks and in progress output.
TEST_F(LogTest, EveryLineIsMasked) {
  io::StringWriter sink;
  auto restore = Capture(&sink);
  Infof("value %q found in the yaml file %q", "9.9.9", "http://alice:p@ss@127.0.0.1:8/x.yaml");
  Errorf("GET HTTPS://tok@h/x: 404");
  Section("source", "ftp://u:p@h");
  PipelineTitle("from git://u:p@h/r", "id", false, 0, 0);
  restore();
  std::string shown = take();
  EXPECT_EQ(shown.find("alice"), std::string::npos);
  EXPECT_EQ(shown.find("tok@"), std::string::npos);
  EXPECT_EQ(shown.find("u:p"), std::string::npos);
  EXPECT_NE(shown.find("\"http://****:****@127.0.0.1:8/x.yaml\""), std::string::npos);
  EXPECT_NE(shown.find("ERROR: GET HTTPS://****:****@h/x: 404"), std::string::npos);
  EXPECT_EQ(sink.str(), shown);
  progress().Write("Pushing to https://x:y@h/r\n");
  EXPECT_EQ(take(), "Pushing to https://****:****@h/r\n");
}

TEST_F(LogTest, LibraryEntriesFollowTheirOwnLevel) {
  LibraryEntry("debug", "lib detail");
  LibraryEntry("error", "lib broke");
  EXPECT_EQ(take(), "ERROR: lib broke\n");
  SetLevel(LevelDebug);
  LibraryEntry("debug", "lib detail");
  EXPECT_EQ(take(), "DEBUG: lib detail\n");
}

TEST_F(LogTest, SinksGetPlainTextAndRestoreOnce) {
  SetConsoleForTesting(&out_, true, 20);
  io::StringWriter a, b;
  auto restoreA = Capture(&a);
  auto restoreB = Capture(&b);
  Warningf("w");
  Title("a very long title that exceeds the rule");
  EXPECT_EQ(a.str(), "WARNING: w\n\n\n== A VERY LONG TITLE THAT EXCEEDS THE RULE ==\n\n");
  EXPECT_EQ(b.str(), a.str());
  std::string styled = take();
  EXPECT_NE(styled.find("\x1b["), std::string::npos);
  EXPECT_NE(styled.find("── A VERY LONG TITLE THAT EXCEEDS THE RULE ───"), std::string::npos)
      << "a styled rule never shrinks below 3";
  restoreA();
  restoreA();
  Infof("after");
  EXPECT_EQ(a.str().find("after"), std::string::npos);
  EXPECT_NE(b.str().find("after"), std::string::npos);
  restoreB();
}

TEST_F(LogTest, StyledPipelineBlocks) {
  SetConsoleForTesting(&out_, true, 30);
  PipelineResult(0, std::chrono::milliseconds(200));
  std::string s = take();
  EXPECT_NE(s.find("┗ ✔ nothing changed"), std::string::npos);
  EXPECT_NE(s.find(" · 0.2s "), std::string::npos);
  PipelineTitle("Deploy", "abc", true, 1, 3);
  s = take();
  EXPECT_NE(s.find("  1/3  Deploy"), std::string::npos);
  EXPECT_NE(s.find("dry run  "), std::string::npos);
  EXPECT_NE(s.find("  Pipeline ID: abc  "), std::string::npos);
}

TEST_F(LogTest, HeldRecordsAreEmittedWhereTheyAreReleased) {
  std::unique_ptr<Holding> held;
  std::unique_ptr<Recording> copy;
  std::thread worker([&] {
    held = std::make_unique<Holding>();
    Infof("first");
    copy = std::make_unique<Recording>();
    Warningf("https://user:secret@example.com/x");
    copy->Stop();
    held->Stop();
    Infof("not held");
  });
  worker.join();
  EXPECT_EQ(take(), "not held\n");
  held->Release();
  EXPECT_EQ(take(), "first\nWARNING: https://****:****@example.com/x\n");
  held->Release();
  EXPECT_EQ(take(), "");
  copy->Replay();
  EXPECT_EQ(take(), "WARNING: https://****:****@example.com/x\n") << "a recording inside a holding still records";
}

TEST(TailBuffer, KeepsTheEnd) {
  TailBuffer exact(10);
  exact.Write("0123456789");
  EXPECT_EQ(exact.String(), "0123456789");

  TailBuffer t(10);
  t.Write(std::string(25, 'x'));
  EXPECT_EQ(t.String(), "[... 15 bytes truncated ...]\n" + std::string(10, 'x'));

  TailBuffer n(10);
  n.Write("aaaaaaaaaaaaaaabc\ndefghi");  // last 10: "abc\ndefghi" after an "a"
  EXPECT_EQ(n.String(), "[... 18 bytes truncated ...]\ndefghi");

  TailBuffer many(4);
  for (int i = 0; i < 100; ++i) many.Write("ab");
  EXPECT_EQ(many.String(), "[... 196 bytes truncated ...]\nabab");
}

}  // namespace
}  // namespace korvatine::core::log
