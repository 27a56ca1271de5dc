// libarchive, opened when an archive is first read (registry packages).

#include <archive.h>
#include <archive_entry.h>

#include "lib/dynload/dynload.hpp"

namespace {
korvatine::dynload::Library libarchive(KORVATINE_SONAME_ARCHIVE);
}

KORVATINE_FORWARD(libarchive, struct archive*, archive_read_new, (void), ())
KORVATINE_FORWARD(libarchive, int, archive_read_support_format_zip, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, int, archive_read_open_memory, (struct archive * a, const void* buf, size_t size),
                  (a, buf, size))
KORVATINE_FORWARD(libarchive, int, archive_read_next_header, (struct archive * a, struct archive_entry** entry),
                  (a, entry))
KORVATINE_FORWARD(libarchive, la_ssize_t, archive_read_data, (struct archive * a, void* buf, size_t size), (a, buf, size))
KORVATINE_FORWARD(libarchive, int, archive_read_free, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, const char*, archive_error_string, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, const char*, archive_entry_pathname, (struct archive_entry * e), (e))
KORVATINE_FORWARD(libarchive, __LA_MODE_T, archive_entry_filetype, (struct archive_entry * e), (e))
