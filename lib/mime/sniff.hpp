#pragma once
// Content sniffing by the WHATWG MIME Sniffing rules for a resource of
// unknown type (with scriptable types allowed): HTML and XML openings, PDF
// and PostScript, byte-order marks, image, audio and video, font and archive
// signatures, then text/plain when the header holds no binary data byte.
// Only the first kSniffLength bytes are looked at.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvatine::mime {

/// The number of leading bytes that decide.
inline constexpr size_t kSniffLength = 512;

/// The sniffed media type: "text/html; charset=utf-8", "image/png",
/// "text/plain; charset=utf-8", "application/octet-stream", ... An empty
/// text is plain text.
std::string DetectContentType(std::string_view data);

/// True when DetectContentType gives a "text/" type.
bool IsText(std::string_view data);

}  // namespace korvatine::mime
