#pragma once
// The console log of the process: leveled messages, banners and the pipeline
// title and result blocks, written to standard output, plain or styled, and
// copied in plain form to capture sinks.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/format/format.hpp"
#include "lib/io/writer.hpp"

namespace korvatine::core::log {

/// Levels of records: anything below 0 is debug, 0-3 info, 4-7 warning, 8+ error.
constexpr int LevelDebug = -4;
constexpr int LevelInfo = 0;
constexpr int LevelWarning = 4;
constexpr int LevelError = 8;

/// A pipeline outcome: 0 nothing changed, 1 changed, 2 failed, 3 skipped.
using Status = int;
/// "✔", "⚠", "✗", "-", or "" outside 0..3.
std::string StatusSymbol(Status s);
/// "nothing changed", "changed", "failed", "skipped", or "" outside 0..3.
std::string StatusLabel(Status s);

/// Sets the threshold (and the level of library messages, kept in step).
void SetLevel(int level);
/// The current threshold.
int Level();
/// True when a debug record would be emitted.
bool IsDebug();
/// True when a record of `level` would be emitted.
bool Enabled(int level);

/// Emits a kind-0 record of `level` with `text` (a newline is added unless present).
void Message(int level, std::string_view text);

template <class... A> void Debugf(std::string_view f, const A&... a) { if (Enabled(LevelDebug)) Message(LevelDebug, format(f, a...)); }
template <class... A> void Infof(std::string_view f, const A&... a) { if (Enabled(LevelInfo)) Message(LevelInfo, format(f, a...)); }
template <class... A> void Printf(std::string_view f, const A&... a) { if (Enabled(LevelInfo)) Message(LevelInfo, format(f, a...)); }
template <class... A> void Warningf(std::string_view f, const A&... a) { if (Enabled(LevelWarning)) Message(LevelWarning, format(f, a...)); }
template <class... A> void Warnf(std::string_view f, const A&... a) { if (Enabled(LevelWarning)) Message(LevelWarning, format(f, a...)); }
template <class... A> void Errorf(std::string_view f, const A&... a) { if (Enabled(LevelError)) Message(LevelError, format(f, a...)); }

template <class... A> void Debug(const A&... a) { if (Enabled(LevelDebug)) Message(LevelDebug, sprint(a...)); }
template <class... A> void Info(const A&... a) { if (Enabled(LevelInfo)) Message(LevelInfo, sprint(a...)); }
template <class... A> void Warning(const A&... a) { if (Enabled(LevelWarning)) Message(LevelWarning, sprint(a...)); }
template <class... A> void Error(const A&... a) { if (Enabled(LevelError)) Message(LevelError, sprint(a...)); }

namespace detail {
std::string withoutFinalNewline(std::string s);
}
template <class... A> void Debugln(const A&... a) { if (Enabled(LevelDebug)) Message(LevelDebug, detail::withoutFinalNewline(sprintln(a...))); }
template <class... A> void Infoln(const A&... a) { if (Enabled(LevelInfo)) Message(LevelInfo, detail::withoutFinalNewline(sprintln(a...))); }
template <class... A> void Warningln(const A&... a) { if (Enabled(LevelWarning)) Message(LevelWarning, detail::withoutFinalNewline(sprintln(a...))); }
template <class... A> void Errorln(const A&... a) { if (Enabled(LevelError)) Message(LevelError, detail::withoutFinalNewline(sprintln(a...))); }

/// "== TITLE ==" banner (stage titles).
void Title(std::string_view text);
/// Underlined upper-case heading.
void Heading(std::string_view text);
/// Underlined heading, case kept.
void Subheading(std::string_view text);
/// Section heading before each resource: "category: name".
void Section(std::string_view category, std::string_view name);
/// The block that opens a pipeline; `total` 0 leaves the counter out.
void PipelineTitle(std::string_view title, std::string_view id, bool dryRun, int position, int total);
/// The block that closes a pipeline.
void PipelineResult(Status status, std::chrono::nanoseconds duration);

/// Adds `w` as a capture sink (plain rendering of every line); the returned
/// function removes it again (effective once, any number of calls).
std::function<void()> Capture(io::Writer* w);

/// Writes raw bytes to the console under the output lock (git push progress).
class ProgressWriter : public io::Writer {
 public:
  size_t Write(std::string_view data) override;
};
/// The process-wide progress writer.
io::Writer& progress();

/// A library's own log entry, at its named level ("panic", "fatal", "error",
/// "warning", "info", "debug", "trace"); filtered by the library level that
/// SetLevel keeps in step.
void LibraryEntry(std::string_view level, std::string_view message);

/// Keeps a copy of every record emitted on this thread from its creation
/// until Stop (or its end), so that the same records can be emitted again:
/// work skipped because its result is known still logs what it logged.
class Recording {
 public:
  Recording();
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
  /// Stops recording; the records stay.
  void Stop();
  /// Emits the recorded records again, in order.
  void Replay() const;

 private:
  struct Lines;
  std::shared_ptr<Lines> lines_;
  bool recording_ = true;
};

/// Keeps only the end of what is written and counts what it dropped.
class TailBuffer : public io::Writer {
 public:
  explicit TailBuffer(size_t max) : max_(max) {}
  size_t Write(std::string_view data) override;
  /// The kept text, behind "[... N bytes truncated ...]\n" when bytes were dropped.
  std::string String() const;

 private:
  size_t max_;
  std::string buf_;
  size_t dropped_ = 0;
};
/// A new TailBuffer; every caller uses 1 MiB.
inline TailBuffer NewTailBuffer(size_t max) { return TailBuffer(max); }
constexpr size_t kTailBufferSize = 1 << 20;

/// Test hook: send console output to `w` (null restores standard output),
/// styled or plain, with the given rule width.
void SetConsoleForTesting(io::Writer* w, bool styled, int ruleWidth = 100);

}  // namespace korvatine::core::log
