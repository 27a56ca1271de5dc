#pragma once
// Manifest documents: reading a manifest file with its partial files,
// rendering it as a template with values and secrets, decoding its YAML
// documents, filling defaults, migrating deprecated keys, validating and
// filtering them; and the run-time re-rendering of a document with the
// results of its pipeline so far.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/value/value.hpp"
#include "pkg/core/config/options.hpp"

namespace korvatine::core::config {

/// The manifest file's extension is not one the loader reads.
inline const Error ErrConfigFileTypeNotSupported("file extension not supported");
/// A document failed validation.
inline const Error ErrBadConfig("wrong korvatine configuration");
/// A field query named a key that does not exist.
inline const Error ErrNoKeyDefined("key not defined in configuration");
/// An entry identifier still holds a template action.
inline const Error ErrNotAllowedTemplatedKey("not allowed templated key");

/// True when `s` holds "{{" and the text after its last "{{" holds "}}".
bool IsTemplatedString(std::string_view s);

/// True when every key of `filter` is among `labels` and every non-empty
/// filter value equals the label's value; an empty filter matches everything.
bool IsMatchingLabel(const std::map<std::string, std::string>& labels,
                     const std::map<std::string, std::string>& filter);

/// Lower-case hexadecimal SHA-256 of the file's whole content.
Result<std::string> FileChecksum(const std::string& path);

/// Walks `path` through nested maps (records appear in their template form,
/// keyed by field name). Each element is tried as written, lower-cased,
/// lower-cased with words capitalised, with words capitalised, and upper-cased;
/// the first that exists wins. A missing step is ErrNoKeyDefined. The result
/// is the text found; other values give their %v text, null an empty text.
Result<std::string> getFieldValueByQuery(const Value& value, const std::vector<std::string>& path);

}  // namespace korvatine::core::config
