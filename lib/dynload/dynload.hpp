#pragma once
// Shared libraries opened on first use. A library that few runs need (HTTP,
// OpenPGP, XML, archives) is not linked: the program defines the library's
// functions it calls as small forwarders (curl.cpp, rnp.cpp, ...) that open
// the library the first time one of them runs. Start-up then pays for none
// of these libraries nor their dependency trees.
//
// Calling a function of such a library that has no forwarder yet fails at
// link time ("undefined reference"): add one KORVATINE_FORWARD line to the
// library's file here.

#include <dlfcn.h>

#include <mutex>

namespace korvatine::dynload {

/// One shared library, opened by its SONAME when a symbol is first asked for.
/// A library or symbol that cannot be loaded ends the program with a message
/// naming it (exit status 127, as for a library missing at start-up).
class Library {
 public:
  explicit constexpr Library(const char* soname) : soname_(soname) {}

  /// The address of the function `name`, cast to `F`.
  template <class F>
  F function(const char* name) {
    return reinterpret_cast<F>(symbol(name));
  }

  /// The address of `name`.
  void* symbol(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace korvatine::dynload

/// Defines the C function `name` of `library` (a dynload::Library) with the
/// return type, parameter list and argument list given: it looks the real
/// function up once and calls it. `decltype` checks the definition against
/// the library's own declaration.
#define KORVATINE_FORWARD(library, ret, name, params, args)                      \
  extern "C" ret name params {                                                   \
    static const auto real = (library).function<decltype(&::name)>(#name);       \
    return real args;                                                            \
  }
