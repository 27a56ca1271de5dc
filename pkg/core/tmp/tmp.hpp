#pragma once
// The run's temporary directory, under which clones, generated scripts and
// exported reports live.

#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::core::tmp {

/// The run's directory: $TMPDIR (or /tmp) joined with "korvatine".
extern std::string Directory;
/// Directory + "/bin": generated shell scripts.
extern std::string BinDirectory;
/// Directory + "/report": exported reports.
extern std::string ReportDirectory;

/// Recomputes the three paths from TMPDIR (done at start; for tests).
void Reset();

/// Creates Directory (mode 0700) when missing. An existing one must be a real
/// directory owned by the user and not writable by group or others.
Status Create();
/// Creates `path` (mode 0700) when missing, under the same rule as Create:
/// an existing one must be a real directory owned by the user and not
/// writable by group or others.
Status EnsurePrivate(const std::string& path);
/// Switches to a fresh "korvatine-<random>" directory (mode 0700) in the
/// system temporary directory.
Status InitUnique();
/// Creates BinDirectory when missing and returns it.
Result<std::string> InitBin();
/// Creates ReportDirectory when missing and returns it.
Result<std::string> InitReport();
/// Removes Directory and everything below it; a missing one is no error.
Status Clean();

}  // namespace korvatine::core::tmp
