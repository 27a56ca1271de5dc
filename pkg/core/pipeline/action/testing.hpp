#pragma once
// A scripted action kind for tests: its handler records every call and
// answers what the test sets, and its row requires the fake SCM handler.

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/core/pipeline/scm/testing.hpp"

namespace korvatine::core::pipeline::action {

/// The settings of the fake kind.
struct FakeSpec {
  std::string Labels;
  bool Invalid = false;  ///< the constructor refuses these settings

  static const record::Fields<FakeSpec>& fields() {
    using record::field;
    static const record::Fields<FakeSpec> f{
        field("Labels", &FakeSpec::Labels).doc("labels of the request").omitEmpty(),
        field("Invalid", &FakeSpec::Invalid).omitEmpty(),
    };
    return f;
  }
};

/// One call the fake handler saw.
struct FakeCall {
  std::string op;  ///< "CheckActionExist", "CleanAction" or "CreateAction"
  reports::Action report;  ///< the report as it was handed in
  bool reset = false;
};

/// Calls of every fake handler, in order.
struct FakeLog {
  std::vector<FakeCall> calls;
  /// Errors the operations return ("" for none).
  std::string checkError, cleanError, createError;
  /// Link CheckActionExist and CreateAction write ("" leaves it).
  std::string link;

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.op);
    return out;
  }
};

class FakeActionHandler : public ActionHandler {
 public:
  FakeActionHandler(std::shared_ptr<FakeLog> log, FakeSpec spec, std::shared_ptr<scm::ScmHandler> scm)
      : log(std::move(log)), spec(std::move(spec)), scm(std::move(scm)) {}

  Status CheckActionExist(const resource::Context&, reports::Action& report) override {
    log->calls.push_back({"CheckActionExist", report, false});
    if (!log->checkError.empty()) return fail(log->checkError);
    if (!log->link.empty()) report.Link = log->link;
    return {};
  }
  Status CleanAction(const resource::Context&, reports::Action& report) override {
    log->calls.push_back({"CleanAction", report, false});
    if (!log->cleanError.empty()) return fail(log->cleanError);
    return {};
  }
  Status CreateAction(const resource::Context&, reports::Action& report, bool reset) override {
    log->calls.push_back({"CreateAction", report, reset});
    if (!log->createError.empty()) return fail(log->createError);
    if (!log->link.empty()) report.Link = log->link;
    return {};
  }

  std::shared_ptr<FakeLog> log;
  FakeSpec spec;
  std::shared_ptr<scm::ScmHandler> scm;
};

/// A row for the fake kind: SCMs of kind `scmKind` whose handler is exactly
/// a scm::FakeHandler (any other handler counts as another forge's); every handler built reports into `log`.
inline Kind FakeKind(const std::string& scmKind, std::shared_ptr<FakeLog> log) {
  Kind k;
  k.ScmKind = scmKind;
  k.New = [scmKind, log](const Value& spec,
                         const std::shared_ptr<scm::ScmHandler>& handler) -> Result<std::shared_ptr<ActionHandler>> {
    auto decoded = record::decodeAs<FakeSpec>(spec);
    if (!decoded) return fail(decoded.error());
    if (typeid(*handler) != typeid(scm::FakeHandler)) return fail(ScmNotOfKind(scmKind));
    if (decoded->Invalid) return fail("invalid fake spec");
    return std::shared_ptr<ActionHandler>(std::make_shared<FakeActionHandler>(log, *decoded, handler));
  };
  k.ZeroSpec = [] { return record::Any::of(FakeSpec{}); };
  k.SpecSchema = [] { return record::jsonSchema<FakeSpec>(); };
  return k;
}

}  // namespace korvatine::core::pipeline::action
