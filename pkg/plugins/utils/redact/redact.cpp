#include "pkg/plugins/utils/redact/redact.hpp"

#include "lib/url/url.hpp"
#include "pkg/plugins/utils/secrets/secrets.hpp"

namespace korvatine::plugins::utils::redact {

std::string URL(std::string_view address) { return url::Redact(address); }

std::string Text(std::string_view text) { return secrets::Mask(url::RedactText(text)); }

Status Masked(Status st) {
  if (st) return st;
  std::string text = Text(st.error().message());
  if (text == st.error().message()) return st;
  return fail(Error::wrapping(std::move(text), {st.error()}));
}

}  // namespace korvatine::plugins::utils::redact
