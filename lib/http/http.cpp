#include "lib/http/http.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"

namespace korvatine::http {

namespace {
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

bool IsCredentialHeader(std::string_view name) {
  std::string n = strings::ToLowerASCII(name);
  for (std::string_view word : {"auth", "token", "cookie", "key", "secret", "passw", "session", "credential"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) return v;
  return "";
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_)
    if (equalFold(k, name)) out.push_back(v);
  return out;
}

bool Header::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return equalFold(f.first, name); });
}

void Header::Set(std::string_view name, std::string value) {
  Del(name);
  Add(name, std::move(value));
}

void Header::Add(std::string_view name, std::string value) { fields_.emplace_back(CanonicalHeaderKey(name), std::move(value)); }

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return equalFold(f.first, name); });
}

namespace {
class StringBody : public Body {
 public:
  explicit StringBody(std::string content) : content_(std::move(content)) {}
  Result<std::string> ReadAll() override {
    std::string out = std::move(content_);
    content_.clear();
    return out;
  }

 private:
  std::string content_;
};
}  // namespace

std::shared_ptr<Body> NewStringBody(std::string content) { return std::make_shared<StringBody>(std::move(content)); }

Request NewRequest(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

Request NewRequest(std::string method, std::string url, std::string body) {
  Request r = NewRequest(std::move(method), std::move(url));
  r.body = NewStringBody(body);
  r.getBody = [content = std::move(body)]() -> Result<std::shared_ptr<Body>> { return NewStringBody(content); };
  return r;
}

Result<std::string> Response::ReadBody() const {
  if (!body) return std::string();
  auto content = body->ReadAll();
  auto closed = body->Close();
  if (!content) return content;
  if (!closed) return fail(closed.error());
  return content;
}

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

namespace {

// "Get \"https://host/x\": cause", the address masked.
Error urlError(const Request& req, const Error& cause) {
  std::string m = req.Method();
  std::string op = m.substr(0, 1) + strings::ToLowerASCII(std::string_view(m).substr(1));
  return Error::wrapping(format("%s %q: %s", op, url::Redact(req.url), url::RedactText(cause.message())), {cause});
}

std::string effectivePort(const url::URL& u) {
  std::string p = u.Port();
  if (!p.empty()) return p;
  if (u.scheme == "https") return "443";
  if (u.scheme == "http") return "80";
  return "";
}

// Whether credentials may go along from `from` to `to`.
bool sameHost(const url::URL& from, const url::URL& to) {
  if (from.scheme == "https" && to.scheme != "https") return false;
  return equalFold(from.Hostname(), to.Hostname()) && effectivePort(from) == effectivePort(to);
}

Status defaultCheckRedirect(const Request&, const std::vector<Request>& via) {
  if (via.size() >= static_cast<size_t>(Client::kMaxRedirects))
    return fail(format("stopped after %d redirects", Client::kMaxRedirects));
  return {};
}

void discard(const Response& resp) {
  if (!resp.body) return;
  (void)resp.body->ReadAll();
  (void)resp.body->Close();
}

}  // namespace

Result<Response> Client::Do(const Request& first) {
  if (!transport_) return fail(urlError(first, Error("no transport")));
  std::vector<Request> via;
  Request req = first;
  for (;;) {
    auto resp = transport_->RoundTrip(req);
    if (!resp) return fail(urlError(req, resp.error()));
    const int code = resp->statusCode;
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return resp;
    std::string location = resp->header.Get("Location");
    if (location.empty()) return resp;

    std::string method = req.Method();
    bool includeBody = code == 307 || code == 308;
    if (!includeBody && method != "GET" && method != "HEAD") method = "GET";
    // A body that cannot be produced again cannot be repeated: the caller gets the redirect.
    if (includeBody && req.body && !req.getBody) return resp;

    auto base = url::Parse(req.url);
    if (!base) return resp;
    auto target = base->Parse(location);
    if (!target) {
      discard(*resp);
      return fail(urlError(req, Error(format("failed to parse Location header %q: %s", url::RedactText(location),
                                             target.error()))));
    }
    target->fragment.clear();
    target->rawFragment.clear();

    Request next;
    next.method = method;
    next.url = target->String();
    next.context = req.context;
    next.header = req.header;
    if (includeBody && req.getBody) {
      auto body = req.getBody();
      if (!body) {
        discard(*resp);
        return fail(urlError(req, body.error()));
      }
      next.body = *body;
      next.getBody = req.getBody;
    } else {
      next.header.Del("Content-Type");
      next.header.Del("Content-Length");
    }
    if (!sameHost(*base, *target)) {
      std::vector<std::string> names;
      for (const auto& [k, v] : next.header.Fields())
        if (IsCredentialHeader(k)) names.push_back(k);
      for (const auto& n : names) next.header.Del(n);
    }

    via.push_back(req);
    Status allowed = checkRedirect_ ? checkRedirect_(next, via) : defaultCheckRedirect(next, via);
    if (!allowed) {
      if (allowed.error() == ErrUseLastResponse) return resp;
      discard(*resp);
      return fail(urlError(next, allowed.error()));
    }
    discard(*resp);
    req = std::move(next);
  }
}

namespace {

struct DateScanner {
  std::string_view s;
  bool ok = true;

  bool literal(std::string_view lit) {
    if (!ok || s.substr(0, lit.size()) != lit) return ok = false;
    s.remove_prefix(lit.size());
    return true;
  }
  // One or more blanks, as a blank in a layout matches a run of them.
  bool blanks() {
    if (!ok || s.empty() || s[0] != ' ') return ok = false;
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    return true;
  }
  int number(size_t minDigits, size_t maxDigits) {
    size_t n = 0;
    int v = 0;
    while (ok && n < maxDigits && n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) v = v * 10 + (s[n++] - '0');
    if (!ok || n < minDigits) {
      ok = false;
      return 0;
    }
    s.remove_prefix(n);
    return v;
  }
  // "h:mm:ss" and the blanks after it; the hour may have one digit.
  std::array<int, 3> timeOfDay() {
    int hour = number(1, 2);
    literal(":");
    int minute = number(2, 2);
    literal(":");
    int second = number(2, 2);
    blanks();
    return {hour, minute, second};
  }
  // One of `names` (any case); its index.
  template <size_t N>
  int name(const std::array<std::string_view, N>& names) {
    if (!ok) return -1;
    for (size_t i = 0; i < N; ++i) {
      if (s.size() >= names[i].size() && equalFold(s.substr(0, names[i].size()), names[i])) {
        s.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok = false;
    return -1;
  }
  bool zone() {
    size_t n = 0;
    while (n < s.size() && std::isupper(static_cast<unsigned char>(s[n]))) ++n;
    if (!ok || n < 3 || n > 5) return ok = false;
    s.remove_prefix(n);
    return true;
  }
};

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int daysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

std::optional<std::chrono::system_clock::time_point> makeTime(int year, int month, int day, int hour, int minute,
                                                               int second) {
  if (month < 1 || month > 12 || day < 1 || day > daysIn(month, year) || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second;
  // Past the clock's range (year 2262) the date cannot be held: unreadable.
  constexpr auto kMaxSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::duration::max()).count() - 1;
  if (secs > kMaxSeconds || secs < -kMaxSeconds) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text) {
  {  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    DateScanner sc{text};
    sc.name(kShortDays);
    sc.literal(",");
    sc.blanks();
    int day = sc.number(2, 2);
    sc.blanks();
    int month = sc.name(kMonths) + 1;
    sc.blanks();
    int year = sc.number(4, 4);
    sc.blanks();
    auto [hour, minute, second] = sc.timeOfDay();
    sc.literal("GMT");
    if (sc.ok && sc.s.empty()) return makeTime(year, month, day, hour, minute, second);
  }
  {  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    DateScanner sc{text};
    sc.name(kLongDays);
    sc.literal(",");
    sc.blanks();
    int day = sc.number(2, 2);
    sc.literal("-");
    int month = sc.name(kMonths) + 1;
    sc.literal("-");
    int yy = sc.number(2, 2);
    sc.blanks();
    auto [hour, minute, second] = sc.timeOfDay();
    sc.zone();
    if (sc.ok && sc.s.empty()) return makeTime(yy >= 69 ? 1900 + yy : 2000 + yy, month, day, hour, minute, second);
  }
  {  // asctime: "Sun Nov  6 08:49:37 1994"
    DateScanner sc{text};
    sc.name(kShortDays);
    sc.blanks();
    int month = sc.name(kMonths) + 1;
    sc.blanks();
    int day = sc.number(1, 2);
    sc.blanks();
    auto [hour, minute, second] = sc.timeOfDay();
    int year = sc.number(4, 4);
    if (sc.ok && sc.s.empty()) return makeTime(year, month, day, hour, minute, second);
  }
  return std::nullopt;
}

}  // namespace korvatine::http
