#pragma once
// A byte sink: the C++ stand-in for an io.Writer.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace korvatine::io {

class Writer {
 public:
  virtual ~Writer() = default;
  /// Writes all of `data`; returns the number of bytes written (errors are
  /// the writer's own business: a console or sink write never fails a caller).
  virtual size_t Write(std::string_view data) = 0;
};

/// A writer that keeps everything in a string.
class StringWriter : public Writer {
 public:
  size_t Write(std::string_view data) override {
    text_.append(data);
    return data.size();
  }
  const std::string& str() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

/// A writer to a file descriptor.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  size_t Write(std::string_view data) override;

 private:
  int fd_;
};

/// Standard output as a C++ stream, made on first use. It writes through C's
/// stdout just as std::cout does; <iostream> would instead set up all eight
/// standard streams and the locale at every start.
std::ostream& Stdout();

}  // namespace korvatine::io
