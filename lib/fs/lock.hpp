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
/// process ends; a lock this process holds already is taken again at once.
/// When another process holds it, fails with "%s is locked by process %d"
/// wrapping ErrLocked, and `holder` (when given) gets that process's id (0
/// when the file does not name one).
Status LockForProcess(const std::string& path, pid_t* holder = nullptr);

}  // namespace korvatine::fs
