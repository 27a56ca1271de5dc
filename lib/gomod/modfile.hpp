#pragma once
// go.mod files: a lexer and parser that keep every comment and blank line,
// the strict reading of the directives (versions must be valid module
// versions and are kept in canonical form), the edits a resource makes
// (the `go` directive, a requirement, a replacement), and the formatter
// that writes the standard go.mod layout.
//
//   auto f = gomod::Parse("go.mod", text);        // Result<File>
//   f->SetRequire("golang.org/x/text", "v0.14.0");
//   f->Cleanup();
//   std::string out = f->Format();

#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"

namespace korvatine::gomod {

/// A "// ..." comment; an empty token stands for a blank line kept inside a block.
struct Comment {
  std::string Token;
};

struct Comments {
  /// Whole-line comments above.
  std::vector<Comment> Before;
  /// The comment at the end of the same line.
  std::vector<Comment> Suffix;
};

/// One line of tokens: a directive, or one entry of a block (without the
/// block's verb). A removed line has no tokens.
struct Line {
  std::vector<std::string> Token;
  Comments Comment;
  bool InBlock = false;
  int Start = 0;  ///< line number, from 1
};

/// One statement of the file: a comment block, a line or a "verb ( ... )" block.
struct Stmt {
  enum class Kind { CommentBlock, Line, Block };
  Kind kind = Kind::Line;
  /// CommentBlock: its comments (in Before).
  Comments Comment;
  /// Line.
  std::shared_ptr<gomod::Line> line;
  /// Block: the tokens before "(", the comments at "(", the entries, and the
  /// comments before and at ")".
  std::vector<std::string> Token;
  Comments LParen;
  std::vector<std::shared_ptr<gomod::Line>> Lines;
  Comments RParen;
  int Start = 0;  ///< line number of a block, from 1
};

struct Require {
  std::string Path;
  std::string Version;
  bool Indirect = false;
  std::shared_ptr<gomod::Line> Syntax;
};

struct Replace {
  std::string OldPath;
  std::string OldVersion;  ///< "" when the line names no version
  std::string NewPath;
  std::string NewVersion;  ///< "" for a directory replacement
  std::shared_ptr<gomod::Line> Syntax;
};

class File {
 public:
  File() = default;
  /// A copy owns lines of its own: editing it never touches the original.
  File(const File& other);
  File& operator=(const File& other);
  File(File&&) = default;
  File& operator=(File&&) = default;

  std::string Module;
  /// The `go` directive's version; HasGo tells whether there is one.
  std::string Go;
  bool HasGo = false;
  std::string Toolchain;
  std::vector<Require> Requires;
  std::vector<Replace> Replaces;
  std::vector<Stmt> Syntax;

  /// Sets the `go` directive, adding one after the module line when there is
  /// none; "invalid language version %q" for a value that is no Go version.
  Status SetGo(const std::string& version);
  /// The first `require` line of `path` gets `version` (its comments stay);
  /// further lines of that path are removed. Adds a line when none exists.
  void SetRequire(const std::string& path, const std::string& version);
  /// The first `replace` line of old path and old version gets the new path
  /// and version; further lines of the same old path and old version are
  /// removed. Only lines whose old version equals `oldVersion` match ("" only
  /// matches lines without one), so a versioned replacement never gives way
  /// to an unversioned one. Adds a line when none matches.
  void SetReplace(const std::string& oldPath, const std::string& oldVersion, const std::string& newPath,
                  const std::string& newVersion);
  /// Drops removed lines, empty blocks, and turns blocks of one entry into a
  /// line (the comments at "(" and ")" go above it).
  void Cleanup();
  /// The file in the standard layout.
  std::string Format() const;

 private:
  std::shared_ptr<gomod::Line> addLine(std::shared_ptr<gomod::Line> hint, std::vector<std::string> tokens);
};

/// Reads `text` strictly: syntax, known directives, valid canonical-able
/// versions. `filename` prefixes error positions ("go.mod:3: ...").
Result<File> Parse(const std::string& filename, const std::string& text);

/// True when `s` must be quoted to stand as one go.mod token.
bool MustQuote(const std::string& s);
/// `s`, quoted when it must be.
std::string AutoQuote(const std::string& s);
/// True for "./x", "../x", "/x", "." and "..": a directory replacement.
bool IsDirectoryPath(const std::string& path);

}  // namespace korvatine::gomod
