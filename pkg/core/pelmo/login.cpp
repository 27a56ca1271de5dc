// Login and logout, the dashboard probes, and reading a token.

#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/io/writer.hpp"
#include "lib/process/process.hpp"
#include "lib/strings/strings.hpp"
#include "lib/term/term.hpp"
#include "lib/unicode/unicode.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/httpclient/httpclient.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pelmo/internal.hpp"
#include "pkg/core/pelmo/pelmo.hpp"

// POSIX leaves this declaration to the program. It has to stay outside the namespace, or it would
// name a different variable.
extern char** environ;

namespace korvatine::core::pelmo {

namespace {

// Read by send for each call and changed only through SetCallLimitForTesting.
std::chrono::milliseconds callLimit{60000};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

bool hasScheme(const std::string& u) { return u.starts_with("http://") || u.starts_with("https://"); }
// A bare host gets https, so plain http is used only when it was written out.
std::string withScheme(const std::string& u) { return hasScheme(u) ? u : "https://" + u; }
std::string trimSlash(std::string u) {
  if (u.ends_with("/")) u.pop_back();
  return u;
}

bool isLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.") || host.ends_with(".localhost");
}

}  // namespace

// Decides on Login's warning. An http address that cannot be parsed counts as clear text, so doubt
// leads to the warning.
bool travelsInClear(const std::string& apiURL) {
  if (!apiURL.starts_with("http://")) return false;
  auto u = url::Parse(apiURL);
  return !u || !isLoopback(u->Hostname());
}

void SetCallLimitForTesting(std::chrono::milliseconds limit) { callLimit = limit; }

// Works on the escaped form of the path, so an escaped slash already in the base is not mistaken
// for a separator. A base path /api/ with the segments pipeline and scms gives /api/pipeline/scms.
std::string joinPath(const url::URL& base, const std::vector<std::string>& segments) {
  url::URL u = base;
  std::string escaped = u.EscapedPath();
  while (escaped.ends_with("/")) escaped.pop_back();
  for (const auto& s : segments) escaped += "/" + url::PathEscape(s);
  auto path = url::PathUnescape(escaped);
  // path and rawPath are the decoded and the escaped form of the same path and have to be changed
  // together.
  u.path = path ? *path : escaped;
  u.rawPath = escaped;
  return u.String();
}

// A second thread waits on the condition variable while the request runs. Either done is set and
// it leaves quietly, or the limit passes and it cancels the request's context, which makes Do
// return with an error.
Result<http::Response> send(http::Request req) {
  auto client = std::make_shared<http::Client>(httpclient::DefaultTransport());
  auto [ctx, cancel] = req.context.WithCancel();
  req.context = ctx;
  // The call ends after the limit, whatever the server does.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, expired = false;
  std::thread timer([&, cancel = cancel] {
    std::unique_lock lock(mu);
    // Testing done as a predicate covers spurious wake-ups and a request that finishes before this
    // thread starts to wait.
    if (!cv.wait_for(lock, callLimit, [&] { return done; })) {
      expired = true;
      cancel();
    }
  });
  auto resp = client->Do(req);
  {
    std::lock_guard lock(mu);
    // Set under the mutex, so the change cannot fall between the timer's test of done and its
    // going to sleep, where the notification would be lost.
    done = true;
  }
  cv.notify_all();
  // The timer uses local variables by reference, so it must end before this function returns.
  // After the join, expired can be read without the lock.
  timer.join();
  cancel();
  // An answer that arrived just as the limit passed is still returned; only a failed call is
  // reported as a timeout.
  if (!resp && expired) {
    auto ms = callLimit.count();
    // Written in the largest fitting unit: 1500 gives "1500ms", 5000 gives "5s" and 60000 gives
    // "1m0s".
    std::string limit = ms % 1000 ? format("%dms", ms) : ms >= 60000 ? format("%dm%ds", ms / 60000, ms % 60000 / 1000)
                                                                     : format("%ds", ms / 1000);
    return fail(errorf("%s %q: no answer within %s: %w", req.Method(), url::Redact(req.url), limit, resp.error()));
  }
  return resp;
}

// Sends no token, so a refusal such as 401 is expected and passes. Only 404 is taken to mean that
// no API is served at this address; its error wraps ErrAPINotFound so that callers can recognise
// it.
Status checkAPIBase(const std::string& apiURL) {
  auto u = url::Parse(withScheme(apiURL));
  if (!u) return fail(errorf("parsing API URL %q: %w", url::Redact(apiURL), u.error()));
  auto target = url::Parse(joinPath(*u, {"pipeline", "scms"}));
  target->rawQuery = "limit=1";
  auto resp = send(http::NewRequest("GET", target->String()));
  if (!resp) return fail(resp.error());
  if (resp->body) (void)resp->body->Close();
  if (resp->statusCode == 404)
    return fail(errorf("no Pelmo API found at %s, Pelmo serves it under <url>%s: %w", url::Redact(apiURL),
                       "/api/v1beta1", ErrAPINotFound));
  return {};
}

// identity is set only when the status is below 400; otherwise status alone tells the caller what
// happened.
struct whoamiResult {
  std::optional<whoamiResponse> identity;
  int status = 0;
};

// Returns an error for a call that failed or an answer that cannot be decoded, but not for an HTTP
// error status. Its two callers read those differently: requiresToken wants to know about 404,
// whoami sorts several of them.
Result<whoamiResult> callWhoami(const std::string& apiURL, const std::string& token) {
  auto u = url::Parse(withScheme(apiURL));
  if (!u) return fail(errorf("parsing API URL %q: %w", url::Redact(apiURL), u.error()));
  auto req = http::NewRequest("GET", joinPath(*u, {"whoami"}));
  // requiresToken passes an empty token to ask without credentials, so no header may be sent then.
  if (!token.empty()) req.header.Set("Authorization", "Bearer " + token);
  auto resp = send(req);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  whoamiResult out;
  out.status = resp->statusCode;
  // Comes before the body's own error is looked at, since an error answer is judged by its status
  // alone.
  if (resp->statusCode >= 400) return out;
  if (!body) return fail(errorf("decoding response from %s: %w", url::Redact(u->String()), body.error()));
  Value v;
  try {
    std::istringstream in(*body);  // the first JSON value; what follows is ignored
    in >> v;
  } catch (const std::exception& e) {
    return fail(errorf("decoding response from %s: %w", url::Redact(u->String()), Error(e.what())));
  }
  // A JSON null leaves this empty and still counts as an identity, while another value that is not
  // an object is an error.
  whoamiResponse w;
  if (v.is_object()) {
    for (const auto& [k, val] : v.items()) {
      std::string key = unicode::toLower(k);
      // Members of an unexpected type are skipped instead of failing the login, and the string
      // reads below depend on this filter.
      if (!val.is_string() && !(key == "scopes" && val.is_array())) continue;
      if (key == "subject") w.Subject = val.get<std::string>();
      if (key == "name") w.Name = val.get<std::string>();
      if (key == "permission") w.Permission = val.get<std::string>();
      if (key == "tokenname") w.TokenName = val.get<std::string>();
      if (key == "scopes")
        for (const auto& s : val)
          if (s.is_string()) w.Scopes.push_back(s.get<std::string>());
    }
  } else if (!v.is_null()) {
    return fail(errorf("decoding response from %s: %w", url::Redact(u->String()),
                       Error("json: cannot unmarshal " + std::string(v.type_name()) + " into the identity")));
  }
  out.identity = w;
  return out;
}

// Asks whoami without a token. A 404 means the service has no authentication; any other status, a
// server error included, is answered with true.
Result<bool> requiresToken(const std::string& apiURL) {
  auto r = callWhoami(apiURL, "");
  if (!r) return fail(r.error());
  return r->status != 404;
}

// Turns the status into a result: 401 and 403 mean a rejected token, 404 becomes
// errNoAuthentication, which Login treats as a normal case, and other statuses from 400 up are
// reported with their number.
Result<whoamiResponse> whoami(const std::string& apiURL, const std::string& token) {
  auto r = callWhoami(apiURL, token);
  if (!r) return fail(r.error());
  if (r->status == 401 || r->status == 403) return fail(format("token rejected by %s", url::Redact(apiURL)));
  if (r->status == 404) return fail(errNoAuthentication);
  if (r->status < 400) return r->identity.value_or(whoamiResponse{});
  return fail(format("unexpected response %d from %s", r->status, url::Redact(apiURL)));
}

// ------------------------------------------------ reading a token

namespace {

Status openBrowser(const std::string& page) {
  process::Command cmd;
  cmd.argv = {"xdg-open", page};
  // The command carries its own environment, so the variables of this process are copied over; a
  // browser launcher needs ones such as DISPLAY.
  for (char** e = environ; e && *e; ++e) cmd.env.emplace_back(*e);
  auto out = process::Default()->Run(cmd);
  if (!out) return fail(out.error());
  if (out->exitCode != 0) return fail(format("xdg-open: exit status %d", out->exitCode));
  return {};
}

// Echo goes off before the prompt shows, and nothing typed is discarded: a
// token pasted the moment the prompt appears is neither echoed nor lost.
Result<std::string> readHiddenLine(int fd, const std::string& prompt) {
  termios old{};
  // Fails when fd is not a terminal; the settings are then neither changed nor restored.
  bool restore = tcgetattr(fd, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Line mode keeps the erase key working and hands the text over on Enter.
    quiet.c_lflag |= ICANON;
    // TCSANOW keeps input that is already waiting; TCSAFLUSH would throw it away.
    tcsetattr(fd, TCSANOW, &quiet);
  }
  io::Stdout() << prompt << std::flush;
  std::string line;
  // Reading one byte at a time leaves whatever follows the newline unread.
  char c;
  ssize_t n;
  while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') line += c;
  // Saved at once, because restoring the terminal may overwrite errno.
  int err = errno;
  if (restore) tcsetattr(fd, TCSANOW, &old);
  if (n < 0) return fail(Error(std::strerror(err)));
  // End of input counts as a failure only when nothing was typed; text without a final newline is
  // accepted.
  if (n == 0 && line.empty()) return fail(Error("EOF"));
  return line;
}

}  // namespace

// On a terminal the user is sent to the token page and prompted. Otherwise standard input is read
// to its end, so a token can be piped in. Both ways trim surrounding white space and may return an
// empty string, which Login refuses.
Result<std::string> readToken(const std::string& dashboardURL) {
  if (term::isTerminal(0)) {
    std::string page = trimSlash(dashboardURL) + "/profile/tokens";
    log::Infof("Create an API token at %s", page);
    // A browser that does not open is no failure, as the address has been logged already.
    if (auto st = openBrowser(page); !st)
      log::Debugf("can't open browser to URL %s: %s", page, st.error().message());
    auto line = readHiddenLine(0, "Paste your Pelmo API token: ");
    // The Enter key was not echoed, so the line is ended here, before a possible error is
    // reported.
    io::Stdout() << "\n" << std::flush;
    if (!line) return fail(errorf("reading token: %w", line.error()));
    return strings::TrimSpace(*line);
  }
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(0, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  if (n < 0) return fail(errorf("reading token from stdin: %w", Error(std::strerror(errno))));
  return strings::TrimSpace(all);
}

// ------------------------------------------------ login and logout

Status updateConfigFile(const std::string& token, const std::string& apiURL, const std::string& dashboardURL) {
  auto path = initConfigFile();
  if (!path) return fail(errorf("init Korvatine configuration file: %w", path.error()));
  spec content;
  // Four cases follow: a readable file keeps its other entries, a file that does not exist starts
  // empty, one barred by permissions stops the login, and one that fails otherwise is backed up
  // before it is replaced.
  if (auto read = readConfigFile(); read) {
    content = *read;
  } else if (!fs::Exists(*path)) {
    // nothing stored yet
  } else if (read.error().is(fs::ErrPermission)) {
    return fail(read.error());
  } else {
    log::Errorf("Reset configuration pelmo configuration file content because: %s", read.error().message());
    // Keep what cannot be read, so a hand-edited file is not lost.
    auto old = fs::ReadFile(*path);
    // Without a backup nothing is overwritten: failing to read or save the old content ends the
    // update here.
    if (!old) return fail(old.error());
    if (auto st = fs::WriteFileNoFollow(*path + ".bak", *old, 0600); !st)
      return fail(errorf("saving %s.bak: %w", *path, st.error()));
    log::Warningf("the unreadable configuration was kept in %s.bak", *path);
  }
  std::string key = sanitizeTokenID(apiURL);
  // Logging in again to the same API replaces its entry, and the latest login becomes the default.
  content.Auths[key] = authData{token, apiURL, dashboardURL};
  content.Default = key;
  if (auto st = writeConfigFile(*path, content); !st)
    return fail(errorf("write Korvatine configuration file: %w", st.error()));
  log::Debugf("Korvatine configuration file %s updated", *path);
  return {};
}

// Settles the three inputs, probes the API, obtains a token if one is needed, validates it and
// writes the configuration last. A login that fails on the way therefore leaves the stored
// credentials as they were.
Status Login(const std::string& urlArg, const std::string& apiArg, const std::string& tokenArg) {
  std::string url = urlArg, apiURL = apiArg, token = tokenArg;
  struct Item {
    std::string* value;
    const char* what;
    const char* variable;
  };
  // Each item points at one of the local strings, so a value taken from the environment lands in
  // url, apiURL or token. A value passed as an argument wins over its variable.
  for (const auto& [value, what, variable] : {Item{&url, "URL", DefaultEnvVariableURL},
                                              Item{&apiURL, "API URL", DefaultEnvVariableAPIURL},
                                              Item{&token, "api access token", DefaultEnvVariableAccessToken}}) {
    std::string fromEnv = env(variable);
    if (!value->empty() && !fromEnv.empty())
      log::Debugf("%s provided via flag and environment variable %q, prioritizing flag", what, variable);
    else if (value->empty())
      *value = fromEnv;
  }
  if (url.empty()) return fail("service URL is required");
  url = withScheme(url);
  // trimSlash avoids a doubled slash: a URL ending in host/ gives host/api/v1beta1.
  apiURL = apiURL.empty() ? trimSlash(url) + "/api/v1beta1" : withScheme(apiURL);

  if (travelsInClear(apiURL))
    log::Warningf("%s is not encrypted: the API token travels in clear text, use https://", url::Redact(apiURL));

  // Done before the token is asked for, so a wrong address is reported without making the user
  // paste one.
  if (auto st = checkAPIBase(apiURL); !st) return fail(errorf("reaching %s: %w", url::Redact(apiURL), st.error()));

  if (token.empty()) {
    auto required = requiresToken(apiURL);
    if (!required) return fail(errorf("reaching %s: %w", url::Redact(apiURL), required.error()));
    if (*required) {
      auto read = readToken(url);
      if (!read) return fail(read.error());
      token = *read;
      if (token.empty()) return fail("no token provided");
    } else {
      log::Debugf("%s does not require authentication, storing the endpoint only", url::Redact(url));
    }
  }

  whoamiResponse identity;
  // Also called with an empty token: a service without authentication answers with
  // errNoAuthentication, and the login goes on.
  auto who = whoami(apiURL, token);
  if (!who) {
    if (!who.error().is(errNoAuthentication)) return fail(errorf("validating token: %w", who.error()));
    if (!token.empty()) log::Infof("%s does not require authentication, the token is not stored", url::Redact(url));
    // Cleared so that updateConfigFile stores the endpoint without a token the service does not
    // use.
    token.clear();
  } else {
    identity = *who;
  }

  if (auto st = updateConfigFile(token, apiURL, url); !st)
    return fail(errorf("update Korvatine config file: %w", st.error()));

  std::string name = !identity.Name.empty() ? identity.Name : identity.Subject;
  if (!name.empty())
    log::Infof("Successfully logged in to %s as %s.", url::Redact(url), name);
  else
    log::Infof("Successfully logged in to %s.", url::Redact(url));
  return {};
}

// Changes the local file only, as the closing message tells the user. A configuration that cannot
// be read is an error, while one without entries is left unwritten.
Status Logout(const std::string& target) {
  auto path = initConfigFile();
  if (!path) return fail(path.error());
  log::Debugf("Korvatine configuration located at %q", *path);
  auto content = readConfigFile();
  if (!content) return fail(content.error());
  if (content->Auths.empty()) return {};
  std::string targetKey = sanitizeTokenID(target);
  for (auto it = content->Auths.begin(); it != content->Auths.end();) {
    // Entries are keyed by API URL, so a dashboard URL is found through the stored URL instead:
    // with the key host/api/v1beta1, the target host alone gives a different key. The URL
    // comparisons are exact, scheme and slash included.
    if (it->second.URL == target || it->first == targetKey || it->second.API == target) {
      log::Debugf("logout from %q\n", it->first);
      // erase returns the next entry, which lets the loop go on and remove several matches, such
      // as two APIs stored with one dashboard URL.
      it = content->Auths.erase(it);
    } else {
      ++it;
    }
  }
  // Default has to name an existing key or be empty, because getConfigFromFile looks it up as it
  // stands.
  content->Default = content->Auths.empty() ? "" : content->Auths.begin()->first;
  if (auto st = writeConfigFile(*path, *content); !st) return fail(st.error());
  log::Infof("Logged out of %s locally. The token stays valid until you delete it from %s%s", url::Redact(target),
             url::Redact(trimSlash(withScheme(target))), "/profile/tokens");
  return {};
}

}  // namespace korvatine::core::pelmo
