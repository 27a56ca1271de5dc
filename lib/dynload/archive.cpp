// libarchive, opened when an archive is first used (registry packages, chart archives).

#include <archive.h>
#include <archive_entry.h>

#include "lib/dynload/dynload.hpp"

namespace {
// Constructing this opens nothing: the constexpr constructor only keeps the pointer to the SONAME,
// so start-up does no loader work for it. The characters are not copied, so the string must live
// as long as the program, as a literal does. The handle is never given back with dlclose, so the
// addresses that the forwarders below have stored stay valid until the process ends.
korvatine::dynload::Library libarchive(KORVATINE_SONAME_ARCHIVE);
}

// libarchive wants the format chosen before archive_read_open_memory and reads the caller's buffer
// in place, so that buffer must outlive the archive handle. An entry handed out by
// archive_read_next_header belongs to that handle; one made by archive_entry_new is the caller's
// and goes to archive_entry_free. For writing, filter and format likewise come before the open
// call, and an entry's size must be set before archive_write_header, since the tar header records
// it ahead of the data.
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

// Writing, for chart archives made from a directory.
KORVATINE_FORWARD(libarchive, struct archive*, archive_write_new, (void), ())
KORVATINE_FORWARD(libarchive, int, archive_write_add_filter_gzip, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, int, archive_write_set_filter_option,
                  (struct archive * a, const char* m, const char* o, const char* v), (a, m, o, v))
KORVATINE_FORWARD(libarchive, int, archive_write_set_format_pax_restricted, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, int, archive_write_open_filename, (struct archive * a, const char* file), (a, file))
KORVATINE_FORWARD(libarchive, int, archive_write_header, (struct archive * a, struct archive_entry* e), (a, e))
KORVATINE_FORWARD(libarchive, la_ssize_t, archive_write_data, (struct archive * a, const void* buf, size_t size),
                  (a, buf, size))
KORVATINE_FORWARD(libarchive, int, archive_write_close, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, int, archive_write_free, (struct archive * a), (a))
KORVATINE_FORWARD(libarchive, struct archive_entry*, archive_entry_new, (void), ())
KORVATINE_FORWARD(libarchive, void, archive_entry_free, (struct archive_entry * e), (e))
KORVATINE_FORWARD(libarchive, void, archive_entry_set_pathname, (struct archive_entry * e, const char* p), (e, p))
KORVATINE_FORWARD(libarchive, void, archive_entry_set_size, (struct archive_entry * e, la_int64_t s), (e, s))
KORVATINE_FORWARD(libarchive, void, archive_entry_set_filetype, (struct archive_entry * e, unsigned int t), (e, t))
KORVATINE_FORWARD(libarchive, void, archive_entry_set_perm, (struct archive_entry * e, __LA_MODE_T p), (e, p))
KORVATINE_FORWARD(libarchive, void, archive_entry_set_mtime, (struct archive_entry * e, time_t t, long ns), (e, t, ns))
