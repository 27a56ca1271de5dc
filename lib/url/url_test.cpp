#include "lib/url/url.hpp"

#include <gtest/gtest.h>

namespace korvatine::url {
namespace {

TEST(URLParse, Components) {
  auto u = Parse("HTTPS://user:p%40ss@Example.com:8443/a%20b/c?q=1&r=2#frag%20x");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->scheme, "https");
  ASSERT_TRUE(u->user);
  EXPECT_EQ(u->user->username, "user");
  EXPECT_EQ(u->user->password, "p@ss");
  EXPECT_TRUE(u->user->passwordSet);
  EXPECT_EQ(u->host, "Example.com:8443");
  EXPECT_EQ(u->Hostname(), "Example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->path, "/a b/c");
  EXPECT_EQ(u->rawQuery, "q=1&r=2");
  EXPECT_EQ(u->fragment, "frag x");
  EXPECT_EQ(u->String(), "https://user:p%40ss@Example.com:8443/a%20b/c?q=1&r=2#frag%20x");
  EXPECT_EQ(u->RequestURI(), "/a%20b/c?q=1&r=2");
}

TEST(URLParse, RoundTrips) {
  // Texts that come back byte for byte from parse and print.
  for (const char* s : {"http://example.com", "http://example.com/", "https://[::1]:8080/x", "file:///etc/hosts",
                        "mailto:someone@example.com", "/relative/path?x", "a/b", "http://h/p?", "http://h/%2Fx",
                        "git+ssh://git@github.com/o/r.git", "http://h/a;b,c", "//host/path", "*"}) {
    auto u = Parse(s);
    ASSERT_TRUE(u) << s << ": " << u.error().message();
    EXPECT_EQ(u->String(), s);
  }
}

TEST(URLParse, Errors) {
  struct Case {
    const char* in;
    const char* message;
  } cases[] = {
      {"https://host name/x", "parse \"https://host name/x\": invalid character \" \" in host name"},
      {"http://h:abc/", "parse \"http://h:abc/\": invalid port \":abc\" after host"},
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"a:b/c:d", nullptr},  // opaque, parses
      {"1http://x", "parse \"1http://x\": first path segment in URL cannot contain colon"},
      {"http://h/%zz", "parse \"http://h/%zz\": invalid URL escape \"%zz\""},
      {"http://h/\x01", "parse \"http://h/\\x01\": net/url: invalid control character in URL"},
      {"http://[::1/", "parse \"http://[::1/\": missing ']' in host"},
      {"http://u:p w@h/", "parse \"http://****:****@h/\": net/url: invalid userinfo"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    if (!c.message) {
      EXPECT_TRUE(u) << c.in;
      continue;
    }
    ASSERT_FALSE(u) << c.in;
    EXPECT_EQ(u.error().message(), c.message);
  }
}

TEST(URLParse, RequestURI) {
  EXPECT_TRUE(ParseRequestURI("https://example.com/x"));
  EXPECT_TRUE(ParseRequestURI("/abs/path"));
  EXPECT_FALSE(ParseRequestURI("relative/path"));
  EXPECT_FALSE(ParseRequestURI(""));
  auto u = ParseRequestURI("/a#b");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->path, "/a#b") << "a request address has no fragment";
}

TEST(URLResolve, References) {
  auto base = Parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  // RFC 3986 section 5.4 examples.
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g", "http://a/b/c/g"},         {"./g", "http://a/b/c/g"},     {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},            {"//g", "http://g"},           {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},     {"#s", "http://a/b/c/d;p?q#s"}, {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},           {"../g", "http://a/b/g"},      {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"https://other/x", "https://other/x"},
  };
  for (const auto& c : cases) {
    auto r = base->Parse(c.ref);
    ASSERT_TRUE(r) << c.ref;
    EXPECT_EQ(r->String(), c.want) << c.ref;
  }
}

TEST(URLEscape, QueryAndPath) {
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b/c"), "a%20b%2Fc");
  EXPECT_EQ(*QueryUnescape("a+b%26"), "a b&");
  EXPECT_EQ(*PathUnescape("a+b%2F"), "a+b/");
  EXPECT_FALSE(QueryUnescape("%g1"));
  Values v;
  v.Add("z", "1");
  v.Add("a", "x y");
  v.Add("a", "2");
  EXPECT_EQ(v.Encode(), "a=x+y&a=2&z=1");
  auto parsed = ParseQuery("b=2&a=1&a=%20");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Encode(), "a=1&a=+&b=2");
  EXPECT_FALSE(ParseQuery("a=1;b=2"));
}

TEST(URLRedact, Addresses) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://user:secret@example.com:8443/p?q=1#f", "https://****:****@example.com:8443/p"},
      {"https://token@github.com/o/r.git", "https://****:****@github.com/o/r.git"},
      {"HTTP://u:p@Host/x", "http://****:****@Host/x"},
      {"https://example.com/p?q=1#f", "https://example.com/p?q=1#f"},
      {"ssh://git@example.com:22/r", "ssh://****:****@example.com:22/r"},
      {"https://host name/x", "https://host name/x"},
      // Unparsable, user information still masked, whatever the scheme's case.
      {"https://u:pa ss@example.com/x", "https://****:****@example.com/x"},
      {"GIT+HTTPS://u:%zz@h/x", "GIT+HTTPS://****:****@h/x"},
      {"https://u:p w@h/x@y", "https://****:****@y"},
      {"git@github.com:o/r.git", "git@github.com:o/r.git"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Redact(c.in), c.want) << c.in;
}

TEST(URLRedact, Text) {
  EXPECT_EQ(RedactText("Get \"https://u:tok@h/x\": refused; also HTTP://a:b@c"),
            "Get \"https://****:****@h/x\": refused; also HTTP://****:****@c");
  EXPECT_EQ(RedactText("no address here, just mail@example.com"), "no address here, just mail@example.com");
  EXPECT_EQ(RedactText("line https://x.org/a\nnext admin@y"), "line https://x.org/a\nnext admin@y")
      << "masking stops at the end of a line";
  EXPECT_EQ(RedactText("https://u:pa ss@h"), "https://****:****@h");
  EXPECT_EQ(RedactText("https://u:pa/ss@h"), "https://****:****@h");
  EXPECT_EQ(RedactText("uses https://codeberg.org/o/r@v1 and https://tok@h/x"),
            "uses https://codeberg.org/o/r@v1 and https://****:****@h/x")
      << "an \"@\" after the host is not user information";
  EXPECT_EQ(RedactText("see https://x.org and mail me@foo"), "see https://x.org and mail me@foo");
}

// Only the user information of an address goes: an "@" in its path, in
// later text or in an address without "://" stays.
TEST(URLRedact, OnlyTheAuthority) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"GET http://127.0.0.1:8912/example.com/p/@v/list: 404", "GET http://127.0.0.1:8912/example.com/p/@v/list: 404"},
      {"invalid requirement \"pkg @ https://x:8443/pkg.whl\" at pkg2 @ y", "invalid requirement \"pkg @ https://x:8443/pkg.whl\" at pkg2 @ y"},
      {"cloning https://h:22?ref=main for git@host:o/r.git", "cloning https://h:22?ref=main for git@host:o/r.git"},
      {"see https://[::1]:8080/x@y and HTTPS://h#a@b", "see https://[::1]:8080/x@y and HTTPS://h#a@b"},
      {"Get \"http://h:80\": refused by admin@h", "Get \"http://h:80\": refused by admin@h"},
      {"ssh://git@host:22/o/r and git@other", "ssh://****:****@host:22/o/r and git@other"},
      {"https://u:p@h:1/a@b?c@d", "https://****:****@h:1/a@b?c@d"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
}

TEST(URLRedact, QuerySecrets) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"'&sshkey=LS0tLS1CRUdJTg=='", "'&sshkey=****'"},
      {"git::ssh://git@h/o/r.git?ref=v1.2.0&sshkey=abc&depth=1", "git::ssh://git@h/o/r.git?ref=v1.2.0&sshkey=****&depth=1"},
      {"https://h/x?access_token=t0k#top and ?Private-Token=p q", "https://h/x?access_token=****#top and ?Private-Token=**** q"},
      {"?ref=main&version=1.0&page=2", "?ref=main&version=1.0&page=2"},
      {"?author=ann&keyword=x&Authorization=b&author_token=t", "?author=ann&keyword=x&Authorization=****&author_token=****"},
      {"a & b = c, ?sshkey= x", "a & b = c, ?sshkey= x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactQuerySecrets(c.in), c.want) << c.in;
}

// The whole user information goes, also with a raw "@" in the password or
// bytes that are not UTF-8, whatever the scheme and its case.
TEST(URLRedact, WholeUserInformation) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"fetch http://alice:p@ss@127.0.0.1:8/x failed", "fetch http://****:****@127.0.0.1:8/x failed"},
      {"u HTTPS://al\xffice:p\xfe@h/x", "u HTTPS://****:****@h/x"},
      {"Git+SSH://tok@h and ftp://a:b@c@d e@f", "Git+SSH://****:****@h and ftp://****:****@d e@f"},
      {"\"oci://u:p@w@reg.io?x=a@b\"", "\"oci://****:****@reg.io?x=a@b\""},
      {"file: http://alice:pw@127.0.0.1:9/x.yaml\nnext: a@b", "file: http://****:****@127.0.0.1:9/x.yaml\nnext: a@b"},
      {"http://****:****@h/x", "http://****:****@h/x"},
      {"://u:p@h 1http://u:p@h", "://u:p@h 1http://****:****@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactText(c.in), c.want) << c.in;
  EXPECT_EQ(Redact("http://alice:p@ss\xff@h/x"), "http://****:****@h/x");
  EXPECT_EQ(Redact("http://alice:p@ss@h/x?q#f"), "http://****:****@h/x");
}

}  // namespace
}  // namespace korvatine::url
