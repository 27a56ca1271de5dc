/* The echo plug-in in C, without a C library: one manifest (one shell
 * source) named with the input document as received.
 *   clang-14 --target=wasm32 -nostdlib -O2 -mbulk-memory -I sdk/wasm -Wl,--no-entry \
 *     -Wl,--export=_start -o echo_c.wasm examples/wasm/echo.c
 */
#include "korvatine_plugin.h"

static char input[1 << 20];
static char output[(1 << 21) + 256];

static uint64_t append(uint64_t at, const char* text) {
  while (*text) output[at++] = *text++;
  return at;
}

void _start(void) {
  uint64_t in = korvatine_input_offset();
  uint64_t n = korvatine_length(in);
  if (n > sizeof input) {
    static const char tooLarge[] = "input document too large";
    korvatine_error_set(korvatine_block(tooLarge, sizeof tooLarge - 1));
    return;
  }
  korvatine_read(in, input);
  uint64_t at = append(0, "{\"manifests\":[\"name: '");
  for (uint64_t i = 0; i < n; i++) {
    char c = input[i];
    /* Inside a single-quoted YAML scalar inside a JSON string. */
    if (c == '"' || c == '\\') output[at++] = '\\';
    if (c == '\'') output[at++] = '\'';
    output[at++] = c;
  }
  at = append(at, "'\\nsources:\\n  echo:\\n    kind: shell\\n    spec:\\n      command: echo hello\\n\"]}");
  korvatine_output_set(korvatine_block(output, at));
}
