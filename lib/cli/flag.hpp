#pragma once
// Command-line flags in the GNU long/short style: "--name value",
// "--name=value", "-n value", "-nvalue", "-n=value", grouped boolean
// shorthands ("-ab"), "--" ending the flags. Parse errors and help listings
// read as users of the widely used Go flag package know them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::cli {

/// The value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  /// Takes one command-line occurrence; an error explains why it was refused.
  virtual Status Set(const std::string& text) = 0;
  /// The current value as text ("[a,b]" for lists).
  virtual std::string String() const = 0;
  /// The type name shown in help: "bool", "string", "stringArray".
  virtual std::string Type() const = 0;
};

/// One flag: its names, help text and value.
struct Flag {
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  std::unique_ptr<FlagValue> value;
  std::string defValue;     // String() of the default
  std::string noOptDefVal;  // the value taken when given without one ("true" for booleans)
  bool hidden = false;
  bool changed = false;  // given on the command line
};

/// Reads Go's boolean words: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> parseBool(const std::string& text);

/// The flags of one command, or a merged view of several commands' flags
/// (flags are shared by pointer, so a value set through a view is seen by all).
class FlagSet {
 public:
  /// Registers a boolean flag; the returned flag may be adjusted (hidden).
  Flag& addBool(const std::string& name, const std::string& shorthand, bool def, const std::string& usage);
  /// Registers a text flag.
  Flag& addString(const std::string& name, const std::string& shorthand, const std::string& def,
                  const std::string& usage);
  /// Registers a list flag: every occurrence adds one entry (no splitting);
  /// the first occurrence replaces the default.
  Flag& addStringArray(const std::string& name, const std::string& shorthand, const std::vector<std::string>& def,
                       const std::string& usage);
  /// Adds an existing flag unless one of that name is present already.
  void addShared(const std::shared_ptr<Flag>& flag);

  Flag* lookup(const std::string& name) const;
  Flag* lookupShorthand(char c) const;
  /// All flags sorted by name.
  std::vector<std::shared_ptr<Flag>> sorted() const;
  bool empty() const { return flags_.empty(); }
  /// True when some flag is not hidden.
  bool hasAvailableFlags() const;

  /// The help listing: one line per visible flag, descriptions aligned,
  /// defaults that differ from the type's zero value appended.
  std::string usages() const;

  /// Parses `args`, setting flags; everything that is not a flag (and all
  /// after "--") lands in `positional`. A "--help"/"-h" given where no such
  /// flag exists gives ErrHelp.
  Status parse(const std::vector<std::string>& args, std::vector<std::string>& positional) const;

 private:
  Flag& add(std::unique_ptr<FlagValue> value, const std::string& name, const std::string& shorthand,
            const std::string& usage, std::string noOptDefVal);
  Status setFlag(Flag& flag, const std::string& value) const;
  Status parseLong(const std::string& arg, std::vector<std::string>& rest) const;
  Status parseShort(const std::string& arg, std::vector<std::string>& rest) const;

  // A command has a few dozen flags at most: looked up by a scan, with no
  // index to build for each of the hundreds of flags made at every start.
  std::vector<std::shared_ptr<Flag>> flags_;
};

/// Returned by parsing when help was asked for.
inline const Error ErrHelp("pflag: help requested");

/// Typed reads of a flag's current value.
bool boolValue(const Flag& flag);
std::string stringValue(const Flag& flag);
std::vector<std::string> stringArrayValue(const Flag& flag);

}  // namespace korvatine::cli
