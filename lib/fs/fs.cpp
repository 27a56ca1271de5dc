#include "lib/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "lib/format/format.hpp"
#include "lib/fs/path.hpp"

namespace korvatine::fs {

std::string ErrnoText(int errnum) {
  char buf[256];
  std::string text = ::strerror_r(errnum, buf, sizeof buf);
  // Go's texts are the C library's with a small first letter ("permission
  // denied"); acronyms such as "RPC ..." keep their case.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      !std::isupper(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  std::string message = format("%s %s: %s", op, path, ErrnoText(errnum));
  switch (errnum) {
    case ENOENT:
      return Error::wrapping(std::move(message), {ErrNotExist});
    case EEXIST:
    case ENOTEMPTY:
      return Error::wrapping(std::move(message), {ErrExist});
    case EACCES:
    case EPERM:
      return Error::wrapping(std::move(message), {ErrPermission});
    default:
      return Error(std::move(message));
  }
}

namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// 0, or the errno of the failed write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The file a path finally names once symbolic links are followed; a dangling
// link gives the path of the missing target. `st` gets that file's status and
// `statErr` 0, or the errno of looking it up: what a stat of `path` would give.
Result<std::string> followLinks(const std::string& path, struct stat& st, int& statErr) {
  std::string p = path;
  for (int i = 0; i < 40; ++i) {
    if (::lstat(p.c_str(), &st) != 0) {
      statErr = errno;
      return p;
    }
    statErr = 0;
    if (!S_ISLNK(st.st_mode)) return p;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return fail(PathError("readlink", p, errno));
    target.resize(static_cast<size_t>(n));
    p = IsAbs(target) ? target : Join(Dir(p), target);
  }
  return fail(PathError("open", path, ELOOP));
}

std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  std::minstd_rand rng(seed ^ (counter.fetch_add(1) * 2654435761u) ^ static_cast<unsigned>(::getpid()));
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(letters[rng() % (sizeof letters - 1)]);
  return s;
}

}  // namespace

namespace {
// `size`: the file's size when a stat already gave it, else 0. `pipeLimit`,
// when not 0, bounds what a pipe may give. The bytes go straight into the
// text kept, never through a buffer copied into it; its room is the size
// told (and a byte more, to meet the end), else 16 KiB and past that the
// size fstat tells, so that a large file is not copied at each growth.
Result<std::string> readAll(const std::string& path, Fd& f, size_t size, size_t pipeLimit = 0) {
  std::string out;
  out.reserve(size > 0 ? size + 1 : 16384);
  bool sized = size > 0;
  for (;;) {
    if (out.size() == out.capacity()) {
      size_t want = out.size() * 2;
      struct stat st;
      if (!sized && ::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= out.size())
        want = static_cast<size_t>(st.st_size) + 1;
      sized = true;
      out.reserve(want);
    }
    const size_t have = out.size(), room = out.capacity() - have;
    ssize_t n = 0;
    int err = 0;
    out.resize_and_overwrite(have + room, [&](char* p, size_t) {
      n = ::read(f.fd, p + have, room);
      if (n < 0) err = errno;
      return have + (n > 0 ? static_cast<size_t>(n) : 0);
    });
    if (n < 0) {
      if (err == EINTR) continue;
      return fail(PathError("read", path, err));
    }
    if (n == 0) break;
    if (pipeLimit > 0 && out.size() > pipeLimit)
      return fail(format("read %s: more than %d bytes from a pipe", path, pipeLimit));
  }
  // A small file does not keep the first read's room.
  if (out.capacity() - out.size() > out.size() / 4 + 64) out.shrink_to_fit();
  return out;
}
}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(PathError("open", path, errno));
  // No stat for the size: most files fit in the first read's room, and each
  // stat is one more system call per file read.
  return readAll(path, f, 0);
}

namespace {
// `maxPipeBytes` 0: no pipe is read.
Result<std::string> readRegular(const std::string& path, size_t maxPipeBytes) {
  // Non-blocking: opening a FIFO must not wait for a writer.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return fail(PathError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return fail(PathError("read", path, EISDIR));
  // An anonymous pipe lives on no file system of its own but the kernel's
  // pipe one; a named FIFO lives where it was made.
  constexpr long kPipeFsMagic = 0x50495045;
  struct statfs sfs;
  const bool pipe = S_ISFIFO(st.st_mode) && maxPipeBytes > 0 && ::fstatfs(f.fd, &sfs) == 0 &&
                    static_cast<long>(sfs.f_type) == kPipeFsMagic;
  if (!S_ISREG(st.st_mode) && !pipe) return fail(format("open %s: not a regular file", path));
  int flags = ::fcntl(f.fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
  if (!pipe) return readAll(path, f, static_cast<size_t>(st.st_size));
  return readAll(path, f, 0, maxPipeBytes);
}
}  // namespace

Result<std::string> ReadRegularFile(const std::string& path) { return readRegular(path, 0); }

Result<std::string> ReadRegularFileOrPipe(const std::string& path, size_t maxPipeBytes) {
  return readRegular(path, maxPipeBytes);
}

namespace {

// Temporary files of writes in progress, for the SIGINT and SIGTERM handler:
// fixed slots, so the handler touches nothing but atomics and unlink.
constexpr int kTempSlots = 64;
struct TempSlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled in, 2 holds a path
  char path[4096]{};
};
// Constant-initialised: left in zeroed memory, not written page by page at start-up.
constinit TempSlot tempSlots[kTempSlots];
struct sigaction previousInt, previousTerm;

void removeTemporaries(int sig) {
  for (auto& slot : tempSlots)
    if (slot.state.load() == 2) ::unlink(slot.path);
  struct sigaction& previous = sig == SIGINT ? previousInt : previousTerm;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN ||
      ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction == nullptr)) {
    // The signal's own course: restore the default and deliver it again
    // once this handler returns.
    ::sigaction(sig, &previous, nullptr);
    ::raise(sig);
    return;
  }
  if (previous.sa_flags & SA_SIGINFO) {
    siginfo_t info{};
    info.si_signo = sig;
    previous.sa_sigaction(sig, &info, nullptr);
  } else {
    previous.sa_handler(sig);
  }
}

void installSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM}) {
      struct sigaction& previous = sig == SIGINT ? previousInt : previousTerm;
      if (::sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      struct sigaction sa{};
      sa.sa_handler = removeTemporaries;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

// Holds a temporary file's path in a slot while the file exists.
class TempRegistration {
 public:
  explicit TempRegistration(const std::string& path) {
    installSignalCleanup();
    if (path.size() >= sizeof(TempSlot::path)) return;
    for (auto& s : tempSlots) {
      int free = 0;
      if (!s.state.compare_exchange_strong(free, 1)) continue;
      std::memcpy(s.path, path.c_str(), path.size() + 1);
      s.state.store(2);
      slot_ = &s;
      return;
    }
  }
  ~TempRegistration() {
    if (slot_) slot_->state.store(0);
  }
  TempRegistration(const TempRegistration&) = delete;
  TempRegistration& operator=(const TempRegistration&) = delete;

 private:
  TempSlot* slot_ = nullptr;
};

std::function<void(const std::string&)> writeHook;

// The file itself, rewritten where it stands: for a directory that takes no
// new files. The new length is reserved first, so that a full disk or a size
// limit refuses the write before any old byte is overwritten; then written,
// then cut to the new length. A file system that cannot reserve gets no
// write that grows the file: it could stop midway, leaving neither text.
Status writeInPlace(const std::string& path, const std::string& target, std::string_view content) {
  Fd f{::open(target.c_str(), O_WRONLY | O_CLOEXEC)};
  if (f.fd < 0) return fail(PathError("open", path, errno));
  struct stat st;
  if (::fstat(f.fd, &st) != 0) return fail(PathError("stat", path, errno));
  if (!content.empty()) {
    int e = 0;
    while (::fallocate(f.fd, 0, 0, static_cast<off_t>(content.size())) != 0) {
      e = errno;
      if (e != EINTR) break;
      e = 0;
    }
    const bool grows = static_cast<off_t>(content.size()) > st.st_size;
    if (e != 0 && (grows || (e != EOPNOTSUPP && e != ENOSYS)))
      return fail(PathError("write", path, e));
  }
  if (int e = writeAll(f.fd, content); e != 0) return fail(PathError("write", path, e));
  if (::ftruncate(f.fd, static_cast<off_t>(content.size())) != 0) return fail(PathError("truncate", path, errno));
  if (::fsync(f.fd) != 0) return fail(PathError("sync", path, errno));
  if (::close(f.release()) != 0) return fail(PathError("close", path, errno));
  return {};
}

}  // namespace

void SetWriteHookForTesting(std::function<void(const std::string& temporary)> hook) { writeHook = std::move(hook); }

namespace {

// Writes a temporary file beside `target` and renames it over `target`
// (which is never followed: a link there is replaced). `keep` is the stat of
// the file replaced whose mode and owner the new one takes, or null for a new
// file created with `perm` (exactly `perm` when `exactMode`).
Status replaceFile(const std::string& path, const std::string& target, std::string_view content, mode_t perm,
                   const struct stat* keep, bool exactMode);

}  // namespace

Status WriteFile(const std::string& path, std::string_view content, mode_t perm) {
  struct stat st;
  int statErr = 0;
  auto resolved = followLinks(path, st, statErr);
  if (!resolved) return fail(resolved.error());
  const std::string& target = *resolved;

  bool exists = statErr == 0;
  if (!exists && statErr != ENOENT) return fail(PathError("open", path, statErr));
  if (exists && S_ISDIR(st.st_mode)) return fail(PathError("open", path, EISDIR));
  if (exists && !S_ISREG(st.st_mode)) return fail(format("open %s: not a regular file", path));
  // A file the user may not write stays as it is, as it would for a write
  // that truncates it, even though the directory would allow a rename.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return fail(PathError("open", path, errno));
  return replaceFile(path, target, content, perm, exists ? &st : nullptr, false);
}

Status WriteFileNoFollow(const std::string& path, std::string_view content, mode_t perm) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(PathError("open", path, EISDIR));
  return replaceFile(path, path, content, perm, nullptr, true);
}

namespace {

Status replaceFile(const std::string& path, const std::string& target, std::string_view content, mode_t perm,
                   const struct stat* keep, bool exactMode) {
  const bool exists = keep != nullptr;

  std::string dir = Dir(target);
  std::string temp;
  Fd f;
  for (int attempt = 0; attempt < 100 && f.fd < 0; ++attempt) {
    temp = Join(dir, "." + Base(target) + ".tmp-" + randomSuffix());
    // A new file takes `perm` through the creation mask; a replaced file's
    // mode is copied below.
    f.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : perm);
    if (f.fd < 0 && errno != EEXIST) {
      int e = errno;
      if (exists && (e == EACCES || e == EPERM)) return writeInPlace(path, target, content);
      return fail(PathError("open", path, e));
    }
  }
  if (f.fd < 0) return fail(PathError("open", path, EEXIST));
  TempRegistration registered(temp);
  if (writeHook) writeHook(temp);

  auto abandon = [&](std::string_view op, int errnum) {
    ::close(f.release());
    ::unlink(temp.c_str());
    return fail(PathError(op, path, errnum));
  };
  if (int e = writeAll(f.fd, content); e != 0) return abandon("write", e);
  if (exactMode && ::fchmod(f.fd, perm & 07777) != 0) return abandon("chmod", errno);
  if (exists) {
    // Owner first: changing it clears set-user-ID bits that the mode then restores.
    // Only the owner's own groups or root can hand the file back, so a refusal is expected.
    if (keep->st_uid != ::geteuid() || keep->st_gid != ::getegid()) (void)::fchown(f.fd, keep->st_uid, keep->st_gid);
    if (::fchmod(f.fd, keep->st_mode & 07777) != 0) return abandon("chmod", errno);
  }
  if (::fsync(f.fd) != 0) return abandon("sync", errno);
  if (::close(f.release()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(PathError("close", path, e));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return fail(PathError("rename", path, e));
  }
  // The rename itself is made durable by flushing the directory; file systems
  // that cannot do that have nothing more to offer, so failure is not reported.
  Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (d.fd >= 0) (void)::fsync(d.fd);
  return {};
}

}  // namespace

Status MkdirAll(const std::string& path, mode_t perm) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(PathError("mkdir", path, ENOTDIR));
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  if (j > 1) {
    if (auto parent = MkdirAll(path.substr(0, j - 1), perm); !parent) return parent;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    int e = errno;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(PathError("mkdir", path, e));
  }
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<std::string> Getwd() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return fail(format("getwd: %s", ErrnoText(errno)));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace korvatine::fs
