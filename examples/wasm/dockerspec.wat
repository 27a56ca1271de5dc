;; A crawler plug-in that asks the host for the container-image source spec
;; of alpine 3.18.4 and names its one manifest with the answer ("no answer"
;; when the host function answers 0).
;;   wat2wasm dockerspec.wat -o dockerspec.wasm
(module
  (import "korvatine:host/env" "input_offset" (func $input_offset (result i64)))
  (import "korvatine:host/env" "length" (func $length (param i64) (result i64)))
  (import "korvatine:host/env" "alloc" (func $alloc (param i64) (result i64)))
  (import "korvatine:host/env" "read" (func $read (param i64 i32)))
  (import "korvatine:host/env" "write" (func $write (param i64 i32)))
  (import "korvatine:host/env" "output_set" (func $output_set (param i64)))
  (import "korvatine:host/user" "generate_docker_source_spec" (func $hostcall (param i64) (result i64)))
  (memory (export "memory") 64)
  (data (i32.const 0) "{\"manifests\":[\"name: \'")
  (data (i32.const 256) "\'\\nsources:\\n  echo:\\n    kind: shell\\n    spec:\\n      command: echo hello\\n\"]}")
  (global $out (mut i32) (i32.const 0))
  ;; The request, NUL-terminated.
  (data (i32.const 1024) "{\"image\":\"alpine\",\"tag\":\"3.18.4\"}")
  (data (i32.const 4096) "no answer")
  ;; Appends one byte to the output being built.
  (func $byte (param $b i32)
    (i32.store8 (global.get $out) (local.get $b))
    (global.set $out (i32.add (global.get $out) (i32.const 1))))
  ;; Appends $n bytes from $src unchanged.
  (func $append (param $src i32) (param $n i32)
    (memory.copy (global.get $out) (local.get $src) (local.get $n))
    (global.set $out (i32.add (global.get $out) (local.get $n))))
  ;; Appends $n bytes from $src as they go into a single-quoted YAML scalar
  ;; that is itself inside a JSON string: quote and backslash get a
  ;; backslash, the single quote is doubled.
  (func $escape (param $src i32) (param $n i32)
    (local $i i32) (local $b i32)
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $i) (local.get $n)))
        (local.set $b (i32.load8_u (i32.add (local.get $src) (local.get $i))))
        (if (i32.or (i32.eq (local.get $b) (i32.const 34)) (i32.eq (local.get $b) (i32.const 92)))
          (then (call $byte (i32.const 92))))
        (if (i32.eq (local.get $b) (i32.const 39)) (then (call $byte (i32.const 39))))
        (call $byte (local.get $b))
        (local.set $i (i32.add (local.get $i) (i32.const 1)))
        (br $next))))
  ;; Sets the output: the prefix, $n escaped bytes at $src, the suffix.
  (func $answer (param $src i32) (param $n i32)
    (local $block i64)
    (global.set $out (i32.const 2097152))
    (call $append (i32.const 0) (i32.const 22))
    (call $escape (local.get $src) (local.get $n))
    (call $append (i32.const 256) (i32.const 80))
    (local.set $block (call $alloc (i64.extend_i32_u (i32.sub (global.get $out) (i32.const 2097152)))))
    (call $write (local.get $block) (i32.const 2097152))
    (call $output_set (local.get $block)))
  (func $strlen (param $p i32) (result i32)
    (local $n i32)
    (block $done
      (loop $next
        (br_if $done (i32.eqz (i32.load8_u (i32.add (local.get $p) (local.get $n)))))
        (local.set $n (i32.add (local.get $n) (i32.const 1)))
        (br $next)))
    (local.get $n))
  (func (export "_start")
    (local $request i64) (local $reply i64) (local $n i32)
    (local.set $n (call $strlen (i32.const 1024)))
    (local.set $request (call $alloc (i64.extend_i32_u (local.get $n))))
    (call $write (local.get $request) (i32.const 1024))
    (local.set $reply (call $hostcall (local.get $request)))
    (if (i64.eqz (local.get $reply))
      (then (call $answer (i32.const 4096) (i32.const 9)))
      (else
        (call $read (local.get $reply) (i32.const 65536))
        (call $answer (i32.const 65536) (i32.wrap_i64 (call $length (local.get $reply))))))))
