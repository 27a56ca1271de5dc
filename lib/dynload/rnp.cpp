// librnp (OpenPGP), opened when a PGP-encrypted secret is first decrypted.

#include <rnp/rnp.h>

#include "lib/dynload/dynload.hpp"

namespace {
korvatine::dynload::Library rnp(KORVATINE_SONAME_RNP);
}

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
