// libcurl, opened when the first request is made.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "lib/dynload/dynload.hpp"

namespace {
korvatine::dynload::Library curl(KORVATINE_SONAME_CURL);
}

KORVATINE_FORWARD(curl, CURLcode, curl_global_init, (long flags), (flags))
KORVATINE_FORWARD(curl, CURL*, curl_easy_init, (void), ())
KORVATINE_FORWARD(curl, void, curl_easy_cleanup, (CURL * h), (h))
KORVATINE_FORWARD(curl, void, curl_easy_reset, (CURL * h), (h))
KORVATINE_FORWARD(curl, CURLcode, curl_easy_perform, (CURL * h), (h))
KORVATINE_FORWARD(curl, const char*, curl_easy_strerror, (CURLcode code), (code))
KORVATINE_FORWARD(curl, struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* s), (list, s))
KORVATINE_FORWARD(curl, void, curl_slist_free_all, (struct curl_slist * list), (list))

// The variadic ones take exactly one more argument, whose type the option
// number tells (curl's own CURLOPTTYPE_* ranges).
extern "C" CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  static const auto real = curl.function<decltype(&::curl_easy_setopt)>("curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) rc = real(h, option, va_arg(ap, long));
  else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) rc = real(h, option, va_arg(ap, curl_off_t));
  else rc = real(h, option, va_arg(ap, void*));  // objects, callbacks, blobs
  va_end(ap);
  return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  static const auto real = curl.function<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  CURLcode rc = real(h, info, va_arg(ap, void*));  // always where to store the answer
  va_end(ap);
  return rc;
}
