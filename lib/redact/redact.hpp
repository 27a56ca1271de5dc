#pragma once
// Masking of credentials in addresses before they reach a log line, an error
// text, a report or a trace span.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::redact {

/// The address with its user information shown as "****:****@" (and then
/// without query and fragment); an address without user information in its
/// canonical form; a text that is no address unchanged, except that a
/// password in a malformed "scheme://user:password@..." is masked too.
std::string URL(std::string_view address);

/// Free text (a log line, an error, a report, a span text) with the user
/// information of every address in it masked as "****:****", whatever the
/// scheme and its letter case, also when it holds a raw "@" or bytes that
/// are not UTF-8; and every value registered with lib/secrets as "****".
std::string Text(std::string_view text);

/// The status with its error text masked as Text does; the error still
/// wraps the original, so identity tests keep working.
Status Masked(Status st);

}  // namespace korvatine::redact
