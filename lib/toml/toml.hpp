#pragma once
// toml++ as the program uses it: its implementation is compiled once into
// the program (toml.cpp) instead of coming from its shared library.
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 0
#endif
#include <toml++/toml.h>
