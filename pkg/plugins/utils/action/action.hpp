#pragma once
// Request bodies: the report text of an action wrapped with an optional
// description above it and the product's footer below, cut to the length
// forges accept.

#include <string>
#include <string_view>

#include "lib/errors/errors.hpp"

namespace korvatine::plugins::utils::action {

/// Addresses the footers link to.
inline constexpr std::string_view kRepositoryURL = "https://github.com/korvatine/korvatine";
inline constexpr std::string_view kSiteURL = "https://github.com/korvatine/korvatine";
inline constexpr std::string_view kDocumentationURL = "https://github.com/korvatine/korvatine#readme";
inline constexpr std::string_view kIssuesURL = "https://github.com/korvatine/korvatine/issues";
inline constexpr std::string_view kChatURL = "https://github.com/korvatine/korvatine/discussions";
inline constexpr std::string_view kLogoURL = "https://github.com/korvatine/korvatine/raw/main/docs/logo.png";

/// Longest body, in characters, before it is cut (and "..." appended).
inline constexpr int kMaxBodyLength = 65000;

/// The body for forges that render HTML: `preDescription` (when not empty)
/// and `report` above the HTML footer.
Result<std::string> GeneratePullRequestBody(std::string_view preDescription, std::string_view report);

/// The body for forges that render Markdown only, with the Markdown footer.
Result<std::string> GeneratePullRequestBodyMarkdown(std::string_view preDescription, std::string_view report);

/// The common layout: a line feed; the pre-description behind a line feed and
/// followed by a "---" rule, when not empty; the report; a "---" rule; the
/// footer. Cut to kMaxBodyLength characters.
Result<std::string> generatePullRequestBodyFromTemplate(std::string_view preDescription, std::string_view report,
                                                        std::string_view footer);

/// The footers themselves.
std::string htmlFooter();
std::string markdownFooter();

}  // namespace korvatine::plugins::utils::action
