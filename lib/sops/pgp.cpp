/*
 * Decrypts one OpenPGP message in memory through the RNP library. Each call sets up its own
 * library context, imports the given secret keys, decrypts and releases it all, so no keys carry
 * over between calls. Keys locked with a passphrase are not unlocked: the provider refuses and
 * sets a flag, which decrypt turns into an error of its own.
 */
#include "lib/sops/pgp.hpp"

#include <fcntl.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <unistd.h>

#include <memory>

#include "lib/dynload/nulllog.hpp"
#include "lib/format/format.hpp"

namespace korvatine::sops::pgp {

namespace {

struct FfiFree {
  void operator()(rnp_ffi_st* f) const { rnp_ffi_destroy(f); }
};
struct InputFree {
  void operator()(rnp_input_st* i) const { rnp_input_destroy(i); }
};
struct OutputFree {
  void operator()(rnp_output_st* o) const { rnp_output_destroy(o); }
};

// Asked for a passphrase: there is no one to ask, so refuse and remember it.
bool refusePassword(rnp_ffi_t, void* asked, rnp_key_handle_t, const char*, char*, size_t) {
  *static_cast<bool*>(asked) = true;
  // Tells RNP that no passphrase is available, so the operation fails instead of waiting for
  // input.
  return false;
}

using dynload::NullLog;

}  // namespace

Result<detail::SecretBytes> decrypt(std::string_view message, std::string_view secretKeys) {
  NullLog log;  // outlives the ffi below, which writes to it
  rnp_ffi_t rawFfi = nullptr;
  if (rnp_ffi_create(&rawFfi, "GPG", "GPG") != RNP_SUCCESS) return fail("PGP: cannot set up the OpenPGP library");
  // Declared before the inputs and the output, so it is destroyed after them.
  std::unique_ptr<rnp_ffi_st, FfiFree> ffi(rawFfi);
  if (log.fd() >= 0) rnp_ffi_set_log_fd(ffi.get(), log.fd());
  bool asked = false;
  rnp_ffi_set_pass_provider(ffi.get(), refusePassword, &asked);

  rnp_input_t rawKeys = nullptr;
  // The final false means RNP reads the caller's bytes in place, so secretKeys must stay valid
  // while the input exists. The same holds for message below.
  if (rnp_input_from_memory(&rawKeys, reinterpret_cast<const uint8_t*>(secretKeys.data()), secretKeys.size(), false) !=
      RNP_SUCCESS)
    return fail("PGP: cannot read the secret keys");
  std::unique_ptr<rnp_input_st, InputFree> keys(rawKeys);
  if (rnp_result_t rc = rnp_import_keys(ffi.get(), keys.get(), RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_PUBLIC_KEYS,
                                        nullptr);
      rc != RNP_SUCCESS)
    return fail(format("PGP: cannot read the secret keys: %s", rnp_result_to_string(rc)));

  rnp_input_t rawIn = nullptr;
  if (rnp_input_from_memory(&rawIn, reinterpret_cast<const uint8_t*>(message.data()), message.size(), false) !=
      RNP_SUCCESS)
    return fail("PGP: cannot read the encrypted data key");
  std::unique_ptr<rnp_input_st, InputFree> in(rawIn);
  rnp_output_t rawOut = nullptr;
  if (rnp_output_to_memory(&rawOut, 0) != RNP_SUCCESS) return fail("PGP: cannot set up decryption");
  std::unique_ptr<rnp_output_st, OutputFree> out(rawOut);

  rnp_result_t rc = rnp_decrypt(ffi.get(), in.get(), out.get());
  if (rc != RNP_SUCCESS) {
    // Checked before the result code, so a locked key is reported as such whatever code RNP
    // returns after the refusal.
    if (asked) return fail(ErrProtectedKey);
    if (rc == RNP_ERROR_NO_SUITABLE_KEY || rc == RNP_ERROR_KEY_NOT_FOUND) return fail(ErrNoSecretKey);
    return fail(format("PGP: cannot decrypt the data key: %s", rnp_result_to_string(rc)));
  }
  uint8_t* buf = nullptr;
  size_t len = 0;
  // With false the buffer still belongs to out, so the bytes are copied into result before out is
  // destroyed.
  if (rnp_output_memory_get_buf(out.get(), &buf, &len, false) != RNP_SUCCESS)
    return fail("PGP: cannot decrypt the data key");
  detail::SecretBytes result(std::string(reinterpret_cast<const char*>(buf), len));
  // Wipes RNP's own copy of the plaintext, which SecretBytes does not cover.
  rnp_buffer_clear(buf, len);
  return result;
}

}  // namespace korvatine::sops::pgp
