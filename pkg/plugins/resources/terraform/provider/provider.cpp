// The terraform/provider resource: settings, reading, condition and target.

#include "pkg/plugins/resources/terraform/provider/provider.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/hcl/hcl.hpp"
#include "lib/strings/strings.hpp"
#include "lib/tfprovider/tfprovider.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::terraform::provider {

using core::result::FAILURE;

// The table is built on the first call and lives as long as the program, so the returned reference
// stays valid.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File)
          .doc("file is the Terraform file: a path, a file:// path or, for conditions, an http(s) address")
          .omitEmpty(),
      field("Files", &S::Files).doc("files are several Terraform files; exclusive with file").omitEmpty(),
      field("Value", &S::Value).doc("value is the version constraint to set in place of the source's value").omitEmpty(),
      field("Provider", &S::Provider)
          .doc("provider is the provider's local name in required_providers, such as aws")
          .omitEmpty(),
  };
  return f;
}

// Shares the lock kind's checks but passes its own errors, so that the logged problems name
// terraform/provider. The error for giving both file and files is the same in both kinds and needs
// no parameter.
Status Spec::Validate() const {
  return lock::validateFilesAndProvider(File, Files, Provider, ErrSpecFileUndefined, ErrSpecProviderUndefined);
}

TerraformProvider::TerraformProvider(Spec spec) : FileKind(std::move(spec)) {}

Result<std::unique_ptr<TerraformProvider>> TerraformProvider::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<TerraformProvider>(new TerraformProvider(std::move(*s)));
}

Status TerraformProvider::Source(const Context&, const Resolver&, core::result::Source&) {
  return fail("Source not supported for the plugin terraform/provider");
}

// Reads the constraint from the tokens of the provider's entry without evaluating the expression.
// Blocks that lack required_providers or the provider are passed over and leave an earlier find in
// place.
Result<std::string> TerraformProvider::Query(const utils::hclfiles::File& f) const {
  auto tree = lock::ParseHcl(f.content, f.originalFilePath);
  if (!tree) return fail(tree.error());
  std::optional<std::string> found;
  for (const auto& block : tree->body.blocks) {
    if (block.type != "terraform") continue;
    const hcl::Block* rp = hcl::FindBlock(block.body, "required_providers");
    if (rp == nullptr) continue;
    const hcl::Attribute* a = hcl::FindAttribute(rp->body, spec_.Provider);
    if (a == nullptr) continue;
    // Set once the identifier version has been seen; the next quoted literal is then the
    // constraint. In { source = "hashicorp/aws", version = "~> 5.0" } the source's literal comes
    // while this is still false and is skipped.
    bool armed = false;
    for (const hcl::Token& t : tree->ExpressionTokens(*a)) {
      if (t.type == hcl::TokenType::Ident && tree->TokenText(t) == "version") {
        armed = true;
      } else if (armed && t.type == hcl::TokenType::QuotedLit) {
        found = std::string(tree->TokenText(t));
        // Leaves only the token loop. The block loop goes on, so a later terraform block can
        // replace the value.
        break;
      }
    }
  }
  if (!found)
    return fail(format("%s cannot find value for %q from file %q", FAILURE, spec_.Provider,
                       url::RedactText(f.originalFilePath)));
  return *found;
}

// Parses the text again, edits and formats it, and stores the result in files_ for finish to
// write. The stored text is replaced only after every step has worked. The key must already be in
// files_, because at() throws for an unknown one.
Status TerraformProvider::Apply(const std::string& key, const std::string& constraint) {
  utils::hclfiles::File& f = files_.at(key);
  auto tree = lock::ParseHcl(f.content, f.originalFilePath);
  if (!tree) return fail(tree.error());
  auto updater = tfprovider::ProviderUpdater::New(spec_.Provider, constraint);
  if (!updater) return fail(updater.error());
  hcl::Editor e(*tree);
  if (auto st = updater->Update(*tree, e, f.originalFilePath); !st) return st;
  auto formatted = hcl::Format(e.Bytes());
  if (!formatted) return fail(formatted.error());
  f.content = std::move(*formatted);
  return {};
}

Status TerraformProvider::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                                    bool& pass, std::string& message) {
  // Both outputs are reset first, so an early error return cannot leave the verdict of a previous
  // call behind.
  pass = false;
  message.clear();
  auto one = conditionFile(resolver, "terraform/provider");
  if (!one) return fail(one.error());
  const utils::hclfiles::File& f = **one;
  auto cur = Query(f);
  if (!cur) return fail(cur.error());
  const std::string value = spec_.Value.empty() ? source : spec_.Value;
  // Constraints are compared as text, not by meaning: "~> 5.0" and "~>5.0" count as different.
  lock::conditionVerdict(spec_.Provider, url::RedactText(f.originalFilePath), *cur, value, *cur == value, pass,
                         message);
  return {};
}

Status TerraformProvider::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver,
                                 bool dryRun, core::result::Target& result) {
  if (auto st = targetFiles(resolver, url::RedactText(spec_.File)); !st) return st;

  const std::string value = core::pipeline::resource::TargetValue(spec_.Value, source, result);

  std::vector<std::string> notes, changed;
  for (const auto& [key, f] : files_) {
    auto cur = Query(f);
    if (!cur) return fail(cur.error());
    // Overwritten for each file, so the last one visited is what remains.
    result.Information = *cur;
    const std::string shown = url::RedactText(f.originalFilePath);
    if (*cur == value) {
      notes.push_back(format("%q already set to %q, from file %q, ", spec_.Provider, value, shown));
      // An unchanged file gets a note but is neither edited nor listed for writing.
      continue;
    }
    notes.push_back(format("%q updated from %q to %q in file %q", spec_.Provider, *cur, value, shown));
    // Changes only the text in memory. If a later file fails, the return skips finish and nothing
    // is written for the earlier ones.
    if (auto st = Apply(key, value); !st) return st;
    changed.push_back(key);
  }

  return finish(std::move(notes), changed, dryRun, result);
}

}  // namespace korvatine::plugins::resources::terraform::provider
