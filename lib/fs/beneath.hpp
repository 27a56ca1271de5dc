#pragma once
// Opening a path that may not leave its directory (openat2 with RESOLVE_*
// flags). Header only and plain C++17: the wasm engine, built apart, uses it.

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace korvatine::fs {

/// Opens `path` relative to the directory `dir` with open(2) `flags`
/// (O_CLOEXEC added) and the openat2 `resolve` flags; the descriptor, or -1
/// with errno set. A "..", resolved while a rename or mount runs anywhere on
/// the machine, makes the kernel answer EAGAIN, not knowing whether it stayed
/// beneath: such an open is asked again, a bounded number of times, so that a
/// busy machine does not fail it.
inline int OpenBeneath(int dir, const char* path, uint64_t flags, uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  for (int attempt = 0;; ++attempt) {
    int fd = static_cast<int>(::syscall(SYS_openat2, dir, path, &how, sizeof how));
    if (fd >= 0 || errno != EAGAIN || attempt == 1000) return fd;
  }
}

}  // namespace korvatine::fs
