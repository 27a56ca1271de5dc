#pragma once
// Reading a `versionfilter` map into a Filter and writing it back, keys
// matched without regard to case, empty fields left out on output.
//
// Kept apart from the filter so that the shared record declarations can
// take its place without touching the filter itself.

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"
#include "pkg/plugins/utils/version/version.hpp"

namespace korvatine::plugins::utils::version {

/// A Filter from the manifest map (null gives the zero filter). Unknown keys
/// are ignored; a value of the wrong type is an error naming the key.
Result<Filter> DecodeFilter(const Value& v);

/// The map a manifest would hold for `f`; fields that are empty are left out.
Value EncodeFilter(const Filter& f);

namespace detail {
/// The value under `key` in object `obj`, the exact key first, then any key
/// equal to it without regard to ASCII case; null when absent.
const Value* findKey(const Value& obj, std::string_view key);
/// Reads an optional text; null leaves `out` unchanged.
Status decodeText(const Value& obj, std::string_view key, std::string& out, std::string_view where);
/// Reads an optional flag; null leaves `out` unchanged.
Status decodeFlag(const Value& obj, std::string_view key, bool& out, std::string_view where);
}  // namespace detail

}  // namespace korvatine::plugins::utils::version
