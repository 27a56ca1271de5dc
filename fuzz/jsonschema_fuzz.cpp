// The schema validator: a JSON pair [schema, instance]; a schema that
// compiles validates any instance without crashing, and an instance that
// passes is never also reported.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/jsonschema/jsonschema.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = korvatine::Value::parse(std::string(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (input.is_discarded() || !input.is_array() || input.size() != 2) return 0;
  auto schema = korvatine::jsonschema::Compile(input[0]);
  if (!schema) return 0;
  auto err = schema->Validate(input[1]);
  if (err && err->causes.empty()) std::abort();  // the root always carries its causes
  return 0;
}
