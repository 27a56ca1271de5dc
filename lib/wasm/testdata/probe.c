/* A plug-in for the host's tests: the input block is a command, the output
 * block what it found. Freestanding C on the raw WASI and host imports. */
#include "korvatine_plugin.h"

/* The C name doubles as the import name through #name, so a declaration must be spelled exactly
   like the WASI function. */
#define WASI(name) __attribute__((import_module("wasi_snapshot_preview1"), import_name(#name)))

/* The host reads this layout straight from memory: on wasm32 a 4-byte address, then a 4-byte
   length. */
typedef struct {
  const char* buf;
  uint32_t len;
} ciovec;
typedef struct {
  char* buf;
  uint32_t len;
} iovec;

WASI(fd_write) uint32_t fd_write(uint32_t fd, const ciovec* iovs, uint32_t n, uint32_t* written);
WASI(fd_read) uint32_t fd_read(uint32_t fd, const iovec* iovs, uint32_t n, uint32_t* got);
WASI(fd_close) uint32_t fd_close(uint32_t fd);
WASI(fd_readdir) uint32_t fd_readdir(uint32_t fd, void* buf, uint32_t len, uint64_t cookie, uint32_t* used);
WASI(fd_prestat_get) uint32_t fd_prestat_get(uint32_t fd, void* out);
WASI(fd_prestat_dir_name) uint32_t fd_prestat_dir_name(uint32_t fd, char* out, uint32_t len);
WASI(path_open)
uint32_t path_open(uint32_t dir, uint32_t dirflags, const char* path, uint32_t len, uint32_t oflags, uint64_t rights,
                   uint64_t inheriting, uint32_t fdflags, uint32_t* fd);
WASI(path_filestat_get)
uint32_t path_filestat_get(uint32_t dir, uint32_t flags, const char* path, uint32_t len, void* out);
WASI(path_readlink)
uint32_t path_readlink(uint32_t dir, const char* path, uint32_t len, char* buf, uint32_t buflen, uint32_t* used);
WASI(path_unlink_file) uint32_t path_unlink_file(uint32_t dir, const char* path, uint32_t len);
WASI(proc_exit) void proc_exit(uint32_t code);
WASI(clock_time_get) uint32_t clock_time_get(uint32_t id, uint64_t precision, uint64_t* out);
WASI(random_get) uint32_t random_get(void* buf, uint32_t len);
WASI(args_sizes_get) uint32_t args_sizes_get(uint32_t* argc, uint32_t* size);
WASI(args_get) uint32_t args_get(char** argv, char* buf);
WASI(environ_sizes_get) uint32_t environ_sizes_get(uint32_t* count, uint32_t* size);
WASI(sock_accept) uint32_t sock_accept(uint32_t fd, uint32_t flags, uint32_t* out);

/* Input may have at most 65535 bytes, as _start puts a terminating zero behind it. */
static char in[1 << 16];
static char out[1 << 20];
/* Bytes of `out` in use, and so the place of the next one. Nothing resets it, which works because
   each call runs in a new process. */
static uint32_t at;
/* Shared by the commands for file data, directory entries, names and arguments; what it holds must
   be copied to `out` before the next use. */
static char scratch[1 << 16];

static void put(const char* s) {
  while (*s) out[at++] = *s++;
}
static void putn(const char* s, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) out[at++] = s[i];
}
/* Digits come out last first, 120 as 0, 2, 1, and are then written backwards. The do loop makes 0
   give one digit, and 24 places hold the 20 digits of the largest value. */
static void putu(uint64_t v) {
  char digits[24];
  int n = 0;
  do digits[n++] = (char)('0' + v % 10); while ((v /= 10) != 0);
  while (n) out[at++] = digits[--n];
}
static uint32_t length(const char* s) {
  uint32_t n = 0;
  while (s[n]) n++;
  return n;
}
/* The word must be followed by a space or the end, so "read" does not match "readlink inside" and
   the order of the branches in _start does not matter. */
static int is(const char* cmd, const char* word) {
  uint32_t n = length(word);
  for (uint32_t i = 0; i < n; i++)
    if (cmd[i] != word[i]) return 0;
  return cmd[n] == 0 || cmd[n] == ' ';
}
static void finish(void) { korvatine_output_set(korvatine_block(out, at)); }

static void readFile(const char* path, uint32_t dirflags) {
  uint32_t fd;
  /* Fd 3 is the first mount. The rights asked for are reading (0x2) and seeking (0x4); bit 1 of
     `dirflags` makes the host follow a link at the end of the path. */
  uint32_t e = path_open(3, dirflags, path, length(path), 0, 0x2 | 0x4, 0, 0, &fd);
  if (e) {
    put("errno ");
    putu(e);
    return;
  }
  /* Ends at 0 bytes, the end of the file. A read error ends it as well, and the output then has
     what was read until then. */
  for (;;) {
    iovec v = {scratch, sizeof scratch};
    uint32_t got = 0;
    if (fd_read(fd, &v, 1, &got) || got == 0) break;
    putn(scratch, got);
  }
  fd_close(fd);
}

/* Exported beside _start so that a test can call a function whose result is not 0, which the host
   reports as a failure. */
int status(void) { return 7; }

void _start(void) {
  uint64_t block = korvatine_input_offset();
  uint64_t n = korvatine_length(block);
  korvatine_read(block, in);
  in[n] = 0;
  /* Moves to the text after the first space: "read data/a.txt" gives "data/a.txt". Without a space
     it stops at the terminating zero, and the argument is empty. */
  const char* arg = in;
  while (*arg && *arg != ' ') arg++;
  if (*arg) arg++;

  if (is(in, "read")) {
    readFile(arg, 1);
  } else if (is(in, "readnofollow")) {
    readFile(arg, 0);
  } else if (is(in, "stat")) {
    /* A WASI filestat has 64 bytes, with the type at offset 16 and the size at offset 32. */
    uint8_t st[64];
    uint32_t e = path_filestat_get(3, 1, arg, length(arg), st);
    if (e) {
      put("errno ");
      putu(e);
    } else {
      put("type ");
      putu(st[16]);
      put(" size ");
      putu(*(uint64_t*)(st + 32));
    }
  } else if (is(in, "readlink")) {
    uint32_t used = 0;
    uint32_t e = path_readlink(3, arg, length(arg), scratch, sizeof scratch, &used);
    if (e) {
      put("errno ");
      putu(e);
    } else {
      /* The link text has no terminating zero, so its length must come from `used`. */
      putn(scratch, used);
    }
  } else if (is(in, "create")) {
    uint32_t fd;
    put("errno ");
    /* 0x40 asks for the right to write. The number is printed even on success, so a file created
       by mistake would show as "errno 0". */
    putu(path_open(3, 1, arg, length(arg), 1 /* creat */, 0x40, 0, 0, &fd));
  } else if (is(in, "unlink")) {
    put("errno ");
    putu(path_unlink_file(3, arg, length(arg)));
  } else if (is(in, "list")) {
    uint32_t used = 0;
    fd_readdir(3, scratch, sizeof scratch, 0, &used);
    /* Each entry is a 24-byte header, with the name length at offset 16, and then the name without
       a zero. The entry "." takes 25 bytes, so the next header starts at 25. */
    for (uint32_t p = 0; p + 24 <= used;) {
      uint32_t len = *(uint32_t*)(scratch + p + 16);
      putn(scratch + p + 24, len);
      put(",");
      p += 24 + len;
    }
  } else if (is(in, "preopens")) {
    /* Mounts have consecutive fds from 3 on, so the first error marks the end of the list. */
    for (uint32_t fd = 3;; fd++) {
      uint8_t pre[8];
      if (fd_prestat_get(fd, pre)) break;
      uint32_t len = *(uint32_t*)(pre + 4);
      fd_prestat_dir_name(fd, scratch, len);
      putn(scratch, len);
      put(";");
    }
  } else if (is(in, "print")) {
    ciovec a[2] = {{"hello ", 6}, {"from fd 1\nsecond", 16}};
    uint32_t w;
    fd_write(1, a, 2, &w);
    ciovec b = {"tail on fd 2", 12};
    fd_write(2, &b, 1, &w);
    put("ok");
  } else if (is(in, "flood")) {
    /* 4096 lines of 1024 bytes, newline included, make 4 MiB. */
    for (int i = 0; i < 4096; i++) {
      ciovec a = {scratch, 1024};
      uint32_t w;
      for (int j = 0; j < 1023; j++) scratch[j] = 'x';
      scratch[1023] = '\n';
      fd_write(1, &a, 1, &w);
    }
    put("ok");
  } else if (is(in, "spin")) {
    /* The volatile counter keeps the compiler from dropping a loop that has no other effect. */
    for (volatile int i = 0;; i++) {
    }
  } else if (is(in, "trap")) {
    __builtin_trap();
  } else if (is(in, "exit")) {
    uint32_t code = 0;
    for (const char* p = arg; *p; p++) code = code * 10 + (uint32_t)(*p - '0');
    put("before exit");
    /* Must come before proc_exit, which does not return; the finish at the end of _start is not
       reached. */
    finish();
    proc_exit(code);
  } else if (is(in, "error")) {
    static const char msg[] = "module failed on purpose";
    korvatine_error_set(korvatine_block(msg, sizeof msg - 1));
    /* Returns past finish, so the error is set and no output block is. */
    return;
  } else if (is(in, "grow")) {
    /* A refused memory.grow returns -1 and leaves the size as it was, so only steps that succeeded
       are counted. */
    uint64_t pages = __builtin_wasm_memory_size(0);
    while (__builtin_wasm_memory_grow(0, 256) != (unsigned long)-1) pages += 256;
    putu(pages);
  } else if (is(in, "clock")) {
    uint64_t ns = 0;
    clock_time_get(0, 1, &ns);
    putu(ns / 1000000000ull);
  } else if (is(in, "random")) {
    uint8_t r[16] = {0};
    random_get(r, sizeof r);
    int nonzero = 0;
    /* One byte other than 0 is enough; a buffer the host did not fill stays all zero. */
    for (int i = 0; i < 16; i++) nonzero |= r[i];
    put(nonzero ? "random" : "zeros");
  } else if (is(in, "args")) {
    uint32_t argc, size;
    char* argv[8];
    args_sizes_get(&argc, &size);
    args_get(argv, scratch);
    for (uint32_t i = 0; i < argc && i < 8; i++) {
      put(argv[i]);
      put(";");
    }
    uint32_t envc, envsize;
    environ_sizes_get(&envc, &envsize);
    put("env ");
    putu(envc);
  } else if (is(in, "socket")) {
    uint32_t fd;
    put("errno ");
    putu(sock_accept(3, 0, &fd));
  } else if (is(in, "http")) {
    uint64_t answer = korvatine_http_request(korvatine_block(arg, length(arg)));
    if (answer == 0) {
      put("no answer");
    } else {
      uint64_t len = korvatine_length(answer);
      /* Written straight behind the text already in `out`, so `at` has to move by the same length. */
      korvatine_read(answer, out + at);
      at += (uint32_t)len;
    }
  } else if (is(in, "big")) {
    put(korvatine_alloc(17u << 20) == 0 ? "refused" : "granted");
  } else if (is(in, "log")) {
    static const char line[] = "a line at info";
    korvatine_log_info(korvatine_block(line, sizeof line - 1));
    put("ok");
  } else if (is(in, "silent")) {
    /* Leaves without setting an output block, which the host reports as success with empty output. */
    return;
  } else {
    put("unknown command");
  }
  finish();
}
