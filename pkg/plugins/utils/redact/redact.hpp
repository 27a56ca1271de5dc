#pragma once
// Masking of credentials in addresses before they reach a log line, an error
// text, a report or a trace span.

#include <string>
#include <string_view>

namespace korvatine::plugins::utils::redact {

/// The address with its user information shown as "****:****@" (and then
/// without query and fragment); an address without user information in its
/// canonical form; a text that is no address unchanged, except that a
/// password in a malformed "scheme://user:password@..." is masked too.
std::string URL(std::string_view address);

}  // namespace korvatine::plugins::utils::redact
