// The hidden generators: Markdown pages per command and the man page.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "cmd/app.hpp"
#include "lib/cli/doc.hpp"
#include "lib/fs/beneath.hpp"
#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::cmd {

namespace log = core::log;
using cli::Command;

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. `from` must not be empty: an empty string matches at every position and the loop would
// not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the suffix. A string without the suffix comes back unchanged.
std::string trimSuffix(const std::string& s, const std::string& suffix) {
  if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
    return s.substr(0, s.size() - suffix.size());
  return s;
}

// Builds the front matter of one page from its file name alone: the directory part is dropped,
// underscores become spaces and the extension goes, so "out/korvatine_pipeline_diff.md" gets the
// title "korvatine pipeline diff".
std::string prepender(const std::string& filename) {
  std::string name = trimSuffix(replaceAll(std::filesystem::path(filename).filename().string(), "_", " "), ".md");
  return "---\n" + format("title: %v\n", name) + format("description: Documentation for the command `%v`\n", name) +
         format("lead: Documentation for the command `%v`\n", name) +
         "draft: false\nimages: []\nmenu:\n  docs:\n    parent: \"commands\"\nweight: 130\ntoc: true\n---\n\n";
}

// Lowers the name before trimming, so an upper-case extension is removed too:
// "korvatine_pipeline.md" becomes "/docs/commands/korvatine_pipeline". The cast to unsigned char
// is needed because tolower is undefined for negative values other than EOF.
std::string linkHandler(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "/docs/commands/" + trimSuffix(lower, ".md");
}

// Opens `rel` below the directory `rootfd` for reading; the path may not
// leave that directory, through ".." or a symbolic link.
int openBeneath(int rootfd, const std::string& rel) {
  int fd = fs::OpenBeneath(rootfd, rel.c_str(), O_RDONLY, RESOLVE_BENEATH);
  if (fd < 0 && errno == ENOSYS) {
    // Older kernels: refuse symbolic links on the way instead.
    return ::openat(rootfd, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  return fd;
}

// Collects the whole file in memory before hashing it, retrying a read that a signal interrupted.
// The descriptor stays the caller's to close, on failure too.
Result<std::string> sha256Of(int fd, const std::string& name) {
  std::string content;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(format("read %s: %s", name, std::strerror(errno)));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return hash::Sha256Hex(content);
}

}  // namespace

Result<std::map<std::string, std::string>> snapshotDir(const std::string& dir) {
  std::map<std::string, std::string> digests;
  struct stat st;
  // A directory that does not exist gives an empty snapshot rather than an error. Other stat
  // failures fall through to the open below, which reports them.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return digests;
  int rootfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0) return fail(format("open %s: %s", dir, std::strerror(errno)));
  struct CloseRoot {
    int fd;
    ~CloseRoot() { ::close(fd); }
  } closeRoot{rootfd};

  // Drops a trailing slash, so "out/" and "out" give the same keys; the root directory keeps its
  // slash.
  std::filesystem::path base = std::filesystem::path(dir).lexically_normal();
  if (!base.has_filename() && base.has_parent_path() && base != base.root_path()) base = base.parent_path();
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return fail(format("open %s: %s", dir, ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return fail(format("reading %s: %s", dir, ec.message()));
    // Real directories are only walked through. A link to a directory goes on to the open, which
    // checks where it leads.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    std::string rel = it->path().lexically_normal().lexically_relative(base).string();
    int fd = openBeneath(rootfd, rel);
    if (fd < 0) {
      // Saved at once, since building the message may change errno.
      int e = errno;
      if (e == EXDEV || e == ELOOP) return fail(format("openat %s: path escapes from parent", rel));
      return fail(format("openat %s: %s", rel, std::strerror(e)));
    }
    struct stat fst;
    if (::fstat(fd, &fst) == 0 && S_ISDIR(fst.st_mode)) {
      // A link to a directory inside: its files are reached on their own path.
      ::close(fd);
      continue;
    }
    auto digest = sha256Of(fd, rel);
    ::close(fd);
    if (!digest) return fail(digest.error());
    digests[rel] = *digest;
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop quietly;
  // without this test a partial snapshot would pass as complete.
  if (ec) return fail(format("reading %s: %s", dir, ec.message()));
  return digests;
}

// Finds out whether generating changed anything by comparing digests taken before and after. The
// result is success when nothing changed, exit code 2 when a page is new or different, and an
// ordinary error when a step fails.
Status App::docs(Command& c) {
  Command& root = c.root();
  root.disableAutoGenTag = true;
  std::string dir = c.stringFlag("docs");
  auto before = snapshotDir(dir);
  if (!before) return fail(before.error());
  if (auto st = cli::genMarkdownTree(root, dir, prepender, linkHandler); !st) return st;
  auto after = snapshotDir(dir);
  if (!after) return fail(after.error());
  // Walks the later snapshot only, so a file that was there before and is gone now does not count
  // as a change.
  for (const auto& [file, digest] : *after) {
    auto old = before->find(file);
    if (old == before->end() || old->second != digest) {
      log::Infof("Documentation files updated in %q", dir);
      return fail(cli::exitWith(2));
    }
  }
  log::Infof("Documentation files already up to date in %q", dir);
  return {};
}

// Renders from the root command, so one page in section 1 covers the command tree. A short write
// is reported as a failure.
Status App::man(Command& c) {
  std::string page = cli::genManPage(c.root(), 1);
  if (c.out().Write(page) != page.size()) return fail(format("write man page: %s", std::strerror(errno)));
  return {};
}

}  // namespace korvatine::cmd
