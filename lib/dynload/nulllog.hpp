#pragma once
// A write end on /dev/null for libraries that report to a log stream
// (librnp), whose lines would otherwise land on our console.

#include <fcntl.h>
#include <unistd.h>

namespace korvatine::dynload {

class NullLog {
 public:
  NullLog() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  NullLog(const NullLog&) = delete;
  NullLog& operator=(const NullLog&) = delete;
  /// The descriptor, or -1 when /dev/null could not be opened.
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace korvatine::dynload
