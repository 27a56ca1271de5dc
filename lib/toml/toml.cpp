// The implementation of toml++; every other file includes lib/toml/toml.hpp
// for its declarations only.
#define TOML_IMPLEMENTATION
#include "lib/toml/toml.hpp"
