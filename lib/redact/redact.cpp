#include "lib/redact/redact.hpp"

#include "lib/secrets/secrets.hpp"
#include "lib/url/url.hpp"

namespace korvatine::redact {

std::string URL(std::string_view address) { return url::Redact(address); }

std::string Text(std::string_view text) { return secrets::Mask(url::RedactText(text)); }

Status Masked(Status st) {
  if (st) return st;
  std::string text = Text(st.error().message());
  if (text == st.error().message()) return st;
  return fail(Error::wrapping(std::move(text), {st.error()}));
}

}  // namespace korvatine::redact
