/*
 * Parses command-line arguments into typed flag values and prints the aligned help listing.
 * FlagSet::parse takes arguments off a working list and hands each flag to parseLong or
 * parseShort, which may take a value from the front of the same list; both store it through
 * setFlag. Mistakes in user input come back as a failed Status, while wrong registration or
 * reading a flag as another type throws std::logic_error. The sets hold flags by shared pointer,
 * so a value stored through one set is visible in the others that share the flag.
 */
#include "lib/cli/flag.hpp"

#include <algorithm>
#include <stdexcept>

#include "lib/csv/csv.hpp"
#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"

namespace korvatine::cli {

namespace {

class BoolValue : public FlagValue {
 public:
  explicit BoolValue(bool v) : v_(v) {}
  Status Set(const std::string& text) override {
    auto b = parseBool(text);
    // Returns before the assignment, so a refused word leaves the previous value in place.
    if (!b) return fail(b.error());
    v_ = *b;
    return {};
  }
  // Gives one spelling whichever word was parsed, "T" reading back as "true"; defaultIsZero
  // compares against this text.
  std::string String() const override { return v_ ? "true" : "false"; }
  std::string Type() const override { return "bool"; }
  bool get() const { return v_; }

 private:
  bool v_;
};

class StringValue : public FlagValue {
 public:
  explicit StringValue(std::string v) : v_(std::move(v)) {}
  Status Set(const std::string& text) override {
    v_ = text;
    return {};
  }
  std::string String() const override { return v_; }
  std::string Type() const override { return "string"; }
  const std::string& get() const { return v_; }

 private:
  std::string v_;
};

class StringArrayValue : public FlagValue {
 public:
  explicit StringArrayValue(std::vector<std::string> v) : v_(std::move(v)) {}
  Status Set(const std::string& text) override {
    // The first occurrence drops the default and later ones append: with default [x], "-c a -c b"
    // leaves [a,b]. The value keeps its own marker because it has no access to the Flag that owns
    // it.
    if (!changed_) {
      v_ = {text};
      changed_ = true;
    } else {
      v_.push_back(text);
    }
    return {};
  }
  std::string String() const override { return "[" + csv::FormatRecord(v_) + "]"; }
  std::string Type() const override { return "stringArray"; }
  const std::vector<std::string>& get() const { return v_; }

 private:
  std::vector<std::string> v_;
  bool changed_ = false;
};

// Decides whether help leaves the default out. The type names and texts must match what Type() and
// String() return above; the last line covers other types by the usual spellings of zero.
bool defaultIsZero(const Flag& f) {
  std::string t = f.value->Type();
  if (t == "bool") return f.defValue == "false";
  if (t == "string") return f.defValue.empty();
  if (t == "stringArray") return f.defValue == "[]";
  return f.defValue.empty() || f.defValue == "false" || f.defValue == "0";
}

// The placeholder shown after the flag name: a `quoted` word of the usage,
// else a name for the type; booleans show none.
std::pair<std::string, std::string> unquoteUsage(const Flag& f) {
  // "A `file` to read" yields the name "file" and the usage "A file to read". A lone backquote is
  // left in the text, and the type name then serves as placeholder. A quoted word is used for
  // booleans as well.
  const std::string& usage = f.usage;
  size_t a = usage.find('`');
  if (a != std::string::npos) {
    size_t b = usage.find('`', a + 1);
    if (b != std::string::npos) {
      std::string name = usage.substr(a + 1, b - a - 1);
      return {name, usage.substr(0, a) + name + usage.substr(b + 1)};
    }
  }
  std::string t = f.value->Type();
  if (t == "bool") return {"", usage};
  return {t, usage};
}

}  // namespace

Result<bool> parseBool(const std::string& text) { return strings::ParseBool(text); }

// Runs its checks before storing anything, so a throw leaves the set as it was. The reference
// returned stays valid while more flags are added, because the vector holds pointers and not the
// flags themselves.
Flag& FlagSet::add(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& shorthand,
                   const std::string& usage, std::string noOptDefVal) {
  if (lookup(name)) throw std::logic_error("flag redefined: " + name);
  if (shorthand.size() > 1) throw std::logic_error("shorthand is more than one character: " + shorthand);
  if (!shorthand.empty() && lookupShorthand(shorthand[0]))
    throw std::logic_error("unable to redefine shorthand " + shorthand + " for " + name);
  auto f = std::make_shared<Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->usage = usage;
  // Must be read before the next line moves `value` away, which leaves the pointer null.
  f->defValue = value->String();
  f->value = std::move(value);
  f->noOptDefVal = std::move(noOptDefVal);
  flags_.push_back(f);
  return *f;
}

Flag& FlagSet::addBool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage) {
  // "true" stands in when no value is attached, so a boolean never takes the next argument: in
  // "--debug false" the word "false" is positional.
  return add(std::make_unique<BoolValue>(def), name, shorthand, usage, "true");
}

Flag& FlagSet::addString(const std::string& name, const std::string& shorthand, const std::string& def,
                         const std::string& usage) {
  // The empty last argument means a value is required, either attached or as the next argument.
  return add(std::make_unique<StringValue>(def), name, shorthand, usage, "");
}

Flag& FlagSet::addStringArray(const std::string& name, const std::string& shorthand,
                              const std::vector<std::string>& def, const std::string& usage) {
  return add(std::make_unique<StringArrayValue>(def), name, shorthand, usage, "");
}

void FlagSet::addShared(const std::shared_ptr<Flag>& flag) {
  // The first flag of a name wins, so the order of merging decides which one a view shows. Only
  // names are compared here, not shorthands.
  if (lookup(flag->name)) return;
  flags_.push_back(flag);
}

Flag* FlagSet::lookup(const std::string& name) const {
  for (const auto& f : flags_)
    if (f->name == name) return f.get();
  return nullptr;
}

// Returns the first match in the order of adding, or null. The set keeps ownership of the flag.
Flag* FlagSet::lookupShorthand(char c) const {
  for (const auto& f : flags_)
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  return nullptr;
}

std::vector<std::shared_ptr<Flag>> FlagSet::sorted() const {
  // Copies the pointers and not the flags; flags_ itself keeps the order of adding.
  std::vector<std::shared_ptr<Flag>> out(flags_);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->name < b->name; });
  return out;
}

bool FlagSet::hasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden; });
}

// Works in two passes, because the description column is known only after the widest head has been
// measured.
std::string FlagSet::usages() const {
  struct Line {
    std::string head, text;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (const auto& f : sorted()) {
    if (f->hidden) continue;
    // Both forms put "--" behind six characters, so long names line up with or without a
    // shorthand.
    std::string head = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    // `usage` is a copy, so appending the default below does not alter the flag's own text.
    auto [varname, usage] = unquoteUsage(*f);
    if (!varname.empty()) head += " " + varname;
    if (!f->noOptDefVal.empty()) {
      std::string t = f->value->Type();
      if (t == "string") head += "[=\"" + f->noOptDefVal + "\"]";
      else if (t == "bool") {
        if (f->noOptDefVal != "true") head += "[=" + f->noOptDefVal + "]";
      } else head += "[=" + f->noOptDefVal + "]";
    }
    // Descriptions start after maxlen + 2 characters: a widest head of 29 gives maxlen 30 and
    // column 32. The one added here guarantees that even the widest head is followed by three
    // spaces.
    maxlen = std::max(maxlen, head.size() + 1);
    if (!defaultIsZero(*f)) {
      if (f->value->Type() == "string") usage += format(" (default %q)", f->defValue);
      else usage += " (default " + f->defValue + ")";
    }
    lines.push_back({head, usage});
  }
  std::string out;
  for (const auto& l : lines) {
    std::string text;
    // As wide as the head and its padding, so further lines of a description begin under the
    // first.
    std::string indent(maxlen + 2, ' ');
    for (char c : l.text) {
      text += c;
      if (c == '\n') text += indent;
    }
    out += l.head + " " + std::string(maxlen - l.head.size(), ' ') + " " + text + "\n";
  }
  return out;
}

Status FlagSet::setFlag(Flag& flag, const std::string& value) const {
  auto st = flag.value->Set(value);
  // Wraps the value's own error with the text given and the flag's names, and returns before
  // `changed` is set, so a refused value does not count as given.
  if (!st) {
    std::string name = flag.shorthand.empty() ? "--" + flag.name : "-" + flag.shorthand + ", --" + flag.name;
    return fail(format("invalid argument %q for %q flag: %s", value, name, st.error().message()));
  }
  flag.changed = true;
  return {};
}

Status FlagSet::parseLong(const std::string& arg, std::vector<std::string>& rest) const {
  std::string name = arg.substr(2);
  // Refuses "---x" and "--=x". A bare "--" does not get here, since parse handles it.
  if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
  // Splits at the first '=' only, so "--file=a=b" gives the value "a=b".
  size_t eq = name.find('=');
  // Kept apart from the value so that "--file=" means an empty value and does not take the next
  // argument.
  bool hasValue = eq != std::string::npos;
  std::string value = hasValue ? name.substr(eq + 1) : "";
  if (hasValue) name = name.substr(0, eq);
  Flag* flag = lookup(name);
  if (!flag) {
    // Reached only if no flag named help is registered; a registered one is set like any other.
    if (name == "help") return fail(ErrHelp);
    return fail("unknown flag: --" + name);
  }
  if (!hasValue) {
    if (!flag->noOptDefVal.empty()) {
      value = flag->noOptDefVal;
    } else if (!rest.empty()) {
      // Takes the next argument even if it begins with '-': "--file --debug" stores "--debug".
      // Removing it from the shared list keeps parse from reading it again.
      value = rest.front();
      rest.erase(rest.begin());
    } else {
      return fail("flag needs an argument: " + arg);
    }
  }
  return setFlag(*flag, value);
}

Status FlagSet::parseShort(const std::string& arg, std::vector<std::string>& rest) const {
  std::string shorthands = arg.substr(1);
  // Takes one letter per round. For "-df v" with a boolean d, d is set to "true" and "f" remains;
  // f then takes "v" from `rest`. Flags set before a failing letter keep their values.
  while (!shorthands.empty()) {
    char c = shorthands[0];
    Flag* flag = lookupShorthand(c);
    if (!flag) {
      if (c == 'h') return fail(ErrHelp);
      return fail(format("unknown shorthand flag: %q in -%s", c, shorthands));
    }
    std::string value;
    std::string next = shorthands.substr(1);
    // Comes first so that "-f=value" does not keep the '=' and a boolean can be given a value too.
    // It needs at least one character after the '='.
    if (shorthands.size() > 2 && shorthands[1] == '=') {
      value = shorthands.substr(2);
      next.clear();
    } else if (!flag->noOptDefVal.empty()) {
      value = flag->noOptDefVal;
    } else if (shorthands.size() > 1) {
      // The remaining letters are the value, as in "-fvalue", so clearing `next` ends the loop.
      value = shorthands.substr(1);
      next.clear();
    } else if (!rest.empty()) {
      value = rest.front();
      rest.erase(rest.begin());
    } else {
      return fail(format("flag needs an argument: %q in -%s", c, shorthands));
    }
    auto st = setFlag(*flag, value);
    if (!st) return st;
    shorthands = next;
  }
  return {};
}

// Works on a copy because arguments are consumed from the front. `positional` is appended to and
// not cleared, and on an error the flags and arguments taken so far stay as they are.
Status FlagSet::parse(const std::vector<std::string>& args, std::vector<std::string>& positional) const {
  std::vector<std::string> rest(args);
  while (!rest.empty()) {
    std::string s = rest.front();
    rest.erase(rest.begin());
    // A lone "-" and the empty string are ordinary arguments. Flags may still follow a positional
    // one.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // The "--" itself is dropped and the remainder is passed on unread, even where it looks
        // like flags.
        positional.insert(positional.end(), rest.begin(), rest.end());
        return {};
      }
      auto st = parseLong(s, rest);
      if (!st) return st;
    } else {
      auto st = parseShort(s, rest);
      if (!st) return st;
    }
  }
  return {};
}

bool boolValue(const Flag& flag) {
  // The cast gives null if the flag was registered with another type, which is a mistake in the
  // program and not in the user's input.
  auto* v = dynamic_cast<const BoolValue*>(flag.value.get());
  if (!v) throw std::logic_error("flag --" + flag.name + " is not a boolean");
  return v->get();
}

std::string stringValue(const Flag& flag) {
  auto* v = dynamic_cast<const StringValue*>(flag.value.get());
  if (!v) throw std::logic_error("flag --" + flag.name + " is not a string");
  return v->get();
}

std::vector<std::string> stringArrayValue(const Flag& flag) {
  auto* v = dynamic_cast<const StringArrayValue*>(flag.value.get());
  if (!v) throw std::logic_error("flag --" + flag.name + " is not a list");
  // Returns a copy, so the result does not change when the flag is set again.
  return v->get();
}

}  // namespace korvatine::cli
