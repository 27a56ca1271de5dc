#pragma once
// What one crawler of an autodiscovery run will read, told to the run's store
// of crawled files before any crawler reads: a file is kept while a crawler
// still to read it may use it, and let go once none can.

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvatine::core::pipeline::autodiscovery {

/// `wants`, `uses` and `prepare` may be asked on the store's worker threads:
/// each is a pure function of its argument that logs nothing.
struct Reader {
  /// The files the crawler reads, by path.
  std::function<bool(const std::string& path)> wants;
  /// Of those, the texts it goes on with (none: every text); another text
  /// is one it reads and passes over.
  std::function<bool(std::string_view text)> uses;
  /// It may read a file again after other files (the file is kept until
  /// the crawler ends, not only until it first reads it).
  bool again = false;
  /// What the crawler makes of a text it uses before anything else, made
  /// ahead on the store's workers and handed over by fswalk::Prepared; an
  /// empty result: nothing of use was made. Of a crawler's Readers, the
  /// first that wants a path prepares its text.
  std::function<std::any(std::string_view text)> prepare;
  /// The crawler parses (fswalk::ParseYAML) each text it uses of which
  /// `prepare`, if any, made nothing: the store parses it ahead too.
  bool parses = false;
};

using Readers = std::vector<Reader>;

}  // namespace korvatine::core::pipeline::autodiscovery
