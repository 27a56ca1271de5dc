/*
 * Walks the top-level blocks of a parsed file and records in the caller's editor where one
 * provider's version constraint is to be replaced. A required_providers entry may be a bare string
 * or an object, and the two are told apart by scanning the expression's tokens. The parsed file
 * itself is not changed. Edits recorded before a failure stay in the editor, so its result is
 * meaningful only after success.
 */
#include "lib/tfprovider/tfprovider.hpp"

#include <vector>

#include "lib/format/format.hpp"

namespace korvatine::tfprovider {

namespace {

using T = hcl::TokenType;

// The tokens of `a`'s expression with their indices in the file, without line ends and comments.
std::vector<size_t> expressionTokens(const hcl::File& f, const hcl::Attribute& a) {
  // With line ends and comments dropped, neighbours in this list are neighbours in the grammar,
  // which the k + 1 and k + 2 lookups in Update rely on.
  std::vector<size_t> out;
  for (size_t i = a.firstToken; i <= a.lastToken && i < f.tokens.size(); ++i)
    if (f.tokens[i].type != T::Newline && f.tokens[i].type != T::Comment) out.push_back(i);
  return out;
}

// Whether tokens [from, ...) of `toks` start with one plain quoted string; its last token index goes to `close`.
bool plainString(const hcl::File& f, const std::vector<size_t>& toks, size_t from, size_t& close) {
  if (from >= toks.size() || f.tokens[toks[from]].type != T::OQuote) return false;
  size_t k = from + 1;
  // The literal is optional because `""` is just an opening and a closing quote. In `"${var.v}"` a
  // template token follows the opening quote, so the closing-quote check fails.
  if (k < toks.size() && f.tokens[toks[k]].type == T::QuotedLit) ++k;
  if (k >= toks.size() || f.tokens[toks[k]].type != T::CQuote) return false;
  close = k;
  return true;
}

}  // namespace

Result<ProviderUpdater> ProviderUpdater::New(std::string name, std::string constraint) {
  if (name.empty()) return fail("the provider name to update is empty");
  if (constraint.empty()) return fail("the version constraint to set is empty");
  return ProviderUpdater(std::move(name), std::move(constraint));
}

Status ProviderUpdater::Update(const hcl::File& file, hcl::Editor& editor, const std::string& filename) const {
  std::string_view base = filename;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) base.remove_prefix(slash + 1);
  if (base == ".terraform.lock.hcl") return {};
  const std::string quoted = hcl::Quote(constraint_);

  for (const auto& block : file.body.blocks) {
    if (block.type == "terraform") {
      const hcl::Block* rp = hcl::FindBlock(block.body, "required_providers");
      if (rp == nullptr) continue;
      const hcl::Attribute* a = hcl::FindAttribute(rp->body, name_);
      if (a == nullptr) continue;
      auto toks = expressionTokens(file, *a);
      size_t close = 0;
      // The string has to be the whole expression; one that merely starts a longer expression is
      // not replaced here.
      if (plainString(file, toks, 0, close) && close + 1 == toks.size()) {
        editor.ReplaceRange(a->exprBegin, a->exprEnd, quoted);
        continue;
      }
      if (toks.empty() || file.tokens[toks[0]].type != T::OBrace) continue;
      // The `version` key at the object's own level.
      int depth = 0;
      // The object's own brace brings depth to 1. In `{ x = { version = "1" }, version = "2" }`
      // the first key is met at depth 2 and passed over, the second at depth 1 and replaced.
      for (size_t k = 0; k < toks.size(); ++k) {
        const hcl::Token& t = file.tokens[toks[k]];
        // Template openers count because TemplateSeqEnd lowers the depth; otherwise a "${...}"
        // before the key would leave depth at 0 and the key would be missed.
        if (t.type == T::OBrace || t.type == T::OBrack || t.type == T::OParen || t.type == T::TemplateInterp ||
            t.type == T::TemplateControl)
          ++depth;
        if (t.type == T::CBrace || t.type == T::CBrack || t.type == T::CParen || t.type == T::TemplateSeqEnd) --depth;
        if (depth != 1 || t.type != T::Ident || file.TokenText(t) != "version") continue;
        // Without a following "=" or ":" the word is not a key.
        if (k + 1 >= toks.size() || (file.tokens[toks[k + 1]].type != T::Equal && file.tokens[toks[k + 1]].type != T::Colon))
          continue;
        size_t end = 0;
        if (!plainString(file, toks, k + 2, end))
          return fail(format("cannot update provider %q in file %q: its version is not a plain quoted string", name_,
                             filename));
        editor.ReplaceRange(file.tokens[toks[k + 2]].begin, file.tokens[toks[end]].end, quoted);
        break;
      }
    } else if (block.type == "provider" && block.labels == std::vector<std::string>{name_}) {
      if (hcl::FindAttribute(block.body, "version") != nullptr) editor.SetAttribute(&block, "version", quoted);
    }
  }
  return {};
}

}  // namespace korvatine::tfprovider
