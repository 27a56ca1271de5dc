/*
 * Opens a shared library once, on the first request for a symbol, and looks up addresses in it.
 * Either failure prints the loader's reason and ends the process, so callers never get a null
 * address.
 */
#include "lib/dynload/dynload.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvatine::dynload {

namespace {

[[noreturn]] void cannotLoad(const char* what, const char* name) {
  const char* why = dlerror();
  std::fprintf(stderr, "korvatine: cannot load %s %s: %s\n", what, name, why ? why : "unknown error");
  std::_Exit(127);
}

}  // namespace

void* Library::symbol(const char* name) {
  std::call_once(opened_, [this] {
    handle_ = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) cannotLoad("shared library", soname_);
  });
  // Clears any error left from before, so that the reason printed after a failed dlsym belongs to
  // this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) cannotLoad("symbol", name);
  return address;
}

}  // namespace korvatine::dynload
