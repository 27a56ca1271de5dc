#include "lib/wasm/engine/engine.hpp"

#include <memory>
#include <utility>

#include "lib/wasm/engine/state.hpp"
#include "wabt/binary-reader.h"
#include "wabt/error-formatter.h"
#include "wabt/interp/binary-reader-interp.h"

namespace korvatine::wasm::engine {

namespace {

constexpr uint64_t kPageBytes = 65536;

wabt::Result ok() { return wabt::Result::Ok; }

uint64_t arg64(const Values& v, size_t i) { return v[i].Get<uint64_t>(); }
uint32_t arg32(const Values& v, size_t i) { return v[i].Get<uint32_t>(); }

std::string blockText(State& s, uint64_t block, bool& found) {
  auto it = s.blocks.find(block);
  found = it != s.blocks.end();
  return found ? it->second : std::string();
}

Callback logAt(Level level) {
  return [level](State& s, const Values& p, Values&, Trap::Ptr* trap) {
    bool found = false;
    std::string text = blockText(s, arg64(p, 0), found);
    if (!found) return s.trap(trap, "log: unknown block");
    s.host.log(level, text);
    return ok();
  };
}

/// The functions of the env namespace.
const std::map<std::string, HostDef>& envFunctions() {
  static const std::map<std::string, HostDef> table = [] {
    std::map<std::string, HostDef> t;
    t["alloc"] = {{Type::I64}, {Type::I64}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                    uint64_t length = arg64(p, 0);
                    uint64_t block = 0;
                    if (length <= s.config.limits.outputBytes) block = s.newBlock(std::string(length, '\0'));
                    r[0] = Value::Make(block);
                    return ok();
                  }};
    t["free"] = {{Type::I64}, {}, [](State& s, const Values& p, Values&, Trap::Ptr*) {
                   auto it = s.blocks.find(arg64(p, 0));
                   if (it != s.blocks.end()) {
                     s.blockBytes -= it->second.size();
                     s.blocks.erase(it);
                   }
                   return ok();
                 }};
    t["length"] = {{Type::I64}, {Type::I64}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                     auto it = s.blocks.find(arg64(p, 0));
                     r[0] = Value::Make(static_cast<uint64_t>(it == s.blocks.end() ? 0 : it->second.size()));
                     return ok();
                   }};
    // read(block, ptr): the whole block into memory at ptr.
    t["read"] = {{Type::I64, Type::I32}, {}, [](State& s, const Values& p, Values&, Trap::Ptr* trap) {
                   auto it = s.blocks.find(arg64(p, 0));
                   if (it == s.blocks.end()) return s.trap(trap, "read: unknown block");
                   uint8_t* dst = s.at(arg32(p, 1), it->second.size());
                   if (!dst) return s.trap(trap, "read: out of bounds memory access");
                   std::copy(it->second.begin(), it->second.end(), dst);
                   return ok();
                 }};
    // write(block, ptr): memory at ptr into the whole block.
    t["write"] = {{Type::I64, Type::I32}, {}, [](State& s, const Values& p, Values&, Trap::Ptr* trap) {
                    auto it = s.blocks.find(arg64(p, 0));
                    if (it == s.blocks.end()) return s.trap(trap, "write: unknown block");
                    const uint8_t* src = s.at(arg32(p, 1), it->second.size());
                    if (!src) return s.trap(trap, "write: out of bounds memory access");
                    std::copy(src, src + it->second.size(), it->second.begin());
                    return ok();
                  }};
    t["input_offset"] = {{}, {Type::I64}, [](State& s, const Values&, Values& r, Trap::Ptr*) {
                           r[0] = Value::Make(s.inputBlock);
                           return ok();
                         }};
    t["output_set"] = {{Type::I64}, {}, [](State& s, const Values& p, Values&, Trap::Ptr* trap) {
                         bool found = false;
                         std::string text = blockText(s, arg64(p, 0), found);
                         if (!found) return s.trap(trap, "output_set: unknown block");
                         s.output = std::move(text);
                         s.outputSet = true;
                         return ok();
                       }};
    t["error_set"] = {{Type::I64}, {}, [](State& s, const Values& p, Values&, Trap::Ptr* trap) {
                        bool found = false;
                        std::string text = blockText(s, arg64(p, 0), found);
                        if (!found) return s.trap(trap, "error_set: unknown block");
                        s.error = std::move(text);
                        return ok();
                      }};
    t["log_debug"] = {{Type::I64}, {}, logAt(Level::Debug)};
    t["log_info"] = {{Type::I64}, {}, logAt(Level::Info)};
    t["log_warn"] = {{Type::I64}, {}, logAt(Level::Warning)};
    t["log_error"] = {{Type::I64}, {}, logAt(Level::Error)};
    t["http_request"] = {{Type::I64}, {Type::I64}, [](State& s, const Values& p, Values& r, Trap::Ptr*) {
                           bool found = false;
                           std::string request = blockText(s, arg64(p, 0), found);
                           std::string response;
                           uint64_t block = 0;
                           if (!found)
                             s.host.log(Level::Debug, "http_request: unknown block");
                           else if (s.host.http(request, response))
                             block = s.newBlock(std::move(response));
                           r[0] = Value::Make(block);
                           return ok();
                         }};
    return t;
  }();
  return table;
}

HostDef userFunction(const std::string& name) {
  return {{Type::I64}, {Type::I64}, [name](State& s, const Values& p, Values& r, Trap::Ptr*) {
            auto it = s.blocks.find(arg64(p, 0));
            std::string output;
            uint64_t block = 0;
            if (s.host.callUserFunction(name, it == s.blocks.end() ? nullptr : &it->second, output))
              block = s.newBlock(std::move(output));
            r[0] = Value::Make(block);
            return ok();
          }};
}

std::string typeText(const interp::ValueTypes& params, const interp::ValueTypes& results) {
  auto list = [](const interp::ValueTypes& v) {
    std::string out;
    for (auto t : v) out += (out.empty() ? "" : ", ") + std::string(t.GetName());
    return out;
  };
  return "(" + list(params) + ") -> (" + list(results) + ")";
}

struct Loaded {
  std::string error;
  interp::Instance::Ptr instance;
  interp::Module::Ptr module;
};

Loaded load(State& state, const std::string& bytes) {
  Loaded out;
  interp::Store& store = state.store;
  wabt::Errors errors;
  interp::ModuleDesc desc;
  wabt::ReadBinaryOptions options(wabt::Features{}, nullptr, false, true, false);
  if (wabt::Failed(interp::ReadBinaryInterp("plugin.wasm", bytes.data(), bytes.size(), options, &errors, &desc))) {
    out.error = "decoding module: " + wabt::FormatErrorsToString(errors, wabt::Location::Type::Binary);
    while (!out.error.empty() && out.error.back() == '\n') out.error.pop_back();
    return out;
  }
  // Memories are capped here, so a module asking for more fails to grow
  // (memory.grow answers -1) instead of taking the machine's memory.
  const uint64_t maxPages = state.config.limits.memoryBytes / kPageBytes;
  for (auto& memory : desc.memories) {
    auto& limits = memory.type.limits;
    if (limits.initial > maxPages) {
      out.error = "module memory of " + std::to_string(limits.initial) + " pages exceeds the limit of " +
                  std::to_string(maxPages);
      return out;
    }
    if (!limits.has_max || limits.max > maxPages) {
      limits.max = maxPages;
      limits.has_max = true;
    }
  }
  out.module = interp::Module::New(store, std::move(desc));

  interp::RefVec imports;
  for (const auto& import : out.module->import_types()) {
    const std::string where = import.module + "." + import.name;
    auto* funcType = wabt::dyn_cast<interp::FuncType>(import.type.get());
    if (!funcType) {
      out.error = "import " + where + ": only functions can be imported";
      return out;
    }
    HostDef def;
    bool known = false;
    if (import.module == kEnvModule) {
      auto it = envFunctions().find(import.name);
      if ((known = it != envFunctions().end())) def = it->second;
    } else if (import.module == kUserModule) {
      if ((known = state.host.hasUserFunction(import.name))) def = userFunction(import.name);
    } else if (import.module == kWasiModule) {
      auto it = wasiFunctions().find(import.name);
      def = it != wasiFunctions().end() ? it->second : missingWasi(import.name, *funcType);
      known = true;
    }
    if (!known) {
      out.error = "unknown import " + where;
      return out;
    }
    if (def.params != funcType->params || def.results != funcType->results) {
      out.error = "import " + where + ": wrong signature " + typeText(funcType->params, funcType->results) +
                  ", want " + typeText(def.params, def.results);
      return out;
    }
    auto callback = def.callback;
    State* s = &state;
    size_t resultCount = def.results.size();
    auto func = interp::HostFunc::New(
        store, interp::FuncType(def.params, def.results),
        [callback, s, resultCount](interp::Thread&, const Values& params, Values& results, Trap::Ptr* trap) {
          results.resize(resultCount);
          return callback(*s, params, results, trap);
        });
    imports.push_back(func.ref());
  }

  Trap::Ptr trap;
  out.instance = interp::Instance::Instantiate(store, out.module.ref(), imports, &trap);
  if (!out.instance) {
    out.error = "instantiating module: " + (trap ? trap->message() : std::string("failed"));
    return out;
  }
  const auto& exports = out.module->export_types();
  for (size_t i = 0; i < exports.size(); ++i) {
    if (exports[i].name == "memory" && exports[i].type->kind == wabt::ExternalKind::Memory)
      state.memory = store.UnsafeGet<interp::Memory>(out.instance->exports()[i]);
  }
  return out;
}

/// The exported function `name`, or null.
interp::Func::Ptr exportedFunc(State& state, const Loaded& loaded, const std::string& name) {
  const auto& exports = loaded.module->export_types();
  for (size_t i = 0; i < exports.size(); ++i) {
    if (exports[i].name == name && exports[i].type->kind == wabt::ExternalKind::Func)
      return state.store.UnsafeGet<interp::Func>(loaded.instance->exports()[i]);
  }
  return {};
}

/// Calls `func`; an empty text when it returned normally (or through proc_exit(0)).
std::string call(State& state, interp::Func& func, const std::string& name) {
  const auto& type = func.type();
  bool returnsStatus = type.results.size() == 1 && type.results[0] == Type::I32;
  if (!type.params.empty() || !(type.results.empty() || returnsStatus))
    return name + " must take no arguments and return nothing or an i32 status";
  Values params, results;
  Trap::Ptr trap;
  wabt::Result r = func.Call(state.store, params, results, &trap);
  if (state.exited) {
    if (state.exitCode == 0) return {};
    return "plugin exited with status " + std::to_string(state.exitCode);
  }
  if (wabt::Failed(r)) return "wasm trap: " + (trap ? trap->message() : std::string("unknown"));
  if (returnsStatus && !results.empty() && results[0].Get<uint32_t>() != 0)
    return name + " returned status " + std::to_string(static_cast<int32_t>(results[0].Get<uint32_t>()));
  return {};
}

}  // namespace

uint64_t State::newBlock(std::string data) {
  if (data.size() > config.limits.outputBytes || blockBytes + data.size() > config.limits.outputBytes) return 0;
  uint64_t block = nextBlock;
  nextBlock += data.empty() ? 1 : data.size();
  blockBytes += data.size();
  blocks.emplace(block, std::move(data));
  return block;
}

Outcome run(const std::string& module, const Config& config, Host& host) {
  Outcome outcome;
  interp::Store store;
  State state(store, config, host);
  state.inputBlock = state.newBlock(config.input);
  openPreopens(state);
  Loaded loaded = load(state, module);
  if (!loaded.error.empty()) {
    closeFds(state);
    outcome.stage = Outcome::Stage::Load;
    outcome.error = loaded.error;
    return outcome;
  }
  std::string error;
  if (auto init = exportedFunc(state, loaded, "_initialize")) error = call(state, *init, "_initialize");
  if (error.empty() && !state.exited) {
    auto entry = exportedFunc(state, loaded, config.entry);
    if (!entry)
      error = "module exports no function " + config.entry;
    else
      error = call(state, *entry, config.entry);
  }
  closeFds(state);
  if (error.empty() && state.error) error = *state.error;
  if (!error.empty()) {
    // An error the module reported says more than the status it returned.
    if (state.error && error != *state.error) error = *state.error;
    outcome.stage = Outcome::Stage::Call;
    outcome.error = error;
    return outcome;
  }
  outcome.output = std::move(state.output);
  return outcome;
}

}  // namespace korvatine::wasm::engine
