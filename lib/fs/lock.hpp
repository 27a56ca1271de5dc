#pragma once
// Locks between processes: an exclusive lock on a lock file, held until the
// process ends, that names the process holding it.

#include <sys/types.h>

#include <string>

#include "lib/errors/errors.hpp"

namespace korvatine::fs {

/// Wrapped by the error of a lock another process holds.
inline const Error ErrLocked("locked by another process");

/// Takes the exclusive lock of the file `path` (created when missing)
/// without waiting, writes this process's id into it and keeps it until the
/// process ends, when the file is removed (see ReleaseProcessLocks); a lock this process holds already is taken again at once.
/// When another process holds it, fails with "%s is locked by process %d"
/// wrapping ErrLocked, and `holder` (when given) gets that process's id (0
/// when the file does not name one).
Status LockForProcess(const std::string& path, pid_t* holder = nullptr);

/// Removes the lock files this process holds that still stand at their paths
/// and lets their locks go. Runs at exit; a process killed leaves its files,
/// which lock nothing once it is gone.
void ReleaseProcessLocks();

}  // namespace korvatine::fs
