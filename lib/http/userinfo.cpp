#include "lib/http/userinfo.hpp"

#include "lib/hash/hash.hpp"
#include "lib/url/url.hpp"

namespace korvatine::http {

Request WithUserinfoAsBasicAuth(Request req) {
  auto u = url::Parse(req.url);
  if (!u || !u->user) return req;
  const url::Userinfo user = *u->user;
  u->user.reset();
  req.url = u->String();
  if (!req.header.Has("Authorization"))
    req.header.Set("Authorization", "Basic " + hash::Base64Encode(user.username + ":" + user.password));
  return req;
}

Result<Response> UserinfoClient::Do(const Request& req) {
  std::shared_ptr<HTTPClient> inner;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!inner_ && makeInner_) inner_ = makeInner_();
    inner = inner_;
  }
  if (!inner) return fail("no HTTP client");
  return inner->Do(WithUserinfoAsBasicAuth(req));
}

}  // namespace korvatine::http
