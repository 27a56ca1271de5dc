#include "pkg/plugins/utils/redact/redact.hpp"

#include "lib/url/url.hpp"

namespace korvatine::plugins::utils::redact {

std::string URL(std::string_view address) { return url::Redact(address); }

std::string Text(std::string_view text) { return url::RedactText(text); }

}  // namespace korvatine::plugins::utils::redact
