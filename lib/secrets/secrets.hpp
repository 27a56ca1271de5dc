#pragma once
// Secret values that must reach one child process and nothing else: a value
// is registered once and stands elsewhere (in a generated manifest, a spec)
// as an opaque handle that only this process resolves. Registered values are
// masked in every text that goes through the masking of log lines.

#include <optional>
#include <string>
#include <string_view>

namespace korvatine::secrets {

/// Handles begin with this.
inline constexpr std::string_view kHandlePrefix = "korvatine-secret:";

/// The handle of `value` (the same one for the same value), registered for
/// masking too. An empty value has no handle: "".
std::string Register(std::string_view value);

/// The value of a registered handle; none for any other text.
std::optional<std::string> Resolve(std::string_view handle);

/// Values shorter than this are not masked: no forge issues such tokens, and
/// masking them would blot out ordinary words of every line.
inline constexpr size_t kMinimumMaskedLength = 8;

/// `text` with every registered value (of at least kMinimumMaskedLength
/// bytes) written as "****".
std::string Mask(std::string_view text);

}  // namespace korvatine::secrets
