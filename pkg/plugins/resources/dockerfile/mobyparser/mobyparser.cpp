/*
 * Resolves a position text to one argument of a parsed Dockerfile, then compares that argument or
 * rewrites it. FindInstruction and ReplaceInstructions share one path: parse the content, split
 * the position with getPositionKeys, find the argument with locate. Replacing goes on through
 * replace, which edits the text, and changedLines, which derives the line report by comparing old
 * and new text. No state is kept between calls besides the regular expressions, each compiled once
 * on first use.
 */
#include "pkg/plugins/resources/dockerfile/mobyparser/mobyparser.hpp"

#include <algorithm>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/regexp/regexp.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::dockerfile::mobyparser {

namespace syntax = ::korvatine::dockerfile;

namespace {

// The digits may be missing here, so "FROM[][0]" still counts as a position and getPositionKeys
// can report the empty index instead of taking the whole text as a keyword.
const regexp::Regexp& positionKeyRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(^(.*)\[[[:digit:]]*\]\[[[:digit:]]*\]$)");
  return re;
}
const regexp::Regexp& positionRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(^(.*)(?:\[[[:digit:]]*\]){2}$)");
  return re;
}
// Anchored at the end only, so it captures the second-last bracket pair: 2 in "a[b][2][007]".
const regexp::Regexp& instructionRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\[([[:digit:]]*)\]\[[[:digit:]]*\]$)");
  return re;
}
const regexp::Regexp& elementRegex() {
  static const regexp::Regexp re = regexp::Regexp::MustCompile(R"(\[([[:digit:]]*)\]$)");
  return re;
}

// Turns captured digits into a number. Leading zeros are harmless ("007" gives 7); `what` names
// the index in the error text.
Result<size_t> index(const std::string& position, const std::string& digits, const char* what) {
  if (digits.empty()) return fail(format("position %q: the %s index holds no digits", position, what));
  auto n = strings::ParseInt(digits);
  if (!n) return fail(format("position %q: the %s index %s is too large", position, what, digits));
  return static_cast<size_t>(*n);
}

}  // namespace

bool isPositionKeys(const std::string& position) { return positionKeyRegex().MatchString(position); }

Result<PositionKeys> getPositionKeys(const std::string& position) {
  if (!isPositionKeys(position)) return PositionKeys{position, 0, 0};
  PositionKeys keys;
  // The greedy group leaves just the last two pairs out, so "a[b][2][007]" has the keyword "a[b]".
  keys.keyword = positionRegex().FindStringSubmatch(position)[1];
  auto i = index(position, instructionRegex().FindStringSubmatch(position)[1], "instruction");
  // The second index is read only if the first is good; otherwise a placeholder 0 stands in and
  // the instruction error is the one reported.
  auto e = i ? index(position, elementRegex().FindStringSubmatch(position)[1], "argument") : Result<size_t>(0);
  if (!i || !e) {
    const Error& err = !i ? i.error() : e.error();
    log::Errorf("err - %s", err.message());
    return fail(err);
  }
  keys.instruction = *i;
  keys.element = *e;
  return keys;
}

Found locate(const syntax::Document& doc, const PositionKeys& keys) {
  // Only the wanted keyword is lowered, so the comparison relies on the document holding its
  // keywords in lower case.
  const std::string keyword = strings::ToLowerASCII(keys.keyword);
  size_t seen = 0;
  for (size_t k = 0; k < doc.instructions.size(); ++k) {
    const syntax::Instruction& ins = doc.instructions[k];
    if (ins.keyword != keyword) continue;
    // seen counts instructions of this keyword alone: for FROM[1][0] the first FROM is skipped at
    // 0 and the second is taken at 1, whatever lies between them.
    if (seen++ != keys.instruction) continue;
    if (keys.element >= ins.args.size()) return {};
    return {true, k, keys.element, ins.args[keys.element].text};
  }
  return {};
}

Result<Replaced> replace(std::string_view text, const syntax::Document& doc, const PositionKeys& keys,
                         const std::string& value) {
  Found f = locate(doc, keys);
  // SetArgument runs only for a real change, so a value that is already there leaves the text
  // untouched and cannot fail.
  if (!f.found || f.previous == value) return Replaced{f.found, f.previous, std::string(text)};
  auto out = syntax::SetArgument(text, doc, f.instruction, f.element, value);
  if (!out) return fail(out.error());
  return Replaced{true, f.previous, std::move(*out)};
}

// Strips the common lines at both ends and pairs what is left by index. If two lines become one,
// the second is paired with "".
types::ChangedLines changedLines(std::string_view before, std::string_view after) {
  const std::vector<std::string> a = strings::Split(before, "\n"), b = strings::Split(after, "\n");
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  // Subtracting head keeps the two ends from sharing a line: going from "x\nx" to "x", head is 1
  // and tail must stay 0, or endB would fall below head.
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  types::ChangedLines changed;
  const size_t endA = a.size() - tail, endB = b.size() - tail;
  for (size_t k = head; k < std::max(endA, endB); ++k) {
    types::LineDiff d{k < endA ? a[k] : "", k < endB ? b[k] : ""};
    // Lines inside the block that happen to be equal at the same index are left out.
    if (d.Original != d.New) changed[static_cast<int>(k)] = std::move(d);
  }
  return changed;
}

bool MobyParser::FindInstruction(std::string_view content, const std::string& stage) const {
  auto doc = syntax::Parse(content);
  if (!doc) {
    log::Errorf("%s", doc.error().message());
    return false;
  }
  auto keys = getPositionKeys(Instruction);
  if (!keys) {
    // A bad position is logged twice, here and, with the "err - " prefix, in getPositionKeys.
    log::Errorf("%s", keys.error().message());
    return false;
  }
  Found f = locate(*doc, *keys);
  if (!f.found) {
    log::Infof("%s Instruction %q wasn't found", "✗", Instruction);
    return false;
  }
  if (f.previous == Value) {
    log::Infof("%s Instruction %q is correctly set to %q", "✔", Instruction, Value);
    return true;
  }
  // Also logged when Value is empty and the argument is not, although the answer is then true.
  log::Infof("%s Instruction %q found but incorrectly set to %q instead of %q", "✗", Instruction, f.previous, Value);
  // Without an expected value, being there is enough.
  return Value.empty();
}

std::string MobyParser::GetInstruction(std::string_view, const std::string&) const {
  log::Warningf("Get Instruction is not yet supported for the MobyParser, if needed switch to the simpletextparser");
  return "";
}

Result<types::Replacement> MobyParser::ReplaceInstructions(std::string_view content, const std::string& value,
                                                           const std::string& stage) const {
  auto doc = syntax::Parse(content);
  if (!doc) return fail(doc.error());
  auto keys = getPositionKeys(Instruction);
  if (!keys) return fail(keys.error());
  auto r = replace(content, *doc, *keys, value);
  if (!r) return fail(r.error());
  // replace treats a missing argument as no change; here it becomes an error, so a target cannot
  // silently do nothing.
  if (!r->found) return fail(format("%s cannot find instruction %q", "✗", Instruction));
  if (r->previous == value) {
    log::Infof("%s Instruction %q already set to %q, nothing else need to be done", "✔", Instruction, value);
    return types::Replacement{std::string(content), {}};
  }
  log::Infof("%s Instruction %q, was updated from %q to %q", "⚠", Instruction, r->previous, value);
  types::Replacement out;
  // The lines must be compared before the next statement moves the new text away.
  out.Lines = changedLines(content, r->content);
  out.Content = std::move(r->content);
  return out;
}

}  // namespace korvatine::plugins::resources::dockerfile::mobyparser
