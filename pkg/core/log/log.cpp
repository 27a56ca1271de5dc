#include "pkg/core/log/log.hpp"
#include "pkg/core/log/holding.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "lib/redact/redact.hpp"
#include "lib/term/term.hpp"
#include "lib/unicode/unicode.hpp"

namespace korvatine::core::log {

namespace {

enum Kind { KindMessage = 0, KindTitle, KindPipelineTitle, KindPipelineResult, KindHeading, KindSection, KindSubheading };

struct Line {
  int kind = KindMessage;
  int level = LevelInfo;
  std::string text;
  std::string category;
  std::string id;
  bool dryRun = false;
  int position = 0;
  int total = 0;
  Status status = 0;
  std::chrono::nanoseconds duration{0};
};

std::atomic<int> threshold{LevelInfo};
std::atomic<int> libraryLevel{LevelInfo};

struct Sink {
  int id;
  io::Writer* w;
};

struct Output {
  std::mutex mu;
  io::FdWriter stdoutWriter{STDOUT_FILENO};
  io::Writer* console = &stdoutWriter;
  bool consoleIsStdout = true;
  std::vector<Sink> sinks;
  int nextID = 0;
  std::once_flag styleOnce;
  bool styled = false;
  bool styleForced = false;
  int ruleWidth = 100;
  term::Profile profile = term::Profile::NoColor;
};

Output& out() {
  static Output* o = new Output();  // never destroyed: logging may run during exit
  return *o;
}

const term::Style debugStyle{6, -1, false, true};
const term::Style warningStyle{3, -1, true, false};
const term::Style errorStyle{1, -1, true, false};
const term::Style titleStyle{-1, -1, false, true};
const term::Style bandStyle{15, 4, true, false};
const term::Style bandIDStyle{7, 4, false, false};
const term::Style detailStyle{-1, -1, false, true};
const term::Style headingStyle{4, -1, true, false};
const term::Style categoryStyle{5, -1, true, false};
const term::Style nameStyle{-1, -1, true, false};
const term::Style ruleStyle{-1, -1, false, true};

term::Style statusStyle(Status s) {
  switch (s) {
    case 0: return {2, -1, true, false};
    case 1: return {3, -1, true, false};
    case 2: return {1, -1, true, false};
    case 3: return {-1, -1, false, true};
    default: return {};
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r.append(s);
  return r;
}

size_t W(std::string_view s) { return unicode::displayWidth(s); }

std::string withNewline(std::string s) {
  if (s.empty() || s.back() != '\n') s += '\n';
  return s;
}

std::string counter(const Line& l) {
  if (l.total == 0) return "";
  return format("%d/%d", l.position, l.total);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  return format("%.1fs", static_cast<double>(d.count()) / 1e9);
}

std::string plain(const Line& l) {
  switch (l.kind) {
    case KindMessage: {
      std::string prefix;
      if (l.level < 0) prefix = "DEBUG: ";
      else if (l.level >= 8) prefix = "ERROR: ";
      else if (l.level >= 4) prefix = "WARNING: ";
      return prefix + withNewline(l.text);
    }
    case KindTitle:
      return "\n\n== " + unicode::toTitle(l.text) + " ==\n\n";
    case KindPipelineTitle: {
      std::string L = unicode::toTitle(l.text);
      std::string C = counter(l);
      if (!C.empty()) L = "[" + C + "] " + L;
      std::string R = repeat("#", W(L) + 4);
      std::string s = "\n" + R + "\n# " + L + " #\n" + R + "\n\n" + "Pipeline ID\t: " + l.id + "\n";
      if (l.dryRun) s += "Dry Run\t\t: enabled\n";
      return s;
    }
    case KindPipelineResult:
      return "\n=> " + unicode::toUpper(StatusLabel(l.status)) + " (" + formatDuration(l.duration) + ")\n";
    case KindHeading: {
      std::string H = unicode::toTitle(l.text);
      return "\n\n" + H + "\n" + repeat("=", W(H)) + "\n\n";
    }
    case KindSection: {
      std::string S = l.category + ": " + l.text;
      return "\n" + S + "\n" + repeat("-", W(S)) + "\n\n";
    }
    case KindSubheading:
      return "\n" + l.text + "\n" + repeat("-", W(l.text)) + "\n\n";
  }
  return "";
}

std::string pipelineBand(const Line& l, int ruleWidth, term::Profile p) {
  std::string C = counter(l);
  std::string P = C.empty() ? "  " + l.text : "  " + C + "  " + l.text;
  std::string Y = l.dryRun ? "dry run  " : "";
  std::string I;
  if (!l.id.empty()) {
    I = "  Pipeline ID: " + l.id + "  ";
    if (W(I) > static_cast<size_t>(ruleWidth)) I = "  " + l.id + "  ";
  }
  size_t F = std::max({static_cast<size_t>(ruleWidth), W(P) + W(Y) + 2, W(I)});
  auto fill = [&](const std::string& s) { return s + std::string(F > W(s) ? F - W(s) : 0, ' '); };
  std::vector<std::string> rows;
  rows.push_back(bandStyle.render(std::string(F, ' '), p));
  size_t gap = F > W(P) + W(Y) ? F - W(P) - W(Y) : 0;
  rows.push_back(bandStyle.render(P + std::string(gap, ' ') + Y, p));
  if (!I.empty()) rows.push_back(bandIDStyle.render(fill(I), p));
  rows.push_back(bandStyle.render(std::string(F, ' '), p));
  std::string s;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) s += "\n";
    s += rows[i];
  }
  return s + "\n";
}

std::string styledRender(const Line& l, int ruleWidth, term::Profile p) {
  switch (l.kind) {
    case KindMessage: {
      std::string prefix;
      if (l.level < 0) prefix = debugStyle.render("DEBUG", p) + ": ";
      else if (l.level >= 8) prefix = errorStyle.render("ERROR", p) + ": ";
      else if (l.level >= 4) prefix = warningStyle.render("WARNING", p) + ": ";
      return prefix + withNewline(l.text);
    }
    case KindTitle: {
      std::string T = "── " + unicode::toTitle(l.text) + " ";
      long n = std::max<long>(static_cast<long>(ruleWidth) - static_cast<long>(W(T)), 3);
      return "\n\n" + titleStyle.render(T + repeat("─", static_cast<size_t>(n)), p) + "\n\n";
    }
    case KindPipelineTitle:
      return "\n" + pipelineBand(l, ruleWidth, p) + "\n";
    case KindPipelineResult: {
      term::Style s = statusStyle(l.status);
      std::string M = "┗ " + StatusSymbol(l.status) + " " + StatusLabel(l.status);
      std::string D = " · " + formatDuration(l.duration) + " ";
      long n = std::max<long>(static_cast<long>(ruleWidth) - static_cast<long>(W(M)) - static_cast<long>(W(D)), 3);
      return "\n" + s.render(M, p) + detailStyle.render(D, p) + s.render(repeat("━", static_cast<size_t>(n)), p) + "\n";
    }
    case KindHeading: {
      std::string H = unicode::toTitle(l.text);
      return "\n\n" + headingStyle.render(H, p) + "\n" + ruleStyle.render(repeat("═", W(H)), p) + "\n\n";
    }
    case KindSection:
      return "\n" + categoryStyle.render(l.category + ":", p) + " " + nameStyle.render(l.text, p) + "\n" +
             ruleStyle.render(repeat("─", W(l.category + ": " + l.text)), p) + "\n\n";
    case KindSubheading:
      return "\n" + nameStyle.render(l.text, p) + "\n" + ruleStyle.render(repeat("─", W(l.text)), p) + "\n\n";
  }
  return "";
}

void decideStyle(Output& o) {
  std::call_once(o.styleOnce, [&] {
    if (o.styleForced) return;
    o.profile = term::detectProfile(STDOUT_FILENO);
    o.styled = o.profile != term::Profile::NoColor;
    auto w = term::width(STDOUT_FILENO);
    o.ruleWidth = (w && *w >= 1 && *w <= 99) ? *w : 100;
  });
}

// The recordings open on this thread, innermost last.
thread_local std::vector<std::vector<Line>*> recordings;
// The holdings open on this thread, innermost last: the innermost keeps a line instead of the console.
thread_local std::vector<std::vector<Line>*> holdings;

void emit(Line l) {
  // Every line leaves the process with the user information of addresses
  // masked, whoever wrote it: a resource's result text, an error, a title.
  l.text = redact::Text(l.text);
  l.category = redact::Text(l.category);
  l.id = redact::Text(l.id);
  for (auto* r : recordings) r->push_back(l);
  if (!holdings.empty()) {
    holdings.back()->push_back(std::move(l));
    return;
  }
  Output& o = out();
  decideStyle(o);
  std::lock_guard<std::mutex> lock(o.mu);
  std::string p = plain(l);
  if (o.styled) o.console->Write(styledRender(l, o.ruleWidth, o.profile));
  else o.console->Write(p);
  for (const auto& s : o.sinks) s.w->Write(p);
}

}  // namespace

namespace detail {
std::string withoutFinalNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}
}  // namespace detail

std::string StatusSymbol(Status s) {
  switch (s) {
    case 0: return "✔";
    case 1: return "⚠";
    case 2: return "✗";
    case 3: return "-";
    default: return "";
  }
}

std::string StatusLabel(Status s) {
  switch (s) {
    case 0: return "nothing changed";
    case 1: return "changed";
    case 2: return "failed";
    case 3: return "skipped";
    default: return "";
  }
}

void SetLevel(int level) {
  threshold.store(level);
  libraryLevel.store(level < 0 ? LevelDebug : LevelInfo);
}
int Level() { return threshold.load(); }
bool IsDebug() { return Enabled(LevelDebug); }
bool Enabled(int level) { return level >= threshold.load(std::memory_order_relaxed); }

void Message(int level, std::string_view text) {
  if (!Enabled(level)) return;
  Line l;
  l.level = level;
  l.text = std::string(text);
  emit(l);
}

static void banner(int kind, std::string_view text) {
  if (!Enabled(LevelInfo)) return;
  Line l;
  l.kind = kind;
  l.text = std::string(text);
  emit(l);
}

void Title(std::string_view text) { banner(KindTitle, text); }
void Heading(std::string_view text) { banner(KindHeading, text); }
void Subheading(std::string_view text) { banner(KindSubheading, text); }

void Section(std::string_view category, std::string_view name) {
  if (!Enabled(LevelInfo)) return;
  Line l;
  l.kind = KindSection;
  l.text = std::string(name);
  l.category = std::string(category);
  emit(l);
}

void PipelineTitle(std::string_view title, std::string_view id, bool dryRun, int position, int total) {
  if (!Enabled(LevelInfo)) return;
  Line l;
  l.kind = KindPipelineTitle;
  l.text = std::string(title);
  l.id = std::string(id);
  l.dryRun = dryRun;
  l.position = position;
  l.total = total;
  emit(l);
}

void PipelineResult(Status status, std::chrono::nanoseconds duration) {
  if (!Enabled(LevelInfo)) return;
  Line l;
  l.kind = KindPipelineResult;
  l.status = status;
  l.duration = duration;
  emit(l);
}

std::function<void()> Capture(io::Writer* w) {
  Output& o = out();
  int id;
  {
    std::lock_guard<std::mutex> lock(o.mu);
    id = ++o.nextID;
    o.sinks.push_back({id, w});
  }
  auto once = std::make_shared<std::once_flag>();
  return [id, once] {
    std::call_once(*once, [id] {
      Output& o = out();
      std::lock_guard<std::mutex> lock(o.mu);
      o.sinks.erase(std::remove_if(o.sinks.begin(), o.sinks.end(), [id](const Sink& s) { return s.id == id; }),
                    o.sinks.end());
    });
  };
}

size_t ProgressWriter::Write(std::string_view data) {
  Output& o = out();
  std::lock_guard<std::mutex> lock(o.mu);
  o.console->Write(redact::Text(data));
  return data.size();
}

io::Writer& progress() {
  static ProgressWriter w;
  return w;
}

void LibraryEntry(std::string_view level, std::string_view message) {
  int lv = LevelInfo;
  if (level == "panic" || level == "fatal" || level == "error") lv = LevelError;
  else if (level == "warning" || level == "warn") lv = LevelWarning;
  else if (level == "debug" || level == "trace") lv = LevelDebug;
  // The library filters by its own level, not by the threshold.
  int own = level == "trace" ? LevelDebug - 1 : lv;
  if (own < libraryLevel.load()) return;
  Line l;
  l.level = lv;
  l.text = std::string(message);
  emit(l);
}

struct Recording::Lines {
  std::vector<Line> lines;
};

Recording::Recording() : lines_(std::make_shared<Lines>()) { recordings.push_back(&lines_->lines); }

Recording::~Recording() { Stop(); }

void Recording::Stop() {
  if (!recording_) return;
  recording_ = false;
  std::erase(recordings, &lines_->lines);
}

void Recording::Replay() const {
  for (const auto& l : lines_->lines) emit(l);
}

struct Holding::Lines {
  std::vector<Line> lines;
};

Holding::Holding() : lines_(std::make_shared<Lines>()) { holdings.push_back(&lines_->lines); }

Holding::~Holding() { Stop(); }

void Holding::Stop() {
  if (!holding_) return;
  holding_ = false;
  std::erase(holdings, &lines_->lines);
}

void Holding::Release() {
  std::vector<Line> lines = std::move(lines_->lines);
  lines_->lines.clear();
  for (auto& l : lines) emit(std::move(l));
}

size_t TailBuffer::Write(std::string_view data) {
  buf_.append(data);
  if (buf_.size() > 2 * max_) {
    size_t keep = max_ + 1;
    size_t drop = buf_.size() - keep;
    buf_ = buf_.substr(drop);
    dropped_ += drop;
  }
  return data.size();
}

std::string TailBuffer::String() const {
  if (buf_.size() <= max_) return buf_;
  size_t start = buf_.size() - max_;
  size_t count = dropped_ + start;
  std::string_view window(buf_.data() + start, max_);
  if (buf_[start - 1] != '\n') {
    auto nl = window.find('\n');
    if (nl != std::string_view::npos) {
      window.remove_prefix(nl + 1);
      count += nl + 1;
    }
  }
  return format("[... %d bytes truncated ...]\n%s", count, std::string(window));
}

void SetConsoleForTesting(io::Writer* w, bool styled, int ruleWidth) {
  Output& o = out();
  std::call_once(o.styleOnce, [] {});
  std::lock_guard<std::mutex> lock(o.mu);
  o.console = w ? w : &o.stdoutWriter;
  o.styled = styled;
  o.profile = styled ? term::Profile::ANSI : term::Profile::NoColor;
  o.ruleWidth = ruleWidth;
}

}  // namespace korvatine::core::log
