/*
 * Turns a change description into a commit message: defaults are applied, the text is split into
 * title and body, the parts are joined and the result is redacted. Generate runs these steps, and
 * Validate has to come first, because ParseMessage counts the type when it works out the room for
 * the title. ParseMessage fills a new record, but Validate changes the one it is called on.
 */
#include "pkg/plugins/scms/git/commit/commit.hpp"

#include <vector>

#include "lib/redact/redact.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::scms::git::commit {

namespace log = core::log;

namespace {
// The longest header line: longer titles are cut and carried into the body.
constexpr size_t kTitleLimit = 72;
// U+2764 and two U+FE0F.
constexpr const char* kCreditLine = "Made with \u2764\ufe0f\ufe0f by korvatine";
}  // namespace

const record::Fields<Commit>& Commit::fields() {
  using record::field;
  // The `title` key fills DeprecatedTitle. Title itself has no entry, so a spec cannot set it.
  static const record::Fields<Commit> f{
      field("Type", &Commit::Type).doc("type is the conventional-commit type, \"chore\" by default").omitEmpty(),
      field("Scope", &Commit::Scope).doc("scope is written in parentheses after the type").omitEmpty(),
      field("Footers", &Commit::Footers).doc("footers is the last paragraph of every commit message").omitEmpty(),
      field("DeprecatedTitle", &Commit::DeprecatedTitle)
          .yaml("title")
          .json("title")
          .doc("title is deprecated and ignored: the title comes from the target name or description")
          .omitEmpty(),
      field("Body", &Commit::Body).doc("body replaces the body derived from the change description").omitEmpty(),
      field("HideCredit", &Commit::HideCredit).doc("hidecredit leaves the credit line out").omitEmpty(),
      field("Squash", &Commit::Squash)
          .doc("squash replaces the commits of the working branch by one commit after each commit")
          .omitEmpty(),
  };
  return f;
}

bool Commit::IsGiven() const {
  // An optional counts as soon as it is present, even as "" or false, whereas an explicit
  // `hidecredit: false` looks the same as an absent one. After Validate the type is set, so the
  // answer is then true even for an empty block.
  return Type.has_value() || Squash.has_value() || HideCredit || !Scope.empty() || !Footers.empty() ||
         !DeprecatedTitle.empty() || !Body.empty() || !Title.empty();
}

Status Commit::Validate() {
  if (!Type) Type = "chore";
  if (!DeprecatedTitle.empty()) {
    log::Warningf(
        "commitMessage.title is deprecated and will be ignored. The commit title is now always generated from the "
        "target name or description.");
    // Clearing it keeps a second Generate on the same record from warning again.
    DeprecatedTitle.clear();
  }
  return {};
}

Result<Commit> Commit::ParseMessage(const std::string& description) const {
  if (description.empty()) return fail(ErrEmptyCommitMessage);
  Commit parsed;
  parsed.Type = Type;
  parsed.Scope = Scope;
  parsed.Footers = Footers;
  parsed.HideCredit = HideCredit;

  std::vector<std::string> lines;
  // Splits at line feeds only, so a carriage return stays in its line. At least one line is
  // stored, which makes lines.front() valid.
  for (size_t start = 0;;) {
    size_t nl = description.find('\n', start);
    lines.push_back(description.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // What the header puts before the title: "type: ", "type(scope): " or "scope: ".
  size_t budget = 0;
  // The 2 stands for ": " after the type; for a scope it is the parentheses, or ": " when there is
  // no type. "fix(deps): " gives 3+2+4+2 = 11 bytes.
  if (Type && !Type->empty()) budget += Type->size() + 2;
  if (!Scope.empty()) budget += Scope.size() + 2;
  const std::string& first = lines.front();
  // A prefix too long to leave room for a cut title leaves the title whole.
  if (budget <= 69 && first.size() > kTitleLimit - budget) {
    // With "chore: " the budget is 7, so an 80-byte title keeps 72-3-7 = 62 bytes plus "..." and
    // the other 18 open the body. The guard of 69 keeps this unsigned subtraction from wrapping;
    // at exactly 69 nothing but the dots remains.
    size_t keep = kTitleLimit - 3 - budget;
    parsed.Title = first.substr(0, keep) + "...";
    parsed.Body = "... " + first.substr(keep) + "\n";
  } else {
    parsed.Title = first;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    parsed.Body += lines[i];
    if (i + 1 < lines.size()) parsed.Body += "\n";
  }
  while (!parsed.Body.empty() && parsed.Body.back() == '\n') parsed.Body.pop_back();
  // Replaces everything derived, including the carried-over end of a cut title.
  if (!Body.empty()) parsed.Body = Body;
  return parsed;
}

Result<std::string> Commit::Generate(const std::string& description) {
  (void)Validate();
  auto parsed = ParseMessage(description);
  if (!parsed) {
    log::Errorf("%s", parsed.error().message());
    return fail(parsed.error());
  }
  // The message template, spelled out:
  // {{if .Type}}{{.Type}}{{if .Scope}}({{.Scope}}){{end}}: {{else}}{{if .Scope}}{{.Scope}}: {{end}}{{end}}{{.Title}}
  // {{ if .Body }}\n\n{{ .Body }}{{ end }}{{ if not .HideCredit }}\n\n<credit>{{end}}{{ if .Footers }}\n\n{{ .Footers }}{{ end }}
  const std::string type = parsed->Type.value_or("");
  std::string message;
  if (!type.empty()) {
    message += type;
    if (!parsed->Scope.empty()) message += "(" + parsed->Scope + ")";
    message += ": ";
  } else if (!parsed->Scope.empty()) {
    message += parsed->Scope + ": ";
  }
  message += parsed->Title;
  if (!parsed->Body.empty()) message += "\n\n" + parsed->Body;
  if (!parsed->HideCredit) message += std::string("\n\n") + kCreditLine;
  if (!parsed->Footers.empty()) message += "\n\n" + parsed->Footers;
  // Pushed and kept: no secret nor address credential goes along.
  return redact::Text(message);
}

}  // namespace korvatine::plugins::scms::git::commit
