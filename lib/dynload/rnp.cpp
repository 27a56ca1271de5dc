// librnp (OpenPGP), opened when a PGP secret is first decrypted or a commit first signed.

#include <rnp/rnp.h>

#include "lib/dynload/dynload.hpp"

namespace {
// Opened by whichever forwarder below runs first, even one that needs no rnp_ffi_t:
// rnp_result_to_string alone is enough. RTLD_NOW resolves librnp's own references at that moment,
// so an unresolved one among them shows at once. The functions forwarded here are looked up one by
// one instead, each on its own first call, so a function that the installed librnp lacks ends the
// program only when it is called, which may be after others have already worked.
korvatine::dynload::Library rnp(KORVATINE_SONAME_RNP);
}

// New handles come back through pointer parameters and count only if the result is RNP_SUCCESS.
// With copy false, rnp_input_from_memory reads the caller's buffer, which must outlive the input,
// and rnp_output_memory_get_buf lends memory that is gone after rnp_output_destroy. With copy true
// the latter's buffer is the caller's and goes to rnp_buffer_destroy, as does the string from
// rnp_key_get_fprint; rnp_buffer_clear wipes memory without freeing it. In verification,
// rnp_op_verify_get_signature_at takes indexes from 0 to one below the count, and a signature's
// verdict is the return value of rnp_op_verify_signature_get_status.
KORVATINE_FORWARD(rnp, const char*, rnp_result_to_string, (rnp_result_t result), (result))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_ffi_create, (rnp_ffi_t * ffi, const char* pub, const char* sec),
                  (ffi, pub, sec))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_ffi_destroy, (rnp_ffi_t ffi), (ffi))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_ffi_set_log_fd, (rnp_ffi_t ffi, int fd), (ffi, fd))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_ffi_set_pass_provider, (rnp_ffi_t ffi, rnp_password_cb cb, void* ctx),
                  (ffi, cb, ctx))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_import_keys,
                  (rnp_ffi_t ffi, rnp_input_t input, uint32_t flags, char** results), (ffi, input, flags, results))
KORVATINE_FORWARD(rnp, void, rnp_buffer_clear, (void* ptr, size_t size), (ptr, size))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_input_from_memory,
                  (rnp_input_t * input, const uint8_t buf[], size_t len, bool copy), (input, buf, len, copy))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_input_destroy, (rnp_input_t input), (input))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_output_to_memory, (rnp_output_t * output, size_t max), (output, max))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_output_memory_get_buf,
                  (rnp_output_t output, uint8_t** buf, size_t* len, bool copy), (output, buf, len, copy))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_output_destroy, (rnp_output_t output), (output))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_decrypt, (rnp_ffi_t ffi, rnp_input_t input, rnp_output_t output),
                  (ffi, input, output))

// Keys and detached signatures (commit signing).
KORVATINE_FORWARD(rnp, void, rnp_buffer_destroy, (void* ptr), (ptr))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_locate_key,
                  (rnp_ffi_t ffi, const char* type, const char* identifier, rnp_key_handle_t* key),
                  (ffi, type, identifier, key))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_handle_destroy, (rnp_key_handle_t key), (key))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_allows_usage, (rnp_key_handle_t key, const char* usage, bool* result),
                  (key, usage, result))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_get_default_key,
                  (rnp_key_handle_t primary, const char* usage, uint32_t flags, rnp_key_handle_t* key),
                  (primary, usage, flags, key))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_get_fprint, (rnp_key_handle_t key, char** fprint), (key, fprint))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_have_secret, (rnp_key_handle_t key, bool* result), (key, result))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_is_locked, (rnp_key_handle_t key, bool* result), (key, result))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_is_protected, (rnp_key_handle_t key, bool* result), (key, result))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_key_unlock, (rnp_key_handle_t key, const char* password), (key, password))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_detached_create,
                  (rnp_op_sign_t * op, rnp_ffi_t ffi, rnp_input_t input, rnp_output_t signature),
                  (op, ffi, input, signature))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_add_signature,
                  (rnp_op_sign_t op, rnp_key_handle_t key, rnp_op_sign_signature_t* sig), (op, key, sig))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_set_armor, (rnp_op_sign_t op, bool armored), (op, armored))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_set_hash, (rnp_op_sign_t op, const char* hash), (op, hash))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_execute, (rnp_op_sign_t op), (op))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_sign_destroy, (rnp_op_sign_t op), (op))

// Detached signature checks (registry checksum lists).
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_detached_create,
                  (rnp_op_verify_t * op, rnp_ffi_t ffi, rnp_input_t input, rnp_input_t signature),
                  (op, ffi, input, signature))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_execute, (rnp_op_verify_t op), (op))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_get_signature_count, (rnp_op_verify_t op, size_t* count),
                  (op, count))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_get_signature_at,
                  (rnp_op_verify_t op, size_t idx, rnp_op_verify_signature_t* sig), (op, idx, sig))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_signature_get_status, (rnp_op_verify_signature_t sig), (sig))
KORVATINE_FORWARD(rnp, rnp_result_t, rnp_op_verify_destroy, (rnp_op_verify_t op), (op))
