#pragma once
// What the host functions of one run share: the module's memory, the host
// blocks, the descriptors and the outcome so far.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "lib/wasm/engine/engine.hpp"
#include "wabt/interp/interp.h"

namespace korvatine::wasm::engine {

namespace interp = wabt::interp;
using interp::Trap;
using interp::Value;
using interp::Values;
using wabt::Type;

struct State {
  State(interp::Store& s, const Config& c, Host& h) : store(s), config(c), host(h) {}

  interp::Store& store;
  const Config& config;
  Host& host;
  interp::Memory::Ptr memory;

  /// Host blocks by offset. Offsets are never reused within a run.
  std::map<uint64_t, std::string> blocks;
  uint64_t nextBlock = 1;
  uint64_t blockBytes = 0;
  uint64_t inputBlock = 0;

  bool outputSet = false;
  std::string output;
  std::optional<std::string> error;
  bool exited = false;
  uint32_t exitCode = 0;

  struct Fd {
    int host = -1;
    bool directory = false;
    /// Set for preopens: the guest path they were announced with.
    std::optional<std::string> preopen;
  };
  std::map<uint32_t, Fd> fds;
  uint32_t nextFd = 3;
  /// Partial lines written to fds 1 and 2.
  std::string pending[3];
  uint64_t fdBytes = 0;
  bool fdDropped = false;

  /// The module's memory at [ptr, ptr+len), or null when out of range.
  uint8_t* at(uint64_t ptr, uint64_t len) {
    if (!memory) return nullptr;
    uint64_t size = memory->ByteSize();
    if (ptr > size || len > size - ptr) return nullptr;
    return memory->UnsafeData() + ptr;
  }
  /// A new block holding `data`; 0 when the blocks would outgrow the limit.
  uint64_t newBlock(std::string data);
  /// Ends the call with a trap.
  wabt::Result trap(interp::Trap::Ptr* out, const std::string& message) {
    *out = interp::Trap::New(store, message);
    return wabt::Result::Error;
  }
};

using Callback =
    std::function<wabt::Result(State&, const interp::Values&, interp::Values&, interp::Trap::Ptr*)>;

struct HostDef {
  interp::ValueTypes params;
  interp::ValueTypes results;
  Callback callback;
};

/// The WASI preview 1 functions this host offers, by name.
const std::map<std::string, HostDef>& wasiFunctions();
/// The stand-in for a WASI function not in the table: EROFS for what would
/// write, ENOSYS for the rest (sockets among them).
HostDef missingWasi(const std::string& name, const interp::FuncType& type);
/// Opens the preopens as fds 3 onwards.
void openPreopens(State& state);
/// Closes every descriptor the module opened and flushes fds 1 and 2.
void closeFds(State& state);

}  // namespace korvatine::wasm::engine
