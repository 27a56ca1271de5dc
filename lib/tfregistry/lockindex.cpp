// The lock index: per platform, the package is downloaded, checked against
// its checksum and the signed checksum list, and hashed in memory.

#include <archive.h>
#include <archive_entry.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include <algorithm>
#include <memory>

#include "lib/dynload/nulllog.hpp"
#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/tfaddr/tfaddr.hpp"
#include "lib/tfregistry/tfregistry.hpp"
#include "lib/url/url.hpp"

namespace korvatine::tfregistry {

namespace {

// These deleters let unique_ptr own the C handles, so the many early returns below release them
// without cleanup code.
struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct FfiFree {
  void operator()(rnp_ffi_st* f) const { rnp_ffi_destroy(f); }
};
struct InputFree {
  void operator()(rnp_input_st* i) const { rnp_input_destroy(i); }
};
struct VerifyFree {
  void operator()(rnp_op_verify_st* o) const { rnp_op_verify_destroy(o); }
};

// The final `false` tells the library not to copy: it reads the caller's bytes in place, so `data`
// must outlive the returned input.
Result<std::unique_ptr<rnp_input_st, InputFree>> input(std::string_view data) {
  rnp_input_t raw = nullptr;
  if (rnp_input_from_memory(&raw, reinterpret_cast<const uint8_t*>(data.data()), data.size(), false) != RNP_SUCCESS)
    return fail("OpenPGP: cannot read the input");
  return std::unique_ptr<rnp_input_st, InputFree>(raw);
}

// Digests are compared as strings with lower-case output, so upper-case digits from a registry
// have to be folded first. Other characters pass through unchanged.
std::string lowerHex(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<std::string> PackageHashOfZip(std::string_view zip) {
  std::unique_ptr<struct archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("cannot read the package archive");
  // Only the zip reader is enabled, so an archive of another format is an error.
  archive_read_support_format_zip(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK)
    return fail(format("cannot read the package archive: %s", archive_error_string(a.get())));
  std::map<std::string, std::string> files;  // name -> sha256 hex; a repeated name: the last one, as unpacking keeps
  std::string buf(64 * 1024, '\0');
  while (true) {
    struct archive_entry* e = nullptr;
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry; any other code besides the end of the archive stops
    // the hashing, so no hash is made from a partial listing.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail(format("cannot read the package archive: %s", archive_error_string(a.get())));
    // Directories, links and other special entries add no line to the hash.
    if (archive_entry_filetype(e) != AE_IFREG) continue;
    const char* name = archive_entry_pathname(e);
    if (name == nullptr) return fail("cannot read the package archive: an entry has no name");
    std::string n(name);
    // A line end inside a name would make one entry look like two lines of the text hashed below.
    if (n.find('\n') != std::string::npos) return fail("package archive: file names with line ends are not supported");
    hash::Sha256Stream h;
    // Reads in pieces of at most 64 KiB, so a large file is never held unpacked as a whole. Zero
    // ends the entry, a negative count is an error.
    while (true) {
      la_ssize_t got = archive_read_data(a.get(), buf.data(), buf.size());
      if (got < 0) return fail(format("cannot read the package archive: %s", archive_error_string(a.get())));
      if (got == 0) break;
      h.update(buf.data(), static_cast<size_t>(got));
    }
    auto d = h.final();
    files[n] = hash::Hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }
  std::string lines;
  // The map yields names in ascending byte order, whatever their order in the archive: entries "b"
  // then "a" give the line of "a" first. Another order or spacing would change the hash.
  for (const auto& [name, digest] : files) lines += digest + "  " + name + "\n";
  auto sum = hash::Sha256(lines);
  return "h1:" + hash::Base64Encode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

Result<std::vector<std::pair<std::string, std::string>>> ParseChecksums(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    // A last line without a line end is accepted: `nl` is npos, the rest of the text becomes the
    // line and `at` moves to the end, which stops the loop.
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? text.size() : nl + 1;
    // Counted before blank lines are skipped, so the number in an error matches the text.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    size_t sp = line.find_first_of(" \t");
    std::string_view digest = line.substr(0, sp);
    std::string_view name = sp == std::string_view::npos ? std::string_view() : line.substr(sp);
    // Skips the separator and the "*" that marks binary mode, so "<64 digits>  x.zip" and "<64
    // digits> *x.zip" both give "x.zip". A line that starts with a blank yields an empty digest
    // and fails the length check.
    size_t b = name.find_first_not_of(" \t*");
    name = b == std::string_view::npos ? std::string_view() : name.substr(b);
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos ||
        name.empty())
      return fail(format("checksum list line %d is not \"<sha256>  <file name>\"", lineNo));
    out.emplace_back(lowerHex(std::string(digest)), std::string(name));
  }
  return out;
}

// Builds a fresh key ring holding nothing but `armoredKeys`, so a good signature can only come
// from one of them.
Status VerifyDetachedSignature(std::string_view data, std::string_view signature,
                               const std::vector<std::string>& armoredKeys) {
  if (armoredKeys.empty()) return fail("the registry names no signing key");
  dynload::NullLog log;  // outlives the ffi below, which writes to it
  rnp_ffi_t rawFfi = nullptr;
  if (rnp_ffi_create(&rawFfi, "GPG", "GPG") != RNP_SUCCESS) return fail("OpenPGP: cannot set up the library");
  std::unique_ptr<rnp_ffi_st, FfiFree> ffi(rawFfi);
  if (log.fd() >= 0) rnp_ffi_set_log_fd(ffi.get(), log.fd());
  for (const auto& key : armoredKeys) {
    auto in = input(key);
    if (!in) return fail(in.error());
    // One key that cannot be imported fails the whole check, even if another key would have
    // matched.
    if (rnp_result_t rc = rnp_import_keys(ffi.get(), in->get(), RNP_LOAD_SAVE_PUBLIC_KEYS, nullptr); rc != RNP_SUCCESS)
      return fail(format("cannot read a signing key of the registry: %s", rnp_result_to_string(rc)));
  }
  auto in = input(data);
  if (!in) return fail(in.error());
  auto sig = input(signature);
  if (!sig) return fail(sig.error());
  rnp_op_verify_t rawOp = nullptr;
  if (rnp_op_verify_detached_create(&rawOp, ffi.get(), in->get(), sig->get()) != RNP_SUCCESS)
    return fail("OpenPGP: cannot set up the signature check");
  // Declared after the inputs and the ffi, and therefore destroyed before them, while what it
  // refers to still exists.
  std::unique_ptr<rnp_op_verify_st, VerifyFree> op(rawOp);
  // The result is kept instead of returned at once. Success needs both this code and at least one
  // signature with a good status; with a count of zero the loop never runs and `good` stays false.
  rnp_result_t rc = rnp_op_verify_execute(op.get());
  size_t count = 0;
  rnp_op_verify_get_signature_count(op.get(), &count);
  bool good = false;
  for (size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t s = nullptr;
    if (rnp_op_verify_get_signature_at(op.get(), i, &s) == RNP_SUCCESS && rnp_op_verify_signature_get_status(s) == RNP_SUCCESS)
      good = true;
  }
  if (rc != RNP_SUCCESS || !good)
    return fail(format("the signature of the checksum list does not verify: %s",
                       rc != RNP_SUCCESS ? rnp_result_to_string(rc) : "no good signature"));
  return {};
}

// For each platform the archive must match the checksum in its metadata, and that checksum must
// appear under the package's name in a list whose signature verifies. Any failure returns before
// known_ is written, so a later call tries again.
Result<std::vector<std::string>> LockIndex::Hashes(const std::string& provider, const std::string& version,
                                                   const std::vector<std::string>& platforms) {
  // The platforms are part of the key in the given order; the same set in another order is worked
  // out anew.
  auto key = std::make_tuple(provider, version, platforms);
  if (auto it = known_.find(key); it != known_.end()) return it->second;
  auto addr = tfaddr::ParseProviderSource(provider);
  if (!addr) return fail(addr.error());

  std::vector<std::string> hashes;
  // Platforms whose metadata names the same list address share one download and one signature
  // check per call.
  std::map<std::string, std::string> checksumLists;  // address -> verified text
  for (const auto& platform : platforms) {
    // Exactly one "_" with text on both sides: "linux_amd64" splits into "linux" and "amd64",
    // while "_amd64", "linux_" and "a_b_c" are refused.
    size_t us = platform.find('_');
    if (us == std::string::npos || us == 0 || us + 1 == platform.size() || platform.find('_', us + 1) != std::string::npos)
      return fail(format("platform %q is not of the form os_arch", platform));
    const std::string os = platform.substr(0, us), arch = platform.substr(us + 1);
    auto meta = client_->Package(addr->namespace_, addr->type, version, os, arch);
    if (!meta) return fail(meta.error());
    if (meta->downloadURL.empty() || meta->shasumsURL.empty())
      return fail(format("the registry gives no download for platform %q", platform));
    if (meta->shasumsSignatureURL.empty())
      return fail(format("the registry gives no signature of the checksum list for platform %q", platform));

    auto archive = client_->Get(meta->downloadURL);
    if (!archive) return fail(archive.error());
    const std::string actual = hash::Sha256Hex(*archive);
    // A missing checksum is "" here and cannot equal the computed digest, so it fails as well.
    if (actual != lowerHex(meta->shasum))
      return fail(format("package %q has checksum %s, the registry says %s", meta->filename, actual, meta->shasum));

    auto known = checksumLists.find(meta->shasumsURL);
    if (known == checksumLists.end()) {
      auto sums = client_->Get(meta->shasumsURL);
      if (!sums) return fail(sums.error());
      auto signature = client_->Get(meta->shasumsSignatureURL);
      if (!signature) return fail(signature.error());
      if (auto st = VerifyDetachedSignature(*sums, *signature, meta->signingKeys); !st) return fail(st.error());
      // Entered only after the signature check, which keeps unverified text out of the map.
      known = checksumLists.emplace(meta->shasumsURL, std::move(*sums)).first;
    }
    auto lines = ParseChecksums(known->second);
    if (!lines) return fail(lines.error());
    bool listed = false;
    // The package must match by name and digest together. The "zh:" hashes cover each .zip line of
    // the list, including those of platforms that were not asked for.
    for (const auto& [digest, name] : *lines) {
      if (name == meta->filename && digest == actual) listed = true;
      if (name.ends_with(".zip")) hashes.push_back("zh:" + digest);
    }
    if (!listed) return fail(format("the checksum list does not name package %q with checksum %s", meta->filename, actual));

    auto h1 = PackageHashOfZip(*archive);
    if (!h1) return fail(h1.error());
    hashes.push_back(*h1);
  }
  // unique removes only neighbours, so sorting must come first. Two platforms sharing a list of
  // three zips push six "zh:" and two "h1:" hashes; with distinct digests, five remain.
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  known_.emplace(key, hashes);
  return hashes;
}

}  // namespace korvatine::tfregistry
