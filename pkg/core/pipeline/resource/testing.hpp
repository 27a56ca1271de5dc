/*
 * Lets a test play out resource outcomes through settings alone and then inspect the calls.
 * ScopedTestKind adds a row to the kind table; the row's constructor decodes a TestSpec and builds
 * a TestResource, which acts as the spec says. The constructor and the three stage operations
 * write to one TestProbe, held by shared pointer, so counts from several resources add up there.
 * Construct the ScopedTestKind before building an entry of its kind, and keep it alive while
 * entries are being built.
 */
#pragma once
// A small resource kind for tests, scripted by its settings, that tells the test
// how it was built and called.

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/core/pipeline/resource/resource.hpp"

namespace korvatine::core::pipeline::resource {

// The defaults describe a quiet run: a condition that does not pass, a target that changes
// nothing, and no error or throw.
struct TestSpec {
  std::string Value;    ///< value a source finds
  std::string Old;      ///< value a target finds before its change
  std::string Fail;     ///< error text the operation returns
  bool Pass = false;    ///< a condition's answer
  std::string Message;  ///< description or condition message
  bool Changed = false; ///< a target changes something
  std::vector<std::string> Files;
  std::string File;     ///< file a source reads or a target writes, through the resolver
  std::string Token;    ///< a secret that ReportConfig leaves out
  bool Invalid = false; ///< the constructor refuses these settings
  std::string Throw;    ///< the operation throws a std::runtime_error with this text

  static const record::Fields<TestSpec>& fields() {
    using record::field;
    using S = TestSpec;
    static const record::Fields<S> f{
        field("Value", &S::Value).omitEmpty(),   field("Old", &S::Old).omitEmpty(),
        field("Fail", &S::Fail).omitEmpty(),     field("Pass", &S::Pass).omitEmpty(),
        field("Message", &S::Message).omitEmpty(), field("Changed", &S::Changed).omitEmpty(),
        field("Files", &S::Files).omitEmpty(),   field("File", &S::File).omitEmpty(),
        field("Token", &S::Token).omitEmpty(),   field("Invalid", &S::Invalid).omitEmpty(),
        field("Throw", &S::Throw).omitEmpty(),
    };
    return f;
  }
};

/// What the test kind saw.
struct TestProbe {
  // Stage calls are counted on entry, so a call that throws or fails is counted as well. `writes`
  // rises only for a changing target outside dry run.
  int built = 0, sources = 0, conditions = 0, targets = 0, writes = 0;
  bool lastScmSet = false;
  bool lastDryRun = false;
  std::string lastInput;
  // Not owned: it may be compared or used only while the handler passed to the stage is alive.
  scm::ScmHandler* lastScm = nullptr;
  core::pathresolver::Resolver lastResolver;
};

class TestResource : public Resource {
 public:
  TestResource(TestSpec spec, std::shared_ptr<TestProbe> probe) : spec_(std::move(spec)), probe_(std::move(probe)) {}

  Status Condition(const Context&, const std::string& source, scm::ScmHandler* scm,
                   const core::pathresolver::Resolver& resolver, bool& pass, std::string& message) override {
    ++probe_->conditions;
    probe_->lastInput = source;
    probe_->lastScm = scm;
    probe_->lastResolver = resolver;
    // Throw comes after the probe is filled and before any answer is set, so a test can see that
    // the call happened and that no answer was given.
    if (!spec_.Throw.empty()) throw std::runtime_error(spec_.Throw);
    // The answer is set before the failure return, because callers read `pass` and `message` also
    // when an error comes back.
    pass = spec_.Pass;
    message = spec_.Message;
    if (!spec_.Fail.empty()) return fail(spec_.Fail);
    return {};
  }

  record::Any ReportConfig() override {
    // Only the copy loses its token; the resource keeps its own settings.
    TestSpec shown = spec_;
    shown.Token.clear();
    return record::Any::of(shown);
  }

  Status Source(const Context&, const core::pathresolver::Resolver& resolver,
                result::Source& result) override {
    ++probe_->sources;
    probe_->lastResolver = resolver;
    if (!spec_.Throw.empty()) throw std::runtime_error(spec_.Throw);
    if (!spec_.Fail.empty()) return fail(spec_.Fail);
    // File takes precedence over Value. A path that resolves but cannot be opened gives an empty
    // value, not an error.
    std::string value = spec_.Value;
    if (!spec_.File.empty()) {
      auto path = resolver.Resolve(spec_.File);
      if (!path) return fail(path.error());
      std::ifstream in(*path);
      std::stringstream ss;
      ss << in.rdbuf();
      value = ss.str();
    }
    result.Information = value;
    result.Result = result::SUCCESS;
    // With Value "1.0" and no Message the description is "found 1.0".
    result.Description = spec_.Message.empty() ? "found " + value : spec_.Message;
    return {};
  }

  Status Target(const Context&, const std::string& source, scm::ScmHandler* scm,
                const core::pathresolver::Resolver& resolver, bool dryRun,
                result::Target& result) override {
    ++probe_->targets;
    probe_->lastInput = source;
    probe_->lastScm = scm;
    probe_->lastDryRun = dryRun;
    probe_->lastResolver = resolver;
    if (!spec_.Throw.empty()) throw std::runtime_error(spec_.Throw);
    if (!spec_.Fail.empty()) return fail(spec_.Fail);
    // The path is resolved before the dry run check, so a resolver error shows in a dry run too.
    std::string path;
    if (!spec_.File.empty()) {
      auto p = resolver.Resolve(spec_.File);
      if (!p) return fail(p.error());
      path = *p;
    }
    // Both values are reported even when nothing changes or in a dry run.
    result.Information = spec_.Old;
    result.NewInformation = source;
    if (!spec_.Changed) {
      result.Result = result::SUCCESS;
      result.Description = "nothing to change";
      return {};
    }
    result.Changed = true;
    result.Result = result::ATTENTION;
    result.Description = spec_.Message;
    result.Files = spec_.Files;
    if (!dryRun) {
      // The write is counted also without a File. With one, the file's former content is replaced
      // by `source`.
      ++probe_->writes;
      if (!path.empty()) std::ofstream(path) << source;
    }
    return {};
  }

 private:
  TestSpec spec_;
  std::shared_ptr<TestProbe> probe_;
};

/// Registers the test kind under `kind` for the life of the object.
class ScopedTestKind {
 public:
  explicit ScopedTestKind(std::string kind = "test") : probe(std::make_shared<TestProbe>()) {
    Kind row;
    // The constructor captures the probe itself, not `this`, so resources already built can go on
    // using it after this object is gone.
    auto p = probe;
    row.New = [p](const Value& spec, bool scmSet) -> Result<std::unique_ptr<Resource>> {
      // Counted before decoding, so refused settings count as built too.
      ++p->built;
      p->lastScmSet = scmSet;
      auto s = record::decodeAs<TestSpec>(spec);
      if (!s) return fail(s.error());
      if (s->Invalid) return fail("invalid test spec");
      return std::unique_ptr<Resource>(std::make_unique<TestResource>(std::move(*s), p));
    };
    row.ZeroSpec = [] { return record::Any::of(TestSpec{}); };
    undo_ = RegisterKind(kind, std::move(row));
  }
  ~ScopedTestKind() { undo_(); }
  // A copy would call the same undo function a second time from its destructor.
  ScopedTestKind(const ScopedTestKind&) = delete;
  ScopedTestKind& operator=(const ScopedTestKind&) = delete;

  std::shared_ptr<TestProbe> probe;

 private:
  std::function<void()> undo_;
};

}  // namespace korvatine::core::pipeline::resource
