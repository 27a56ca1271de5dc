#include "lib/testservers/github/github.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "lib/hash/hash.hpp"
#include "lib/timefmt/time.hpp"
#include "testpaths.hpp"

// POSIX leaves this declaration to the program; the array it points to ends with a null pointer.
extern char** environ;

namespace korvatine::testservers::github {

namespace {

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing and loops
// that test for >= 0 see the stream as finished.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The parent's ends of the pipes, with -1 for none. There is no destructor: whoever holds a Child
// must close the descriptors and wait for the pid.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Starts argv with pipes on its three standard streams.
Result<Child> spawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& dir, bool captureErr) {
  // Close-on-exec keeps the parent's ends out of this child and of others started at the same
  // time. A stray copy of a write end would keep its reader from ever seeing end of file. The dup2
  // copies on 0, 1 and 2 do not inherit the flag, so the child keeps those.
  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
    return fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  // Without capture, stderr goes to /dev/null, so a long-lived child cannot block on a full pipe
  // that nobody reads.
  if (captureErr) posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Both arrays only borrow the strings' memory and must end in a null pointer. argv and env
  // therefore have to stay unchanged until the spawn returns, and argv needs at least the program
  // name.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, which is why the message below
  // is built from rc.
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The child's ends are closed in the parent whether or not the spawn worked. While the parent
  // still held the write end of stdout, reading the other end would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // From here the caller owns the three descriptors and has to reap the process.
  return Child{pid, inPipe[1], outPipe[0], errPipe[0]};
}

}  // namespace

// Drops inherited git settings: a GIT_INDEX_FILE or GIT_DIR set by a surrounding git hook would
// point the child at another repository. The underscore is part of the prefix, so GITHUB_TOKEN
// stays.
std::vector<std::string> EnvironmentWithoutGit() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("GIT_")) continue;
    env.emplace_back(v);
  }
  return env;
}

namespace {

std::vector<std::string> baseEnv() { return EnvironmentWithoutGit(); }

// The token in an Authorization field: bearer, "token" or basic-auth password.
std::string tokenOf(const std::string& authorization) {
  // The scheme is matched in these spellings only; another one, such as "BEARER x", ends in the
  // empty token at the bottom.
  for (std::string_view scheme : {"Bearer ", "bearer ", "token ", "Token "}) {
    if (authorization.starts_with(scheme)) return authorization.substr(scheme.size());
  }
  if (authorization.starts_with("Basic ") || authorization.starts_with("basic ")) {
    // Git clients send a token as the password: "Basic dXNlcjpwdw==" decodes to "user:pw" and
    // gives "pw". The cut is at the first colon, so the password may itself contain colons.
    auto decoded = hash::Base64Decode(authorization.substr(6));
    if (!decoded) return "";
    size_t colon = decoded->find(':');
    return colon == std::string::npos ? "" : decoded->substr(colon + 1);
  }
  return "";
}

// The first of these that is set and not empty decides: the variable naming the directory itself,
// then XDG_CACHE_HOME, then HOME. HOME=/home/u gives
// /home/u/.cache/korvatine/graphql-validator/node_modules.
std::string nodeModulesDir() {
  if (const char* v = std::getenv("KORVATINE_GRAPHQL_NODE_MODULES"); v && *v) return v;
  std::string cache;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) cache = x;
  else if (const char* h = std::getenv("HOME"); h && *h) cache = std::string(h) + "/.cache";
  return cache + "/korvatine/graphql-validator/node_modules";
}

// The node process that validates and executes documents: one per test
// process, started on first use, spoken to one line at a time.
class Validator {
 public:
  // A function-local static is built once even when threads race here, and is destroyed at normal
  // process exit, which ends the node process.
  static Validator& get() {
    static Validator v;
    return v;
  }

  // Sends one line and waits for one line. The lock covers both halves, so with several server
  // threads an answer always goes to the caller that asked. dump() without indentation escapes
  // line breaks inside strings, so the added newline is the only one in the request.
  Result<Value> ask(const Value& request) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto st = start(); !st) return fail(st.error());
    std::string line = request.dump() + "\n";
    size_t off = 0;
    while (off < line.size()) {
      // A pipe may accept only part of the line, so the offset moves on until all of it is
      // written.
      ssize_t n = ::write(child_.in, line.data() + off, line.size() - off);
      if (n <= 0) return failStopped("writing to the GraphQL validator failed");
      off += static_cast<size_t>(n);
    }
    for (;;) {
      // A read may end in the middle of a line or run past it. Whatever follows the newline stays
      // buffered: "abc\nde" yields "abc" and keeps "de" for the next answer.
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // With exceptions off, malformed JSON comes back as a discarded value. The error carries
        // the raw line and the process is kept for later requests.
        Value v = Value::parse(answer, nullptr, false);
        if (v.is_discarded()) return fail("the GraphQL validator answered: " + answer);
        return v;
      }
      char buf[65536];
      ssize_t n = ::read(child_.out, buf, sizeof buf);
      if (n <= 0) return failStopped("the GraphQL validator stopped");
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // The process is signalled and then waited for, so that no zombie is left. After failStopped the
  // pid is -1 and only the closing calls run, which then do nothing.
  ~Validator() {
    closeFd(child_.in);
    closeFd(child_.out);
    closeFd(child_.err);
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      ::waitpid(child_.pid, nullptr, 0);
    }
  }

 private:
  // Starts node if it is not running yet; the caller must hold mu_. A failure is kept in
  // startError_ and returned by later calls without another try, so a missing installation costs
  // each test one quick error.
  Status start() {
    if (child_.pid > 0) return {};
    if (!startError_.empty()) return fail(startError_);
    std::string modules = nodeModulesDir();
    std::string schema = modules + "/@octokit/graphql-schema/schema.graphql";
    // Checked before the spawn because the child's stderr is discarded: a missing module would
    // otherwise show only as a validator that stopped.
    if (!std::filesystem::exists(schema) || !std::filesystem::exists(modules + "/graphql/package.json")) {
      startError_ = "the GraphQL schema is not installed in " + modules + ": run scripts/install-deps.sh";
      return fail(startError_);
    }
    std::string script = std::string(KORVATINE_SOURCE_DIR) + "/lib/testservers/github/graphql-validator.js";
    std::vector<std::string> env = baseEnv();
    env.push_back("NODE_PATH=" + modules);
    auto c = spawnChild({"node", script, schema}, env, "", false);
    if (!c) {
      startError_ = c.error().message();
      return fail(startError_);
    }
    // Closed before the copy into child_, so child_.err holds -1 and the destructor cannot close a
    // descriptor number that has been reused since.
    closeFd(c->err);
    child_ = *c;
    // Writes to a validator that died must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    return {};
  }

  // Gives up on the process for good: the pipes are closed, the child is reaped, and the reason
  // goes into startError_, so later calls to ask fail at once with the same text. The pipes are
  // closed before the wait, so a child still reading its input sees end of file.
  std::unexpected<Error> failStopped(const std::string& what) {
    closeFd(child_.in);
    closeFd(child_.out);
    if (child_.pid > 0) ::waitpid(child_.pid, nullptr, 0);
    child_ = Child{};
    startError_ = what;
    return fail(what);
  }

  // Guards the three fields below; ask holds it from the first write to the end of the answer.
  std::mutex mu_;
  Child child_;
  // Bytes read from the validator that have not yet been returned as an answer.
  std::string buffer_;
  std::string startError_;
};

// Malformed text gives a null value instead of an exception, so callers need only test
// is_object().
Value parseJSON(const std::string& s) {
  Value v = Value::parse(s, nullptr, false);
  return v.is_discarded() ? Value() : v;
}

// Checks an RS256 JWT with a PEM public key.
bool verifyRS256(const std::string& jwt, const std::string& publicKeyPEM) {
  // The signature covers the first two parts exactly as they were sent, still encoded. In
  // "aaa.bbb.ccc" the signed text is "aaa.bbb" and "ccc" is the signature.
  size_t last = jwt.rfind('.');
  if (last == std::string::npos) return false;
  auto sig = hash::Base64Decode(jwt.substr(last + 1), hash::Alphabet::URL);
  if (!sig) return false;
  std::string signedPart = jwt.substr(0, last);
  // The BIO reads straight from publicKeyPEM without copying, so the string must outlive it. A
  // text that is not a PEM public key leaves the key null, which counts as not verified.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(publicKeyPEM.data(), static_cast<int>(publicKeyPEM.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // For an RSA key the default padding is PKCS#1 v1.5, which together with SHA-256 is what RS256
  // means. EVP_DigestVerify gives 1 for a match, 0 for a mismatch and possibly a negative value on
  // error, so the result is compared with 1 and not used as a boolean.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                          reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  return timefmt::Time::FromSystem(t).UTC().Format(timefmt::RFC3339);
}

}  // namespace

// Runs a program to its end and collects both outputs. Only a failure to start is an error of the
// Result: a program that ran and failed is a success here, with the reason in exitCode and err, so
// callers must check exitCode themselves.
Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                 const std::string& input, const std::string& dir) {
  auto child = spawnChild(argv, env, dir, true);
  if (!child) return fail(child.error());
  ::signal(SIGPIPE, SIG_IGN);
  ProcessOutput out;
  size_t written = 0;
  // Without input, stdin is closed at once, so a program that reads it sees end of file instead of
  // waiting.
  if (input.empty()) closeFd(child->in);
  // The two outputs decide when to stop. The input is left out of the condition because a program
  // may finish without reading all of it.
  while (child->out >= 0 || child->err >= 0) {
    // Built again on each pass, so streams that have been closed drop out of the poll.
    std::vector<pollfd> fds;
    if (child->in >= 0) fds.push_back({child->in, POLLOUT, 0});
    if (child->out >= 0) fds.push_back({child->out, POLLIN, 0});
    if (child->err >= 0) fds.push_back({child->err, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      // A signal that arrives during the wait only restarts it.
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      // Hang-up and error conditions also make revents non-zero. They go through the same read or
      // write, whose result then closes the stream.
      if (!p.revents) continue;
      if (p.fd == child->in) {
        ssize_t n = ::write(child->in, input.data() + written, input.size() - written);
        // When the program stops reading, the write fails instead of raising SIGPIPE, which is
        // ignored above. The rest of the input is dropped and its output is still collected.
        if (n <= 0) closeFd(child->in);
        else if ((written += static_cast<size_t>(n)) == input.size()) closeFd(child->in);
        continue;
      }
      char buf[65536];
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      bool isOut = p.fd == child->out;
      if (n <= 0) {
        closeFd(isOut ? child->out : child->err);
        continue;
      }
      (isOut ? out.out : out.err).append(buf, static_cast<size_t>(n));
    }
  }
  // The input can still be open if the program closed both outputs early. Closing it first lets a
  // program that is still reading stdin finish before the wait.
  closeFd(child->in);
  int status = 0;
  ::waitpid(child->pid, &status, 0);
  // -1 stands for a process that did not exit by itself, for example one killed by a signal.
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Runs git http-backend as a CGI program: the request becomes environment variables and stdin, and
// the program's stdout is taken apart into status, headers and body.
void ServeGitBackend(const std::string& root, const httplib::Request& req, httplib::Response& res,
                     const std::string& remoteUser) {
  std::vector<std::string> env = baseEnv();
  // The raw target still has its query string: "/o/r.git/info/refs?service=git-upload-pack" gives
  // QUERY_STRING "service=git-upload-pack".
  size_t q = req.target.find('?');
  // The backend finds the repository by joining this root and PATH_INFO. The git variables are
  // added after baseEnv has removed the inherited ones, so these are the only ones it sees.
  env.push_back("GIT_PROJECT_ROOT=" + root);
  // Serves repositories that have no git-daemon-export-ok marker file.
  env.push_back("GIT_HTTP_EXPORT_ALL=1");
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  // Passes one setting through the environment, numbered from 0: http.receivepack=true allows
  // pushes without editing each repository's config file.
  env.push_back("GIT_CONFIG_COUNT=1");
  env.push_back("GIT_CONFIG_KEY_0=http.receivepack");
  env.push_back("GIT_CONFIG_VALUE_0=true");
  env.push_back("PATH_INFO=" + req.path);
  env.push_back("REQUEST_METHOD=" + req.method);
  env.push_back("QUERY_STRING=" + (q == std::string::npos ? std::string() : req.target.substr(q + 1)));
  env.push_back("CONTENT_TYPE=" + req.get_header_value("Content-Type"));
  env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
  // REMOTE_USER is never empty: a request let in without a login counts as "anonymous".
  env.push_back("REMOTE_USER=" + (remoteUser.empty() ? std::string("anonymous") : remoteUser));
  env.push_back("REMOTE_ADDR=127.0.0.1");
  if (req.has_header("Content-Encoding")) env.push_back("HTTP_CONTENT_ENCODING=" + req.get_header_value("Content-Encoding"));
  // Carries the protocol version the client asks for, such as "version=2"; without it the backend
  // would speak the older protocol.
  if (req.has_header("Git-Protocol")) env.push_back("GIT_PROTOCOL=" + req.get_header_value("Git-Protocol"));
  auto out = RunProcess({"git", "http-backend"}, env, req.body);
  if (!out) {
    res.status = 500;
    res.set_content(out.error().message(), "text/plain");
    return;
  }
  // A CGI answer: header lines, a blank line, the body.
  std::string& text = out->out;
  // The headers may end with CRLF or bare LF line breaks, and skip is the length of the separator
  // found: 4 or 2 bytes.
  size_t end = text.find("\r\n\r\n");
  size_t skip = 4;
  if (end == std::string::npos) {
    end = text.find("\n\n");
    skip = 2;
  }
  // Without a header block there is no answer to pass on, so stderr is sent with a 500. The exit
  // code is not consulted: an answer with headers is used whatever the code was.
  if (end == std::string::npos) {
    res.status = 500;
    res.set_content("git http-backend: " + out->err, "text/plain");
    return;
  }
  std::string head = text.substr(0, end);
  std::string content = text.substr(end + skip);
  // CGI programs leave out the Status field when the request succeeded, so 200 holds unless a line
  // below changes it.
  res.status = 200;
  std::string contentType = "application/octet-stream";
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    // The separator was cut off, so the last header line has no newline. Taking the end of head
    // instead puts pos past it and ends the loop.
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = nl + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Status is not a real HTTP header: "Status: 404 Not Found" is turned into the number 404, as
    // atoi stops at the space. Content-Type is put aside because set_content takes it as an
    // argument.
    if (name == "Status") res.status = std::atoi(value.c_str());
    else if (name == "Content-Type") contentType = value;
    else res.set_header(name, value);
  }
  res.set_content(content, contentType);
}

// Makes one RSA pair per process, since generating it is slow, and gives each caller the same one.
// The lock is held throughout, so callers that come during generation wait for its result. After a
// failure the returned pair is empty and nothing is stored, so the next call tries again.
KeyPair GenerateAppKey() {
  static std::mutex mu;
  static KeyPair pair;
  std::lock_guard<std::mutex> lock(mu);
  if (!pair.privatePEM.empty()) return pair;
  auto priv = RunProcess({"openssl", "genrsa", "2048"}, baseEnv());
  if (!priv || priv->exitCode != 0) {
    ADD_FAILURE() << "openssl genrsa failed";
    return pair;
  }
  // The private key goes in through stdin, so no key file has to be written.
  auto pub = RunProcess({"openssl", "rsa", "-pubout"}, baseEnv(), priv->out);
  if (!pub || pub->exitCode != 0) {
    ADD_FAILURE() << "openssl rsa -pubout failed";
    return pair;
  }
  pair = KeyPair{priv->out, pub->out};
  return pair;
}

// The server and everything it shares with the test. mu guards the fields below it and is not
// recursive, so methods that lock it must be called without it. Handlers are therefore copied out
// and called unlocked, which lets them use the public methods of FakeGitHub.
struct FakeGitHub::Impl {
  http::testing::TestServer server;
  std::mutex mu;
  std::map<std::string, std::string> tokens;  // token -> login
  // Concerns only requests without an Authorization field; one with an unknown token is refused
  // even when this is false.
  bool requireAuth = true;
  std::vector<App> apps;
  std::vector<TokenExchange> exchanges;
  // Keyed by field name, so a later registration replaces an earlier one.
  std::map<std::string, FieldHandler> queries, mutations;
  struct Rest {
    std::string method;
    std::regex pattern;
    RESTHandler handler;
  };
  // Tried in order of registration; the first one that matches answers.
  std::vector<Rest> rest;
  // Waiting refusals, each used up by one request.
  std::deque<Refusal> refusals;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<LoggedRequest> log;
  std::vector<std::string> problems;
  Value rateLimit;
  // Makes issued tokens distinct: "ghs_fake1", "ghs_fake2" and so on.
  int issued = 0;

  // Notes something the fake cannot accept and fails the running test too, so the client cannot
  // hide it by handling the error. The inner block releases mu before calling into gtest.
  void problem(const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mu);
      problems.push_back(text);
    }
    ADD_FAILURE() << "fake GitHub: " << text;
  }

  void addHeaders(httplib::Response& res, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::lock_guard<std::mutex> lock(mu);
    for (const auto& [k, v] : headers) res.set_header(k, v);
    for (const auto& [k, v] : extra) res.set_header(k, v);
  }

  void json(httplib::Response& res, int status, const Value& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
  }

  // Runs before refusals and token checks, so refused requests appear in the log as well. Returns
  // the entry's index, through which graphql adds the parsed document later.
  size_t logRequest(const httplib::Request& req) {
    LoggedRequest l;
    l.method = req.method;
    l.path = req.path;
    size_t q = req.target.find('?');
    if (q != std::string::npos) l.query = req.target.substr(q + 1);
    l.authorization = req.get_header_value("Authorization");
    l.body = req.body;
    std::lock_guard<std::mutex> lock(mu);
    log.push_back(std::move(l));
    return log.size() - 1;
  }

  // Takes the first refusal queued for the path, if any.
  std::optional<Refusal> refusalFor(const std::string& path) {
    // Takes the oldest refusal whose prefix fits, which need not be the first in the queue: with
    // "/api/v3" and "/api/graphql" waiting, a request to "/api/graphql" takes the second and
    // leaves the first. It is copied before the erase, which invalidates the iterator.
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = refusals.begin(); it != refusals.end(); ++it) {
      if (path.starts_with(it->pathPrefix)) {
        Refusal r = *it;
        refusals.erase(it);
        return r;
      }
    }
    return std::nullopt;
  }

  bool refuse(const httplib::Request& req, httplib::Response& res) {
    auto r = refusalFor(req.path);
    if (!r) return false;
    addHeaders(res, r->headers);
    // GraphQL reports errors in the body of a 200 answer, so a refusal with status 200 takes that
    // form, with data null and an optional type. Other statuses carry a plain message.
    if (r->status == 200) {
      Value e = Value::object({{"message", r->message}});
      if (!r->errorType.empty()) e["type"] = r->errorType;
      json(res, 200, Value::object({{"data", nullptr}, {"errors", Value::array({e})}}));
    } else {
      json(res, r->status, Value::object({{"message", r->message}}));
    }
    return true;
  }

  // The login of the request's token; nullopt when it must be refused.
  std::optional<std::string> login(const httplib::Request& req) {
    std::string token = tokenOf(req.get_header_value("Authorization"));
    std::lock_guard<std::mutex> lock(mu);
    auto it = tokens.find(token);
    if (it != tokens.end()) return it->second;
    // An anonymous request that is allowed gives an empty login, which differs from nullopt:
    // callers refuse only the latter.
    if (!requireAuth && req.get_header_value("Authorization").empty()) return std::string();
    return std::nullopt;
  }

  // Validates the document, asks the handler of each top-level field for its value, then has the
  // document executed on those values, so the answer has the shape the client selected and is
  // checked against the schema.
  void graphql(const httplib::Request& req, httplib::Response& res) {
    size_t entry = logRequest(req);
    if (refuse(req, res)) return;
    // Comes after refuse, which adds the standing headers itself; the other order would send them
    // twice on a refused request.
    addHeaders(res);
    auto who = login(req);
    if (!who) return json(res, 401, Value::object({{"message", "Bad credentials"}}));
    Value body = parseJSON(req.body);
    if (!body.is_object() || !body.contains("query") || !body["query"].is_string()) {
      problem("a GraphQL request without query: " + req.body);
      return json(res, 400, Value::object({{"message", "Problems parsing JSON"}}));
    }
    GraphQLRequest gq;
    gq.document = body["query"].get<std::string>();
    // Absent or null variables become an empty object, so handlers can look names up without
    // checking for that.
    gq.variables = body.contains("variables") && body["variables"].is_object() ? body["variables"] : Value::object();
    gq.login = *who;
    {
      std::lock_guard<std::mutex> lock(mu);
      log[entry].graphqlQuery = gq.document;
      log[entry].graphqlVariables = gq.variables;
    }
    // Validation comes before the handlers, so an invalid document changes nothing in the fake.
    auto checked = Validator::get().ask(
        Value::object({{"op", "validate"}, {"query", gq.document}, {"variables", gq.variables}}));
    if (!checked) {
      problem(checked.error().message());
      return json(res, 500, Value::object({{"message", checked.error().message()}}));
    }
    if (!(*checked)["errors"].empty()) {
      Value errs = Value::array();
      std::string text;
      for (const auto& e : (*checked)["errors"]) {
        errs.push_back(Value::object({{"message", e}}));
        text += "\n  " + e.get<std::string>();
      }
      problem("invalid GraphQL document " + gq.document + " with variables " + gq.variables.dump() + ":" + text);
      return json(res, 200, Value::object({{"errors", errs}}));
    }
    gq.operation = (*checked)["operation"].get<std::string>();
    Value root = Value::object();
    Value errors = Value::array();
    std::vector<std::string> failed;
    for (const auto& f : (*checked)["fields"]) {
      // The alias is the key in the answer and the name picks the handler. A document can thus ask
      // for the same field twice, as in "a: repository(...) b: repository(...)", and get two
      // separate values.
      GraphQLField field{f["name"].get<std::string>(), f["alias"].get<std::string>(), f["args"]};
      // Copied out under the lock and called without it: the built-in rateLimit handler locks mu
      // itself and would otherwise deadlock.
      FieldHandler handler;
      {
        std::lock_guard<std::mutex> lock(mu);
        auto& table = gq.operation == "mutation" ? mutations : queries;
        auto it = table.find(field.name);
        if (it != table.end()) handler = it->second;
      }
      if (!handler) {
        problem("no handler for the GraphQL " + gq.operation + " field " + field.name);
        root[field.alias] = nullptr;
        failed.push_back(field.alias);
        errors.push_back(Value::object({{"message", "the fake has no handler for " + field.name}}));
        continue;
      }
      auto value = handler(field, gq);
      if (!value) {
        // A failed field becomes null and its alias is remembered, because executing the document
        // on that null may bring up further errors with the same cause.
        root[field.alias] = nullptr;
        failed.push_back(field.alias);
        Value e = Value::object({{"message", value.error().message()}, {"path", Value::array({field.alias})}});
        // An error that carries this payload, such as those from notFound, also gets a
        // machine-readable type.
        if (const auto* t = value.error().as<GraphQLErrorType>()) e["type"] = t->type;
        errors.push_back(e);
        continue;
      }
      root[field.alias] = *value;
    }
    // The handlers' values form the root object. Execution takes from it only what the document
    // selects, so handlers may return more fields than were asked for.
    auto executed = Validator::get().ask(Value::object(
        {{"op", "execute"}, {"query", gq.document}, {"variables", gq.variables}, {"root", root}}));
    if (!executed) {
      problem(executed.error().message());
      return json(res, 500, Value::object({{"message", executed.error().message()}}));
    }
    for (const auto& e : (*executed)["errors"]) {
      // With failed = ["repo"], an error at path ["repo", "name"] only follows from the null put
      // there and is dropped. One at ["viewer", "login"] means a handler returned something the
      // schema does not allow, so it fails the test.
      bool underFailed = false;
      if (e.contains("path") && e["path"].is_array() && !e["path"].empty() && e["path"][0].is_string()) {
        for (const auto& a : failed) underFailed |= e["path"][0].get<std::string>() == a;
      }
      if (underFailed) continue;
      problem("the answer to " + gq.document + " does not fit the schema: " + e.value("message", std::string()));
      errors.push_back(e);
    }
    // GraphQL leaves "errors" out when there are none, and clients may test for the mere presence
    // of the key.
    Value answer = Value::object({{"data", (*executed)["data"]}});
    if (!errors.empty()) answer["errors"] = errors;
    json(res, 200, answer);
  }

  // Trades an app's JWT for an installation token. The attempt is recorded whether it succeeds or
  // not, so a test can look at the claims of a refused one.
  void tokenExchange(const httplib::Request& req, httplib::Response& res, std::int64_t id) {
    TokenExchange ex;
    ex.installationID = id;
    std::string auth = req.get_header_value("Authorization");
    if (auth.starts_with("Bearer ")) ex.jwt = auth.substr(7);
    // a is the first dot and b the last, and they differ only if there are at least two. For
    // "h.c.s" they are 1 and 3, so the header is "h" and the claims are "c". Parts that do not
    // decode stay unset and fail the checks below.
    size_t a = ex.jwt.find('.'), b = ex.jwt.rfind('.');
    if (a != std::string::npos && b != a) {
      auto h = hash::Base64Decode(ex.jwt.substr(0, a), hash::Alphabet::URL);
      auto c = hash::Base64Decode(ex.jwt.substr(a + 1, b - a - 1), hash::Alphabet::URL);
      if (h) ex.header = parseJSON(*h);
      if (c) ex.claims = parseJSON(*c);
    }
    // Copied so that the RSA checks run without holding mu.
    std::vector<App> known;
    {
      std::lock_guard<std::mutex> lock(mu);
      known = apps;
    }
    for (const auto& app : known) {
      if (app.installationID != id) continue;
      if (!ex.claims.is_object() || ex.claims.value("iss", std::string()) != app.clientID) continue;
      // verifyRS256 looks only at the signature, so the algorithm named in the header has to be
      // compared here.
      if (!ex.header.is_object() || ex.header.value("alg", std::string()) != "RS256") continue;
      if (verifyRS256(ex.jwt, app.publicKeyPEM)) ex.verified = true;
    }
    auto now = std::chrono::system_clock::now();
    std::int64_t nowSecs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // With the clock at 1000, exp must be at least 1001, while iat may be 1000 but not later. Both
    // must be integers.
    bool live = ex.claims.is_object() && ex.claims.contains("exp") && ex.claims["exp"].is_number_integer() &&
                ex.claims["exp"].get<std::int64_t>() > nowSecs && ex.claims.contains("iat") &&
                ex.claims["iat"].is_number_integer() && ex.claims["iat"].get<std::int64_t>() <= nowSecs;
    if (!ex.verified || !live) {
      {
        std::lock_guard<std::mutex> lock(mu);
        exchanges.push_back(ex);
      }
      return json(res, 401, Value::object({{"message", "A JSON web token could not be decoded"}}));
    }
    {
      // The token is registered before the answer leaves, so the client can use it at once.
      // expires_at is only announced: the token map keeps no expiry.
      std::lock_guard<std::mutex> lock(mu);
      ex.token = "ghs_fake" + std::to_string(++issued);
      tokens[ex.token] = "app-installation-" + std::to_string(id);
      exchanges.push_back(ex);
    }
    json(res, 201, Value::object({{"token", ex.token}, {"expires_at", rfc3339(now + std::chrono::hours(1))}}));
  }

  void restCall(const httplib::Request& req, httplib::Response& res) {
    logRequest(req);
    if (refuse(req, res)) return;
    addHeaders(res);
    // Handlers see paths without the prefix: "/api/v3/repos/o/r" is matched as "/repos/o/r". The
    // routes in the constructor guarantee that the prefix is there.
    std::string sub = req.path.substr(std::string("/api/v3").size());
    static const std::regex exchange(R"(/app/installations/(\d+)/access_tokens)");
    std::smatch m;
    // Comes before the login check because this request carries a JWT, which is not in the token
    // map.
    if (req.method == "POST" && std::regex_match(sub, m, exchange)) return tokenExchange(req, res, std::stoll(m[1]));
    auto who = login(req);
    if (!who) return json(res, 401, Value::object({{"message", "Bad credentials"}}));
    std::vector<Rest> handlers;
    {
      std::lock_guard<std::mutex> lock(mu);
      handlers = rest;
    }
    for (const auto& h : handlers) {
      // The pattern has to match the whole path, not just a part of it, and the method has to be
      // equal.
      if (h.method != req.method || !std::regex_match(sub, m, h.pattern)) continue;
      RESTRequest r{req.method, sub, {}, req.body, *who, {}};
      for (const auto& [k, v] : req.params) r.params[k] = v;
      // Entry 0 is the whole match, so the groups start at 1: "/repos/([^/]+)/issues/(\d+)" on
      // "/repos/a/issues/7" gives {"a", "7"}. The match points into sub, which must outlive this
      // loop.
      for (size_t i = 1; i < m.size(); ++i) r.matches.push_back(m[i]);
      RESTResponse out = h.handler(r);
      for (const auto& [k, v] : out.headers) res.set_header(k, v);
      return json(res, out.status, out.body);
    }
    json(res, 404, Value::object({{"message", "Not Found"}}));
  }

  void gitCall(const std::string& root, const httplib::Request& req, httplib::Response& res) {
    logRequest(req);
    if (refuse(req, res)) return;
    auto who = login(req);
    if (!who) {
      res.status = 401;
      // Git first asks without credentials and sends them only after a 401 with this challenge.
      res.set_header("WWW-Authenticate", "Basic realm=\"GitHub\"");
      res.set_content("Unauthorized\n", "text/plain");
      return;
    }
    ServeGitBackend(root, req, res, *who);
  }
};

FakeGitHub::FakeGitHub() : impl_(std::make_unique<Impl>()) {
  // mkdtemp replaces the X characters in place, so afterwards tmpl holds the real path. On failure
  // root_ is empty, which the destructor tests before it removes anything.
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvatine-fake-github-XXXXXX").string();
  root_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  auto reset = std::chrono::system_clock::now() + std::chrono::hours(1);
  impl_->rateLimit = Value::object({{"cost", 1},
                                    {"remaining", 4999},
                                    {"limit", 5000},
                                    {"used", 1},
                                    {"nodeCount", 1},
                                    {"resetAt", rfc3339(reset)}});
  // Reads the value when the request arrives, so SetRateLimit takes effect on later requests.
  HandleQuery("rateLimit", [this](const GraphQLField&, const GraphQLRequest&) -> Result<Value> {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->rateLimit;
  });
  auto& s = impl_->server.server();
  // The routes keep a plain pointer. It stays valid because Impl is on the heap and the destructor
  // stops the server before Impl goes away.
  Impl* impl = impl_.get();
  s.Post("/api/graphql", [impl](const httplib::Request& req, httplib::Response& res) { impl->graphql(req, res); });
  auto rest = [impl](const httplib::Request& req, httplib::Response& res) { impl->restCall(req, res); };
  s.Get(R"(/api/v3/.*)", rest);
  s.Post(R"(/api/v3/.*)", rest);
  s.Patch(R"(/api/v3/.*)", rest);
  s.Put(R"(/api/v3/.*)", rest);
  s.Delete(R"(/api/v3/.*)", rest);
  std::string root = root_;
  auto git = [impl, root](const httplib::Request& req, httplib::Response& res) { impl->gitCall(root, req, res); };
  // Needs an owner, a repository ending in .git and something after it: "/o/r.git/info/refs"
  // matches, "/o/r" does not.
  s.Get(R"(/[^/]+/[^/]+\.git/.*)", git);
  s.Post(R"(/[^/]+/[^/]+\.git/.*)", git);
  impl_->server.Start();
}

// The server is stopped before the directory goes, as requests may still be using the
// repositories. The error code form keeps a failed removal from throwing out of the destructor.
FakeGitHub::~FakeGitHub() {
  impl_->server.Stop();
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

std::string FakeGitHub::URL() const { return impl_->server.URL(""); }

void FakeGitHub::AddToken(const std::string& token, const std::string& login) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->tokens[token] = login;
}

void FakeGitHub::RequireAuth(bool required) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requireAuth = required;
}

void FakeGitHub::AddApp(App app) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->apps.push_back(std::move(app));
}

std::vector<TokenExchange> FakeGitHub::TokenExchanges() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->exchanges;
}

void FakeGitHub::HandleQuery(const std::string& field, FieldHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queries[field] = std::move(handler);
}

void FakeGitHub::HandleMutation(const std::string& field, FieldHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->mutations[field] = std::move(handler);
}

// Returns a copy, so a test can wrap the present handler in a new one. For an unregistered field
// the copy is empty and must not be called.
FieldHandler FakeGitHub::QueryHandler(const std::string& field) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->queries.find(field);
  return it == impl_->queries.end() ? FieldHandler() : it->second;
}

// Handlers are appended, so unlike with HandleQuery a second registration for the same path does
// not replace the first, which goes on answering. A malformed pattern throws std::regex_error.
void FakeGitHub::HandleREST(const std::string& method, const std::string& pathPattern, RESTHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->rest.push_back(Impl::Rest{method, std::regex(pathPattern), std::move(handler)});
}

// The other fields, such as limit and used, keep the values from the constructor.
void FakeGitHub::SetRateLimit(std::int64_t cost, std::int64_t remaining, const std::string& resetAt) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->rateLimit["cost"] = cost;
  impl_->rateLimit["remaining"] = remaining;
  impl_->rateLimit["resetAt"] = resetAt;
}

void FakeGitHub::Refuse(Refusal refusal) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->refusals.push_back(std::move(refusal));
}

void FakeGitHub::SetHeader(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Names are compared exactly, so spellings that differ in case count as two headers.
  for (auto& [k, v] : impl_->headers) {
    if (k == name) {
      v = value;
      return;
    }
  }
  impl_->headers.emplace_back(name, value);
}

std::vector<LoggedRequest> FakeGitHub::Requests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

std::vector<LoggedRequest> FakeGitHub::Requests(const std::string& pathPrefix) {
  std::vector<LoggedRequest> out;
  // Works on the copy that Requests() returns, so the lock is already released and entries can be
  // moved out without touching the log.
  for (auto& r : Requests())
    if (r.path.starts_with(pathPrefix)) out.push_back(std::move(r));
  return out;
}

void FakeGitHub::ClearRequests() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->log.clear();
}

std::vector<std::string> FakeGitHub::Problems() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->problems;
}

namespace {

// Runs git on a bare repository with a fixed identity, which commits need and which baseEnv has
// removed along with the other GIT_ variables. Like RunProcess, it reports a failing git only
// through exitCode.
Result<ProcessOutput> runGit(const std::string& gitDir, const std::vector<std::string>& args, const std::string& input,
                             const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> argv{"git", "--git-dir=" + gitDir};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = baseEnv();
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  env.push_back("GIT_AUTHOR_NAME=Fake GitHub");
  env.push_back("GIT_AUTHOR_EMAIL=noreply@github.invalid");
  env.push_back("GIT_COMMITTER_NAME=Fake GitHub");
  env.push_back("GIT_COMMITTER_EMAIL=noreply@github.invalid");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return RunProcess(argv, env, input);
}

// Gives each call to Commit its own index file name, also when commits run at the same time.
std::atomic<int> indexCounter{0};

}  // namespace

Result<ProcessOutput> FakeGitHub::Git(const std::string& owner, const std::string& repo,
                                      const std::vector<std::string>& args, const std::string& input) {
  return runGit(root_ + "/" + owner + "/" + repo + ".git", args, input);
}

namespace {
// Turns a failing exit code into an error made of what and git's stderr, and cuts trailing line
// breaks so that an object id can be used directly as an argument.
Result<std::string> gitLine(Result<ProcessOutput> out, const std::string& what) {
  if (!out) return fail(out.error());
  if (out->exitCode != 0) return fail(what + ": " + out->err);
  std::string s = out->out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
}  // namespace

std::string FakeGitHub::CreateRepository(const std::string& owner, const std::string& repo,
                                         const std::map<std::string, std::string>& files, const std::string& branch) {
  std::string path = root_ + "/" + owner + "/" + repo + ".git";
  std::filesystem::create_directories(path);
  // --initial-branch makes HEAD name this branch, even before it has a commit; the "repository"
  // query reads its default branch from there.
  auto init = RunProcess({"git", "init", "--quiet", "--bare", "--initial-branch=" + branch, path}, baseEnv());
  if (!init || init->exitCode != 0) {
    ADD_FAILURE() << "fake GitHub: git init failed";
    return path;
  }
  // The branch does not exist yet, so Commit makes a commit without a parent. Failures are
  // reported to gtest and the path is returned all the same.
  auto commit = Commit(owner, repo, branch, files, {}, "Initial commit", "");
  if (!commit) ADD_FAILURE() << "fake GitHub: " << commit.error().message();
  return path;
}

// Builds a commit with git's low-level commands, since a bare repository has no work tree: fill an
// index, write it as a tree, make a commit from it, move the branch. The branch moves last, so a
// failure on the way leaves it where it was.
Result<std::string> FakeGitHub::Commit(const std::string& owner, const std::string& repo, const std::string& branch,
                                       const std::map<std::string, std::string>& files,
                                       const std::vector<std::string>& deletions, const std::string& message,
                                       const std::string& expectedHead) {
  std::string ref = "refs/heads/" + branch;
  auto head = ResolveRef(owner, repo, ref);
  std::string parent = head ? *head : "";
  // An empty expectedHead skips the check. createCommitOnBranch searches this message for "not at
  // the expected", so the two wordings have to change together.
  if (!expectedHead.empty() && parent != expectedHead)
    return fail("branch " + branch + " is at " + parent + ", not at the expected " + expectedHead);
  // A private index file builds the new tree from the parent's.
  std::string gitDir = root_ + "/" + owner + "/" + repo + ".git";
  std::string index = gitDir + "/fake-index-" + std::to_string(++indexCounter);
  std::vector<std::string> withIndex{"GIT_INDEX_FILE=" + index};
  // Removes the temporary index on each way out, the early error returns included.
  struct Cleanup {
    std::string index;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove(index, ec);
    }
  } cleanup{index};
  auto git = [&](const std::vector<std::string>& args, const std::string& input = "") {
    return runGit(gitDir, args, input, withIndex);
  };
  // Starting from the parent's tree keeps the files that are not mentioned. Without a parent the
  // index starts empty.
  if (!parent.empty()) {
    if (auto r = gitLine(git({"read-tree", parent}), "git read-tree"); !r) return r;
  }
  for (const auto& [file, content] : files) {
    auto blob = gitLine(git({"hash-object", "-w", "--stdin"}, content), "git hash-object");
    if (!blob) return blob;
    // Puts the entry straight into the index as mode 100644, a regular file, so a file that was
    // executable before loses that bit when it is rewritten.
    if (auto r = gitLine(git({"update-index", "--add", "--cacheinfo", "100644," + *blob + "," + file}),
                         "git update-index");
        !r)
      return r;
  }
  // Mode 0 removes an entry; this works without a work tree.
  std::string removals;
  for (const auto& file : deletions) removals += "0 0000000000000000000000000000000000000000\t" + file + "\n";
  // Runs after the additions, so a path in both lists ends up deleted.
  if (!removals.empty()) {
    if (auto r = gitLine(git({"update-index", "--index-info"}, removals), "git update-index"); !r) return r;
  }
  auto tree = gitLine(git({"write-tree"}), "git write-tree");
  if (!tree) return tree;
  std::vector<std::string> args{"commit-tree", *tree, "-m", message};
  // Position 2 is right after the tree id, giving "commit-tree <tree> -p <parent> -m <message>".
  if (!parent.empty()) args.insert(args.begin() + 2, {"-p", parent});
  auto commit = gitLine(git(args), "git commit-tree");
  if (!commit) return commit;
  // Passing the parent as the expected old value makes git refuse if the branch has moved since it
  // was read above, so a simultaneous commit is not lost.
  if (auto st = UpdateRef(owner, repo, ref, *commit, parent); !st) return fail(st.error());
  return commit;
}

// Moves, creates or deletes a ref; an empty newOid deletes it. Git compares the old value and
// writes under the ref's own lock, so no other update can slip in between.
Status FakeGitHub::UpdateRef(const std::string& owner, const std::string& repo, const std::string& ref,
                             const std::string& newOid, const std::string& expectedOld) {
  // An empty old value for update-ref means "must not exist yet".
  std::vector<std::string> args = newOid.empty() ? std::vector<std::string>{"update-ref", "-d", ref, expectedOld}
                                                 : std::vector<std::string>{"update-ref", ref, newOid, expectedOld};
  auto r = gitLine(Git(owner, repo, args), "git update-ref");
  if (!r) return fail(r.error());
  return {};
}

// The ^{commit} suffix follows an annotated tag to its commit and rejects trees and blobs. A
// missing revision is an error, which the callers here use as their test for existence.
Result<std::string> FakeGitHub::ResolveRef(const std::string& owner, const std::string& repo, const std::string& rev) {
  return gitLine(Git(owner, repo, {"rev-parse", "--verify", "--quiet", rev + "^{commit}"}), "unknown revision " + rev);
}

namespace {

// graphql turns the payload into the "type" of the error, so clients can tell a missing object
// from other failures.
Error notFound(const std::string& what) {
  return Error::withPayload("Could not resolve to a " + what, GraphQLErrorType{"NOT_FOUND"});
}

// "R:o/r" or "REF:o/r:refs/heads/x" split into owner, repository and ref.
bool splitID(const std::string& id, std::string& owner, std::string& repo, std::string& ref) {
  // "REF:o/r:refs/heads/x" becomes "o", "r" and "refs/heads/x". For "R:o/r" the ref comes out
  // empty, so callers that need one must test for it. On false the three outputs are left
  // unchanged.
  std::string rest;
  if (id.starts_with("REF:")) rest = id.substr(4);
  else if (id.starts_with("R:")) rest = id.substr(2);
  else return false;
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return false;
  owner = rest.substr(0, slash);
  rest = rest.substr(slash + 1);
  size_t colon = rest.find(':');
  repo = colon == std::string::npos ? rest : rest.substr(0, colon);
  ref = colon == std::string::npos ? "" : rest.substr(colon + 1);
  return true;
}

// "main" becomes "refs/heads/main", while "refs/tags/v1" stays as it is.
std::string fullRef(const std::string& name) { return name.starts_with("refs/") ? name : "refs/heads/" + name; }

}  // namespace

// Registers handlers that answer from the bare repositories, so GraphQL and git clients see the
// same branches. The ids they give out contain owner, repository and ref, and splitID reads them
// back, so no table of ids is kept.
void FakeGitHub::ServeRepositories() {
  auto exists = [this](const std::string& owner, const std::string& repo) {
    return std::filesystem::exists(root_ + "/" + owner + "/" + repo + ".git");
  };
  // A ref that does not resolve gives null, which is how GraphQL shows a missing ref. The 11 is
  // the length of "refs/heads/".
  auto refValue = [this](const std::string& owner, const std::string& repo, const std::string& ref) -> Value {
    auto oid = ResolveRef(owner, repo, ref);
    if (!oid) return nullptr;
    std::string shortName = ref.starts_with("refs/heads/") ? ref.substr(11) : ref;
    return Value::object({{"id", "REF:" + owner + "/" + repo + ":" + ref},
                          {"name", shortName},
                          {"prefix", "refs/heads/"},
                          {"target", Value::object({{"__typename", "Commit"}, {"oid", *oid}})}});
  };
  // Captures exists and refValue by copy, since both are locals that end when ServeRepositories
  // returns.
  HandleQuery("repository", [=, this](const GraphQLField& f, const GraphQLRequest& r) -> Result<Value> {
    std::string owner = f.args["owner"].get<std::string>(), repo = f.args["name"].get<std::string>();
    if (!exists(owner, repo)) return fail(notFound("Repository with the name '" + owner + "/" + repo + "'."));
    Value v = Value::object({{"id", "R:" + owner + "/" + repo},
                             {"name", repo},
                             {"nameWithOwner", owner + "/" + repo},
                             {"owner", Value::object({{"__typename", "User"}, {"login", owner}})},
                             {"parent", nullptr}});
    // Prints a line such as "refs/heads/main", cut here at its newline. In a repository without
    // commits that branch does not resolve and defaultBranchRef becomes null.
    auto head = Git(owner, repo, {"symbolic-ref", "HEAD"});
    std::string defaultRef = head && head->exitCode == 0 ? head->out.substr(0, head->out.find('\n')) : "refs/heads/main";
    v["defaultBranchRef"] = refValue(owner, repo, defaultRef);
    // Nested arguments are not passed to handlers: they come from the variables.
    if (r.variables.is_object() && r.variables.contains("qualifiedName")) {
      Value ref = refValue(owner, repo, fullRef(r.variables["qualifiedName"].get<std::string>()));
      if (ref.is_object() && r.variables.contains("headRef")) {
        std::string base = ref["target"]["oid"].get<std::string>();
        auto other = ResolveRef(owner, repo, fullRef(r.variables["headRef"].get<std::string>()));
        // Describes headRef as seen from the base ref. If the base is commit A and the head is its
        // child B, A is an ancestor of B and the status is AHEAD; the reverse is BEHIND, and
        // neither is DIVERGED. A head that does not resolve also counts as DIVERGED.
        std::string status = !other ? "DIVERGED" : *other == base ? "IDENTICAL" : "DIVERGED";
        if (other && *other != base) {
          auto isAncestor = Git(owner, repo, {"merge-base", "--is-ancestor", base, *other});
          if (isAncestor && isAncestor->exitCode == 0) status = "AHEAD";
          else if (auto behind = Git(owner, repo, {"merge-base", "--is-ancestor", *other, base});
                   behind && behind->exitCode == 0)
            status = "BEHIND";
        }
        ref["compare"] = Value::object({{"status", status}});
      }
      v["ref"] = ref;
    }
    return v;
  });
  HandleMutation("createRef", [this](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    const Value& in = f.args["input"];
    std::string owner, repo, unused;
    if (!splitID(in["repositoryId"].get<std::string>(), owner, repo, unused)) return fail(notFound("node"));
    std::string name = in["name"].get<std::string>();
    // The empty old value makes git refuse a ref that already exists. The name is passed on as
    // given, so it must be a full one such as "refs/heads/x".
    if (auto st = UpdateRef(owner, repo, name, in["oid"].get<std::string>(), ""); !st)
      return fail(Error("A reference named " + name + " already exists"));
    return Value::object({{"ref", Value::object({{"id", "REF:" + owner + "/" + repo + ":" + name},
                                                 {"name", name.starts_with("refs/heads/") ? name.substr(11) : name},
                                                 {"prefix", "refs/heads/"}})}});
  });
  HandleMutation("updateRef", [this](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    const Value& in = f.args["input"];
    std::string owner, repo, ref;
    if (!splitID(in["refId"].get<std::string>(), owner, repo, ref) || ref.empty()) return fail(notFound("node"));
    auto old = ResolveRef(owner, repo, ref);
    if (!old) return fail(notFound("ref"));
    std::string oid = in["oid"].get<std::string>();
    bool force = in.contains("force") && in["force"].is_boolean() && in["force"].get<bool>();
    if (!force) {
      // The move is a fast forward when the old commit is an ancestor of the new one. An oid the
      // repository does not have fails here too.
      auto ff = Git(owner, repo, {"merge-base", "--is-ancestor", *old, oid});
      if (!ff || ff->exitCode != 0) return fail(Error("Update is not a fast forward"));
    }
    // Even a forced update names the old value, so it fails if the ref has moved since it was
    // read.
    if (auto st = UpdateRef(owner, repo, ref, oid, *old); !st) return fail(st.error());
    return Value::object({{"ref", Value::object({{"name", ref.substr(11)}, {"prefix", "refs/heads/"}})}});
  });
  HandleMutation("deleteRef", [this](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    std::string owner, repo, ref;
    if (!splitID(f.args["input"]["refId"].get<std::string>(), owner, repo, ref) || ref.empty())
      return fail(notFound("node"));
    auto old = ResolveRef(owner, repo, ref);
    if (!old) return fail(notFound("ref"));
    // The empty new value asks for deletion, and only while the ref is still at the commit just
    // read.
    if (auto st = UpdateRef(owner, repo, ref, "", *old); !st) return fail(st.error());
    return Value::object({{"clientMutationId", nullptr}});
  });
  HandleMutation("createCommitOnBranch", [this](const GraphQLField& f, const GraphQLRequest&) -> Result<Value> {
    const Value& in = f.args["input"];
    std::string nameWithOwner = in["branch"]["repositoryNameWithOwner"].get<std::string>();
    size_t slash = nameWithOwner.find('/');
    if (slash == std::string::npos) return fail(notFound("Repository"));
    std::string owner = nameWithOwner.substr(0, slash), repo = nameWithOwner.substr(slash + 1);
    std::string branch = in["branch"]["branchName"].get<std::string>();
    if (branch.starts_with("refs/heads/")) branch = branch.substr(11);
    std::string expected = in["expectedHeadOid"].get<std::string>();
    auto head = ResolveRef(owner, repo, "refs/heads/" + branch);
    // The branch must already exist here, whereas Commit by itself would create it.
    if (!head) return fail(notFound("branch " + branch));
    auto mismatch = [&] { return fail(Error("Expected branch to point to \"" + expected + "\" but it did not")); };
    // Also turns away an empty expectedHeadOid, which Commit would take as no check at all.
    if (*head != expected) return mismatch();
    std::map<std::string, std::string> files;
    std::vector<std::string> deletions;
    const Value& changes = in["fileChanges"];
    if (changes.is_object() && changes.contains("additions") && changes["additions"].is_array()) {
      for (const auto& a : changes["additions"]) {
        // The API carries contents as base64; Commit needs the raw bytes, which it pipes to git.
        // If a path is listed twice, the last contents win.
        auto bytes = hash::Base64Decode(a["contents"].get<std::string>());
        if (!bytes) return fail(Error("contents of " + a["path"].get<std::string>() + " is not base64"));
        files[a["path"].get<std::string>()] = *bytes;
      }
    }
    if (changes.is_object() && changes.contains("deletions") && changes["deletions"].is_array()) {
      for (const auto& d : changes["deletions"]) deletions.push_back(d["path"].get<std::string>());
    }
    // The blank line between headline and body is git's own convention for separating subject and
    // text.
    std::string message = in["message"]["headline"].get<std::string>();
    if (in["message"].contains("body") && in["message"]["body"].is_string())
      message += "\n\n" + in["message"]["body"].get<std::string>();
    auto commit = Commit(owner, repo, branch, files, deletions, message, expected);
    if (!commit) {
      // The branch may move between the check above and the one in Commit. Recognising that error
      // by its text gives the client the same answer in both cases.
      if (commit.error().message().find("not at the expected") != std::string::npos) return mismatch();
      return fail(commit.error());
    }
    return Value::object({{"commit", Value::object({{"oid", *commit},
                                                    {"url", URL() + "/" + owner + "/" + repo + "/commit/" + *commit}})}});
  });
}

}  // namespace korvatine::testservers::github
