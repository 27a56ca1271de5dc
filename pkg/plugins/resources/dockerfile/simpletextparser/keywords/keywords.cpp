// The FROM, ARG, ENV and LABEL line logics and the keyword table.

#include "pkg/plugins/resources/dockerfile/simpletextparser/keywords/keywords.hpp"

#include <vector>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/plugins/resources/dockerimage/dockerimage.hpp"

namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords {

namespace {

// The equals sign belongs to the prefix, so "--platform linux/amd64" written as two words is not
// read as the flag: "--platform" would then be taken as the image.
constexpr std::string_view kPlatformFlag = "--platform=";

// Needs from <= words.size(), or the start iterator would lie past the end; trailingComment
// returns before the call when that does not hold.
std::string joinFrom(const std::vector<std::string>& words, size_t from) {
  return strings::Join(std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(from), words.end()), " ");
}

// What follows the last token must be a comment.
Result<std::string> trailingComment(const std::vector<std::string>& words, size_t from) {
  // Running out of words is a success with an empty comment, so callers can pass the index after
  // their last token unchecked.
  if (from >= words.size()) return std::string();
  // The "#" is required of the first leftover word alone; the words after it belong to the
  // comment, whatever they hold.
  if (!words[from].starts_with("#"))
    return fail("remaining token in line that should be a comment but doesn't start with \"#\"");
  return joinFrom(words, from);
}

}  // namespace

// The class leaves out "$", "{" and "}", so a match cannot run past its own closing brace and
// "${A}${B}" gives two matches. It takes in ":" and "-", so "${V:-1}" matches with the name
// "V:-1". The static is compiled on the first call and shared by later ones.
const regexp::Regexp& regexVariableName() {
  // The class runs from "+" to "_" in code order, as it always has, which
  // takes in digits, capitals and some punctuation.
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\$\{([a-zA-Z.+-_]*)\})");
  return re;
}

Result<std::optional<FromTokenArgs>> parseArg(std::string_view token) {
  auto matches = regexVariableName().FindAllStringSubmatch(token, -1);
  if (matches.empty()) return std::optional<FromTokenArgs>();
  if (matches.size() > 1) return fail("too many arguments");
  FromTokenArgs a;
  a.Name = matches[0][1];
  // The submatch holds just the name, so the reference is rebuilt to find where it sits. In
  // "v${VERSION}-alpine" it starts at 1 and is 10 long, which leaves the prefix "v" and, from 11
  // on, the suffix "-alpine". The search cannot fail, since the name came from a match in this
  // token.
  const std::string ref = "${" + a.Name + "}";
  size_t at = token.find(ref);
  a.Prefix = std::string(token.substr(0, at));
  a.Suffix = std::string(token.substr(at + ref.size()));
  return std::optional<FromTokenArgs>(std::move(a));
}

// From compares matchers with this string and writes it back on a rewrite. As an untagged image
// carries the tag "latest", "FROM alpine" gives "alpine:latest".
std::string FromToken::getImageRef() const {
  std::string ref = Image;
  if (!Tag.empty()) ref += ":" + Tag;
  if (!Digest.empty()) ref += "@" + Digest;
  return ref;
}

std::string SimpleTokens::String() const {
  std::string out = Keyword + " " + Name;
  if (Value.empty()) return out;
  out += "=" + Value;
  if (!Comment.empty()) out += " " + Comment;
  return out;
}

// ------------------------------------------------------------------ FROM

Result<FromToken> From::getTokens(std::string_view line) const {
  // Splitting on blanks drops indentation and repeated spaces, so a line rebuilt from these tokens
  // has single blanks between its words.
  const std::vector<std::string> words = strings::Fields(line);
  if (words.size() < 2) return fail("got an empty or malformed line");
  if (strings::ToLowerASCII(words[0]) != "from") return fail(format("not a FROM line: %q", words[0]));
  FromToken t;
  t.Keyword = words[0];
  size_t i = 1;
  if (words[1].starts_with(kPlatformFlag)) {
    t.Platform = words[1].substr(kPlatformFlag.size());
    i = 2;
  }
  // Reached when the platform flag was the last word; without this check the next line would index
  // past the end.
  if (i >= words.size()) return fail("no image in line");
  auto ref = dockerimage::ParseOCIReferenceInfo(words[i]);
  t.Image = ref.Name;
  t.Tag = ref.Tag;
  // Stored without "@" because getImageRef adds one itself.
  t.Digest = ref.Digest.starts_with("@") ? ref.Digest.substr(1) : ref.Digest;
  // The pairs point into t, so t must stay in place while the loop runs; the body changes nothing
  // but t.Args.
  for (const auto& [name, text] : {std::pair<const char*, const std::string*>{"platform", &t.Platform},
                                   {"image", &t.Image},
                                   {"tag", &t.Tag},
                                   {"digest", &t.Digest}}) {
    // A token with more than one reference gets no entry.
    auto arg = parseArg(*text);
    // The first test is for the parse succeeding, the second for a reference being there. An empty
    // token, such as a missing platform, fails the second.
    if (arg && *arg) t.Args[name] = std::move(**arg);
  }
  ++i;
  // The index now stands on the word after the image, with or without a platform flag before it.
  if (i < words.size() && strings::ToLowerASCII(words[i]) == "as") {
    if (i + 1 >= words.size()) return fail("malformed FROM line, AS keyword but no value for it");
    t.AliasKw = words[i];
    t.Alias = words[i + 1];
    i += 2;
  }
  auto comment = trailingComment(words, i);
  if (!comment) return fail(comment.error());
  t.Comment = std::move(*comment);
  return t;
}

Result<Tokens> From::GetTokens(std::string_view line) const {
  auto t = getTokens(line);
  if (!t) return fail(t.error());
  return Tokens(std::move(*t));
}

// With the line "FROM alpine:3.18" both "alpine" and "alpine:3.18" match, while "alpine:3.19" and
// "Alpine" do not. A line that fails to tokenize is no match rather than an error.
bool From::IsLineMatching(std::string_view line, const std::string& matcher) const {
  auto t = getTokens(line);
  return t && (t->Image == matcher || t->getImageRef() == matcher);
}

Result<std::string> From::GetValue(std::string_view line, const std::string& matcher) const {
  auto t = getTokens(line);
  if (!t) return fail(t.error());
  if (t->Image != matcher && t->getImageRef() != matcher) return fail("FROM line not matching");
  return t->getImageRef();
}

std::string From::ReplaceLine(const std::string& value, std::string_view line, const std::string& matcher) const {
  auto t = getTokens(line);
  if (!t || (t->Image != matcher && t->getImageRef() != matcher)) return std::string(line);
  FromToken n = *t;
  // Exactly one "@" makes two parts: "22@sha256:abc" sets the tag "22" and the digest
  // "sha256:abc". "a@b@c" makes three and goes whole into the tag.
  auto parts = strings::Split(value, "@");
  if (parts.size() == 2) {
    n.Tag = parts[0];
    n.Digest = parts[1];
  } else {
    n.Tag = value;
    // The old digest has to go with the old tag: "node:20@sha256:old" set to "22" becomes
    // "node:22", not "node:22@sha256:old".
    n.Digest.clear();
  }
  // The words go out in the order getTokens reads them, so that the new line can be tokenized
  // again. Keyword and AS keep the case they were written in.
  std::vector<std::string> words{n.Keyword};
  if (!n.Platform.empty()) words.push_back(std::string(kPlatformFlag) + n.Platform);
  words.push_back(n.getImageRef());
  if (!n.Alias.empty()) {
    words.push_back(n.AliasKw);
    words.push_back(n.Alias);
  }
  if (!n.Comment.empty()) words.push_back(n.Comment);
  return strings::Join(words, " ");
}

// An unnamed stage is a success with "", and a line that is not FROM is an error. Stage tracking
// relies on that difference to count unnamed stages.
Result<std::string> From::GetStageName(std::string_view line) const {
  auto t = getTokens(line);
  if (!t) return fail(t.error());
  return t->Alias;
}

// ------------------------------------------------------- ARG, ENV, LABEL

Result<SimpleTokens> SimpleKeyword::getTokens(std::string_view line) const {
  const std::vector<std::string> words = strings::Fields(line);
  if (words.size() < 2) return fail("got an empty or malformed line");
  if (strings::ToLowerASCII(words[0]) != strings::ToLowerASCII(Keyword))
    return fail(format("expected %q keyword: %q", Keyword, words[0]));
  SimpleTokens t;
  t.Keyword = words[0];
  size_t rest;
  // Two forms are read: "ENV V 1.0" with the value as third word, and "ENV V=1.0" in one word.
  // "ARG V" has too few words for the first form, so it takes the other branch, where the split
  // gives one part and the value stays empty.
  if (words[1].find('=') == std::string::npos && words.size() >= 3) {
    t.Name = words[1];
    t.Value = words[2];
    rest = 3;
  } else {
    auto parts = strings::Split(words[1], "=");
    t.Name = parts[0];
    if (parts.size() == 2) t.Value = parts[1];
    rest = 2;
  }
  // Every double quote at either end is cut, balanced or not: for """x"" the first other character
  // is at 3 and the last at 3, which leaves "x". A value of nothing but quotes has no such
  // position, and substr would throw on it, hence the separate case.
  size_t b = t.Value.find_first_not_of('"');
  t.Value = b == std::string::npos ? "" : t.Value.substr(b, t.Value.find_last_not_of('"') - b + 1);
  auto comment = trailingComment(words, rest);
  if (!comment) return fail(comment.error());
  t.Comment = std::move(*comment);
  return t;
}

Result<Tokens> SimpleKeyword::GetTokens(std::string_view line) const {
  auto t = getTokens(line);
  if (!t) return fail(t.error());
  return Tokens(std::move(*t));
}

// The prefix test is case-sensitive: "VERSION" also selects VERSION_MAJOR, and an empty matcher
// selects each line of this keyword that tokenizes.
bool SimpleKeyword::IsLineMatching(std::string_view line, const std::string& matcher) const {
  auto t = getTokens(line);
  return t && t->Name.starts_with(matcher);
}

Result<std::string> SimpleKeyword::GetValue(std::string_view line, const std::string& matcher) const {
  auto t = getTokens(line);
  if (!t || !t->Name.starts_with(matcher)) return fail("value not found in line");
  return t->Value;
}

std::string SimpleKeyword::ReplaceLine(const std::string& value, std::string_view line,
                                       const std::string& matcher) const {
  auto t = getTokens(line);
  if (!t || !t->Name.starts_with(matcher)) return std::string(line);
  // String() writes the "=" form whichever form was read, so "ENV V 1.0 # pinned" set to "1.1"
  // becomes "ENV V=1.1 # pinned".
  t->Value = value;
  return t->String();
}

// ------------------------------------------------------------- the table

const std::map<std::string, const Logic*>& supportedKeywordsInitializers() {
  static const From from;
  static const SimpleKeyword arg("arg"), env("env"), label("label");
  static const std::map<std::string, const Logic*> table{
      {"from", &from},         {"arg", &arg},         {"env", &env},       {"label", &label},
      {"run", nullptr},        {"cmd", nullptr},      {"maintainer", nullptr}, {"expose", nullptr},
      {"add", nullptr},        {"copy", nullptr},     {"entrypoint", nullptr}, {"volume", nullptr},
      {"user", nullptr},       {"workdir", nullptr},  {"onbuild", nullptr},    {"stopsignal", nullptr},
      {"healthcheck", nullptr}, {"shell", nullptr},
  };
  return table;
}

}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords
