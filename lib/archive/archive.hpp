#pragma once
// Writing gzip-compressed tar archives (POSIX pax format) from entries held
// in memory.
//
//   archive::WriteTarGz("/tmp/x.tgz", {{"x/", "", 0755, true}, {"x/a.txt", "hello\n", 0644}});

#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::archive {

struct Entry {
  /// The path inside the archive, "/"-separated.
  std::string Name;
  /// A file's bytes; empty for a directory.
  std::string Content;
  /// Permission bits.
  unsigned Mode = 0644;
  bool Directory = false;
};

/// Writes `entries`, in order, into a new archive at `path` (replacing a
/// file there). Every entry gets the same modification time, 0, so that the
/// same entries give the same bytes.
Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries);

}  // namespace korvatine::archive
