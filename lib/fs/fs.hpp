#pragma once
// Files on the local disk: reading, the one way files are written (a
// temporary file beside the target, flushed to disk, then renamed over it, so
// a reader or a crash never sees a half-written file), directories, and
// errors that read like Go's ("open x: no such file or directory").

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::fs {

/// Wrapped by errors about a missing file or directory.
inline const Error ErrNotExist("file does not exist");
/// Wrapped by errors about something that exists already.
inline const Error ErrExist("file already exists");
/// Wrapped by errors about a refused permission.
inline const Error ErrPermission("permission denied");

/// The system's text for `errnum`, as Go prints it ("no such file or directory").
std::string ErrnoText(int errnum);
/// "op path: text" for `errnum`, wrapping ErrNotExist, ErrExist or
/// ErrPermission when the number means one of them.
Error PathError(std::string_view op, std::string_view path, int errnum);

/// The whole content of a file.
Result<std::string> ReadFile(const std::string& path);
/// The whole content of a regular file (symbolic links followed): a device,
/// a FIFO, a socket or a directory is refused ("open x: not a regular file")
/// without waiting on it or reading from it.
Result<std::string> ReadRegularFile(const std::string& path);
/// ReadRegularFile, but a pipe (as a shell's process substitution gives,
/// "/dev/fd/63") is read too, up to `maxPipeBytes` ("read x: more than N
/// bytes from a pipe" past it). A named FIFO is still refused: nothing
/// may be writing to it, and opening it would wait.
Result<std::string> ReadRegularFileOrPipe(const std::string& path, size_t maxPipeBytes);

/// Replaces the content of `path` atomically: writes `content` to a new
/// temporary file in the same directory, flushes it to disk, gives it the
/// mode, owner and group of the file it replaces, and renames it over the
/// target; on any failure the target is untouched and the temporary file is
/// removed. A symbolic link is followed, so the file it points to is
/// replaced and the link stays. A new file gets `perm` less the process's
/// file-creation mask. The parent directory must exist.
///
/// An existing file the process may not write is refused, as opening it for
/// writing would be. An existing file in a directory that refuses new files
/// is rewritten in place instead. When SIGINT or SIGTERM arrive during the
/// write, the temporary file is removed before the signal takes its course.
Status WriteFile(const std::string& path, std::string_view content, mode_t perm = 0666);

/// Replaces `path` atomically as WriteFile does, but never follows a link:
/// a symbolic link at `path` is itself replaced by the new file, which gets
/// exactly `perm` (the creation mask does not apply) and this process as
/// owner. For files in directories this process owns (generated scripts).
Status WriteFileNoFollow(const std::string& path, std::string_view content, mode_t perm = 0600);

/// Test hook: called with the temporary file's path once it is open, before
/// anything is written (null removes it).
void SetWriteHookForTesting(std::function<void(const std::string& temporary)> hook);

/// Creates `path` and any missing parents with `perm` (less the file-creation
/// mask); an existing directory is no error.
Status MkdirAll(const std::string& path, mode_t perm = 0777);

/// True when something exists at `path` (symbolic links followed).
bool Exists(const std::string& path);
/// True when `path` is a directory (symbolic links followed).
bool IsDir(const std::string& path);

/// The process's working directory ("getwd: ..." on failure).
Result<std::string> Getwd();

}  // namespace korvatine::fs
