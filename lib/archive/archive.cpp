/*
 * Builds a gzip-compressed tar with libarchive from entries held in memory. Setup, opening, a
 * header with its data for each entry, and closing run in that order, and the first step that
 * fails ends the call with libarchive's text in the error. The writer and each entry header sit in
 * a unique_ptr, so early returns free them too.
 */
#include "lib/archive/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "lib/format/format.hpp"

namespace korvatine::archive {

namespace {

struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Reads the text out of the handle, so it must run before the handle is freed.
Error archiveError(struct archive* a, const std::string& what) {
  const char* text = archive_error_string(a);
  return Error(format("%s: %s", what, text ? text : "unknown error"));
}

}  // namespace

Status WriteTarGz(const std::string& path, const std::vector<Entry>& entries) {
  std::unique_ptr<struct archive, WriterFree> a(archive_write_new());
  if (!a) return fail("cannot create an archive writer");
  // No time in the gzip header either: the same entries give the same bytes.
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK)
    return fail(archiveError(a.get(), "setting up the archive"));
  if (archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK)
    return fail(archiveError(a.get(), format("opening %q", path)));
  for (const auto& e : entries) {
    std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.Name.c_str());
    archive_entry_set_filetype(entry.get(), e.Directory ? AE_IFDIR : AE_IFREG);
    // Drops file type bits from Mode: 0100644 becomes 0644.
    archive_entry_set_perm(entry.get(), e.Mode & 07777);
    // The header goes out before the data, so the size must be exact.
    archive_entry_set_size(entry.get(), e.Directory ? 0 : static_cast<la_int64_t>(e.Content.size()));
    archive_entry_set_mtime(entry.get(), 0, 0);
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
      return fail(archiveError(a.get(), format("adding %q", e.Name)));
    // An empty file is complete with its header; a short write counts as failure.
    if (!e.Directory && !e.Content.empty() &&
        archive_write_data(a.get(), e.Content.data(), e.Content.size()) != static_cast<la_ssize_t>(e.Content.size()))
      return fail(archiveError(a.get(), format("writing %q", e.Name)));
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail(archiveError(a.get(), format("closing %q", path)));
  return {};
}

}  // namespace korvatine::archive
