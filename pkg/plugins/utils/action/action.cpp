/*
 * Builds the text of a pull request body by joining strings. The two public entry points differ
 * only in the footer they pass: both hand the description and report to one layout function, which
 * joins the pieces and then cuts the whole. No state is kept, so each call builds its footer
 * afresh from the URL constants. Nothing is escaped along the way.
 */
#include "pkg/plugins/utils/action/action.hpp"

#include "pkg/plugins/utils/truncate/truncate.hpp"

namespace korvatine::plugins::utils::action {

// The URL constants are string_views, which operator+ does not join to a literal, hence the
// std::string copies.
std::string htmlFooter() {
  std::string f;
  f += "<table>\n";
  f += "  <tr>\n";
  f += "    <td width=\"77\">\n";
  f += "      <img src=\"" + std::string(kLogoURL) + "\" alt=\"Korvatine logo\" width=\"50\" height=\"50\">\n";
  f += "    </td>\n";
  f += "    <td>\n";
  f += "      <p>\n";
  f += "        Created automatically by <a href=\"" + std::string(kSiteURL) + "\">Korvatine</a>\n";
  f += "      </p>\n";
  f += "      <details><summary>Options:</summary>\n";
  f += "        <br />\n";
  f += "        <p>Most of Korvatine configuration is done via <a href=\"" + std::string(kDocumentationURL) +
       "\">its manifest(s)</a>.</p>\n";
  f += "        <ul>\n";
  f += "          <li>If you close this pull request, Korvatine will automatically reopen it, the next time it "
       "runs.</li>\n";
  f += "          <li>If you close this pull request and delete the base branch, Korvatine will automatically "
       "recreate it, erasing all previous commits made.</li>\n";
  f += "        </ul>\n";
  f += "        <p>\n";
  f += "          Feel free to report any issues at <a href=\"" + std::string(kIssuesURL) + "\">" +
       std::string(kIssuesURL) + "</a>.<br />\n";
  f += "          If you find this tool useful, do not hesitate to star <a href=\"" + std::string(kRepositoryURL) +
       "\">our repository</a> as a sign of appreciation, and/or to tell us directly on our <a href=\"" +
       std::string(kChatURL) + "\">chat</a>!\n";
  f += "        </p>\n";
  f += "      </details>\n";
  f += "    </td>\n";
  f += "  </tr>\n";
  f += "</table>\n\n";
  return f;
}

std::string markdownFooter() {
  std::string f;
  f += "Created automatically by [Korvatine](" + std::string(kSiteURL) + ")\n";
  f += "\n";
  f += "Most of Korvatine configuration is done via [its manifest(s)](" + std::string(kDocumentationURL) + ").\n";
  f += "\n";
  f += "* If you close this pull request, Korvatine will automatically reopen it, the next time it runs.\n";
  f += "* If you close this pull request and delete the base branch, Korvatine will automatically recreate it, "
       "erasing all previous commits made.\n";
  f += "\n";
  f += "Feel free to report any issues at [" + std::string(kIssuesURL) + "](" + std::string(kIssuesURL) + ").\n";
  f += "If you find this tool useful, do not hesitate to star [our repository](" + std::string(kRepositoryURL) +
       ") as a sign of appreciation, and/or to tell us directly on our [chat](" + std::string(kChatURL) + ")!\n";
  return f;
}

Result<std::string> generatePullRequestBodyFromTemplate(std::string_view preDescription, std::string_view report,
                                                        std::string_view footer) {
  // With the description "Why" and the report "R" the body starts "\n\nWhy\n\n---\n\n\n\nR";
  // without a description it starts "\n\n\nR".
  std::string body = "\n";
  if (!preDescription.empty()) {
    body += "\n";
    body += preDescription;
    // The blank line before the rule matters: in Markdown a "---" directly under a line of text
    // turns that line into a heading.
    body += "\n\n---\n\n";
  }
  body += "\n\n";
  body += report;
  body += "\n\n---\n\n";
  body += footer;
  // The cut comes last and covers the joined text, so an overlong body loses its footer first and
  // then the tail of the report.
  return truncate::String(body, kMaxBodyLength);
}

Result<std::string> GeneratePullRequestBody(std::string_view preDescription, std::string_view report) {
  return generatePullRequestBodyFromTemplate(preDescription, report, htmlFooter());
}

Result<std::string> GeneratePullRequestBodyMarkdown(std::string_view preDescription, std::string_view report) {
  return generatePullRequestBodyFromTemplate(preDescription, report, markdownFooter());
}

}  // namespace korvatine::plugins::utils::action
