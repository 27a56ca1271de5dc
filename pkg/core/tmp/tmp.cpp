#include "pkg/core/tmp/tmp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"

namespace korvatine::core::tmp {

namespace {
std::string systemTempDir() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// Another local user must not be able to plant scripts or clones in the run's
// directories, so an existing one is accepted only when it is plainly ours.
Status checkPrivate(const std::string& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return fail(format("temporary directory %q is a symbolic link; remove it or use --unique-tmp-dir", path));
  if (!S_ISDIR(st.st_mode))
    return fail(format("temporary directory %q exists and is not a directory; remove it or use --unique-tmp-dir", path));
  if (st.st_uid != ::geteuid())
    return fail(format("temporary directory %q is owned by another user; use --unique-tmp-dir", path));
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(format("temporary directory %q is writable by other users; fix its mode or use --unique-tmp-dir", path));
  return {};
}

Status ensurePrivateDir(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return checkPrivate(path, st);
  if (errno != ENOENT) return fail(format("inspecting temporary directory %q: %s", path, std::strerror(errno)));
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) return fail(format("mkdir %s: %s", parent.string(), ec.message()));
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0) return checkPrivate(path, st);
    return fail(format("mkdir %s: %s", path, std::strerror(errno)));
  }
  return {};
}
}  // namespace

std::string Directory;
std::string BinDirectory;
std::string ReportDirectory;

void Reset() {
  Directory = fs::Join(systemTempDir(), "korvatine");
  BinDirectory = fs::Join(Directory, "bin");
  ReportDirectory = fs::Join(Directory, "report");
}

namespace {
struct Init {
  Init() { Reset(); }
} init;
}  // namespace

Status Create() { return ensurePrivateDir(Directory); }

Status EnsurePrivate(const std::string& path) { return ensurePrivateDir(path); }

Status InitUnique() {
  // mkdtemp fills exactly the last six "X": the name is "korvatine-" and
  // six random characters.
  std::string templ = fs::Join(systemTempDir(), "korvatine-XXXXXX");
  std::string buf = templ;
  if (::mkdtemp(buf.data()) == nullptr) return fail(format("mkdtemp %s: %s", templ, std::strerror(errno)));
  Directory = buf;
  BinDirectory = fs::Join(Directory, "bin");
  ReportDirectory = fs::Join(Directory, "report");
  return {};
}

// The run's directory first: another run with --clean may have removed it,
// and a directory created on the way must be as private as the first one.
Result<std::string> InitBin() {
  if (auto s = Create(); !s) return fail(s.error());
  if (auto s = ensurePrivateDir(BinDirectory); !s) return fail(s.error());
  return BinDirectory;
}

Result<std::string> InitReport() {
  if (auto s = Create(); !s) return fail(s.error());
  if (auto s = ensurePrivateDir(ReportDirectory); !s) return fail(s.error());
  return ReportDirectory;
}

Status Clean() {
  std::error_code ec;
  std::filesystem::remove_all(Directory, ec);
  if (ec) return fail(format("removing %s: %s", Directory, ec.message()));
  return {};
}

}  // namespace korvatine::core::tmp
