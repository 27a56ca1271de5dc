/* The host interface of korvatine crawler plug-ins, for modules written in C
 * (clang --target=wasm32). A plug-in exports its memory as "memory" and an
 * entry point "_start" taking nothing and returning nothing or an int status
 * (0: success); "_initialize" runs first when it is exported.
 *
 * Blocks are byte strings kept by the host and named by 64-bit offsets
 * (never 0): the module allocates one, copies its bytes in, and hands the
 * offset over; answers come back the same way. The input document is a
 * block; the module sets its output document (and may set an error) as one.
 * A host function that answers 0 has no answer.
 */
#ifndef KORVATINE_PLUGIN_H
#define KORVATINE_PLUGIN_H

#include <stdint.h>

#define KORVATINE_ENV(name) __attribute__((import_module("korvatine:host/env"), import_name(#name)))
#define KORVATINE_USER(name) __attribute__((import_module("korvatine:host/user"), import_name(#name)))

/* A new block of `length` zero bytes; 0 when the host refuses (16 MiB in all). */
KORVATINE_ENV(alloc) uint64_t korvatine_alloc(uint64_t length);
/* Releases a block. */
KORVATINE_ENV(free) void korvatine_free(uint64_t block);
/* The length of a block; 0 for an unknown one. */
KORVATINE_ENV(length) uint64_t korvatine_length(uint64_t block);
/* Copies the whole block to `dst` (which must hold korvatine_length bytes). */
KORVATINE_ENV(read) void korvatine_read(uint64_t block, void* dst);
/* Fills the whole block from `src`. */
KORVATINE_ENV(write) void korvatine_write(uint64_t block, const void* src);
/* The block holding the input document. */
KORVATINE_ENV(input_offset) uint64_t korvatine_input_offset(void);
/* Sets the output document (at most 16 MiB). */
KORVATINE_ENV(output_set) void korvatine_output_set(uint64_t block);
/* Fails the call with the block's text as its error. */
KORVATINE_ENV(error_set) void korvatine_error_set(uint64_t block);
/* Log lines at the host's levels. */
KORVATINE_ENV(log_debug) void korvatine_log_debug(uint64_t block);
KORVATINE_ENV(log_info) void korvatine_log_info(uint64_t block);
KORVATINE_ENV(log_warn) void korvatine_log_warn(uint64_t block);
KORVATINE_ENV(log_error) void korvatine_log_error(uint64_t block);
/* One HTTP exchange with a host of the crawler's `allowhosts`. The request:
 * {"method": "GET", "url": "...", "headers": {"Name": "value"}, "body": "..."};
 * the answer: {"status": 200, "headers": {"Name": "value"}, "body": "..."};
 * 0 when refused or failed. */
KORVATINE_ENV(http_request) uint64_t korvatine_http_request(uint64_t request);

/* {"image": "...", "tag": "..."} to a container-image source spec. */
KORVATINE_USER(generate_docker_source_spec) uint64_t generate_docker_source_spec(uint64_t input);
/* {"versionfilter": {...}, "pattern": "current version"} to {"pattern": "..."}. */
KORVATINE_USER(versionfilter_greater_than_pattern) uint64_t versionfilter_greater_than_pattern(uint64_t input);

/* A block holding `length` bytes from `data`. */
static inline uint64_t korvatine_block(const void* data, uint64_t length) {
  uint64_t block = korvatine_alloc(length);
  if (block != 0) korvatine_write(block, data);
  return block;
}

#endif
