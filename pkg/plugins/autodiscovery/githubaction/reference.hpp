#pragma once
// Reading what a workflow step names: the `uses` reference split into the
// forge address, owner, repository, folder and reference of an action (or
// recognised as a container image or a local action), and the version
// comment written after a `uses` value, which a pinned reference carries as
// the version its commit digest stands for.
//
//   auto ref = parseActionName("actions/checkout@v4");   // Kind "default", Owner "actions", ...
//   std::string comment = lineCommentAfter(text, *node); // "v4.1.1" for "...@abc # v4.1.1"

#include <string>
#include <string_view>

#include "lib/yaml/yaml.hpp"

namespace korvatine::plugins::autodiscovery::githubaction {

/// The kinds of a `uses` reference.
inline constexpr std::string_view kKindDocker = "docker";
inline constexpr std::string_view kKindLocal = "local";
inline constexpr std::string_view kKindDefault = "default";

/// A `uses` reference split into its parts.
struct ActionName {
  /// "docker": the image after "docker://"; "default": the forge's base
  /// address, empty when the reference names no host.
  std::string URL;
  std::string Owner;
  std::string Repository;
  /// The action's folder inside the repository, empty for its root.
  std::string Directory;
  /// The text after "@", empty without one.
  std::string Reference;
  /// "docker", "local", "default", or empty when the reference is not supported.
  std::string Kind;

  bool operator==(const ActionName&) const = default;
};

/// Splits a `uses` text: "docker://image", "./local/path", or
/// [[scheme://]host/]owner/repository[/folder][@reference].
ActionName parseActionName(std::string_view uses);

/// The comment after `node` on its own line in `text` (the bytes `node` was
/// parsed from), less its "#" and one blank after it; empty when the value
/// is followed by no comment on that line, and for block scalars.
std::string lineCommentAfter(std::string_view text, const yaml::Node& node);

/// The first blank-separated word of a version comment, empty when none.
std::string parseActionDigestComment(std::string_view comment);

}  // namespace korvatine::plugins::autodiscovery::githubaction
