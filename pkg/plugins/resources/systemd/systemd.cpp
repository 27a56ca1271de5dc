// The systemd resource: settings, reading, source, condition and target.

#include "pkg/plugins/resources/systemd/systemd.hpp"

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/pipeline/resource/settings.hpp"

namespace korvatine::plugins::resources::systemd {

// No field is marked as required here. Validate reports the missing ones instead, all in one
// message.
const record::Fields<Spec>& Spec::fields() {
  using S = Spec;
  static const record::Fields<S> f{
      field("File", &S::File).doc("file is the path of the systemd unit file").omitEmpty(),
      field("Section", &S::Section).doc("section is the section name without brackets, compared exactly").omitEmpty(),
      field("Option", &S::Option).doc("option is the option name, compared exactly").omitEmpty(),
      field("Index", &S::Index)
          .doc("index selects one occurrence of a repeated option in the section, from 0; without it a condition "
               "and a target look at every occurrence")
          .omitEmpty(),
      field("Value", &S::Value).doc("value is written or expected in place of the source's value").omitEmpty(),
  };
  return f;
}

// Gathers every problem before failing, so one run shows them all, separated by blank lines. An
// absent index or 0 passes and -1 is refused. Later code casts the index to size_t, where -1 would
// turn into a huge number.
Status Spec::Validate() const {
  std::vector<std::string> errs;
  if (File.empty()) errs.emplace_back("the attribute `spec.file` is required.");
  if (Section.empty()) errs.emplace_back("the attribute `spec.section` is required.");
  if (Option.empty()) errs.emplace_back("the attribute `spec.option` is required.");
  if (Index && *Index < 0) errs.emplace_back("the attribute `spec.index` must be greater than or equal to 0.");
  if (errs.empty()) return {};
  const std::string joined = strings::Join(errs, "\n\n");
  return fail(format("validation error: the provided manifest configuration had the following validation errors:\n%s",
                     joined));
}

Systemd::Systemd(Spec spec) : spec_(std::move(spec)), contentRetriever_(std::make_unique<core::text::Text>()) {}

Result<std::unique_ptr<Systemd>> Systemd::New(const Value& spec) {
  auto s = core::pipeline::resource::DecodeSpec<Spec>(spec);
  if (!s) return fail(s.error());
  std::unique_ptr<Systemd> r(new Systemd(std::move(*s)));
  return r;
}

record::Any Systemd::ReportConfig() {
  // The path is redacted in a copy, as spec_ must keep the real one for opening the file.
  Spec shown = spec_;
  shown.File = url::RedactText(shown.File);
  return record::Any::of(shown);
}

// Reads and parses the file once and returns its text, all its options and the positions of those
// that match the section and name. With matches at positions 2, 5 and 6 of all, selected is {2, 5,
// 6}, and index 1 means all[5]. On success selected is never empty, which callers rely on.
Result<Systemd::Options> Systemd::readOptions(const std::string& path) {
  // The redacted form is for messages only; the file is opened with the real path.
  const std::string shown = url::RedactText(path);
  if (!contentRetriever_->FileExists(path)) return fail(format("the file %q does not exist", shown));
  auto text = contentRetriever_->ReadAll(path);
  if (!text) return fail(errorf("reading systemd unit file: %w", text.error()));
  auto all = unitfile::Read(*text);
  if (!all) return fail(errorf("parsing systemd unit file: %w", all.error()));
  // The text is kept beside the parsed options because Target needs both to write its edits.
  Options o{std::move(*text), std::move(*all), {}};
  for (size_t i = 0; i < o.all.size(); ++i)
    if (o.all[i].section == spec_.Section && o.all[i].name == spec_.Option) o.selected.push_back(i);
  if (o.selected.empty())
    return fail(format("option %q with index %d not found in section %q", spec_.Option, index(), spec_.Section));
  return o;
}

namespace {
// Source and Target share this fixed error and put the details into the result's description.
const Error ErrIndexNotFound("index not found in systemd file");
}  // namespace

Status Systemd::Source(const Context&, const Resolver& resolver, core::result::Source& result) {
  auto path = resolver.Resolve(spec_.File);
  if (!path) return fail(path.error());
  const std::string shown = url::RedactText(*path);
  auto o = readOptions(*path);
  if (!o) return fail(errorf("fail reading systemd unit file %q: %w", shown, o.error()));
  // readOptions only promises at least one match. With two matches, indexes 0 and 1 pass this
  // check and 2 fails it.
  if (static_cast<size_t>(index()) >= o->selected.size()) {
    result.Result = core::result::FAILURE;
    result.Description = format("option %q with index %d not found in section %q in the systemd unit file %q",
                                spec_.Option, index(), spec_.Section, shown);
    return fail(ErrIndexNotFound);
  }
  const auto& opt = o->all[o->selected[static_cast<size_t>(index())]];
  result.Result = core::result::SUCCESS;
  result.Information = opt.value;
  result.Description = format("value %q found for option %q in section %q in the systemd unit file %q", opt.value,
                              spec_.Option, spec_.Section, shown);
  return {};
}

Status Systemd::Condition(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool& pass,
                          std::string& message) {
  // Set first, so that each early return below leaves the condition unmet without saying so again.
  pass = false;
  message.clear();
  auto path = resolver.Resolve(spec_.File);
  if (!path) return fail(path.error());
  const std::string shown = url::RedactText(*path);
  auto o = readOptions(*path);
  if (!o) return fail(o.error());
  // An empty value in the settings means "use the source", so an empty string can't be demanded
  // through the settings alone.
  const std::string expected = spec_.Value.empty() ? source : spec_.Value;
  if (spec_.Index) {
    // An index past the last occurrence is an unmet condition with a message, not an error. An
    // option that is absent altogether has already failed in readOptions.
    if (static_cast<size_t>(*spec_.Index) >= o->selected.size()) {
      message = format("option %q with index %d not found in section %q in the systemd unit file %q", spec_.Option,
                       *spec_.Index, spec_.Section, shown);
      return {};
    }
    const auto& opt = o->all[o->selected[static_cast<size_t>(*spec_.Index)]];
    if (opt.value != expected) {
      message = format("option %q value %q doesn't match expected value %q", opt.name, opt.value, expected);
      return {};
    }
  } else {
    // Without an index each occurrence must match. For the values a, b, a and the expected value
    // a, one differs, so the condition is not met. The loop does not stop at the first difference,
    // so the log lists them all and the message gives their number.
    int differing = 0;
    for (size_t i = 0; i < o->selected.size(); ++i) {
      const auto& opt = o->all[o->selected[i]];
      if (opt.value == expected) continue;
      log::Debugf("option %d %q value %q doesn't match expected value %q", i, opt.name, opt.value, expected);
      ++differing;
    }
    if (differing > 0) {
      message = format("%d option(s) %q value(s) doesn't match expected value %q", differing, spec_.Option, expected);
      return {};
    }
  }
  // Reached only when the occurrences looked at equal the expected value, so this one serves as
  // the example in the message.
  const auto& opt = o->all[o->selected[static_cast<size_t>(index())]];
  pass = true;
  message = format("option %q matching value %q found in section %q", opt.name, opt.value, opt.section);
  return {};
}

// Works out which occurrences differ, fills in the result, and writes the file only when something
// differs and this is not a dry run.
Status Systemd::Target(const Context&, const std::string& source, ScmHandler*, const Resolver& resolver, bool dryRun,
                       core::result::Target& result) {
  auto path = resolver.Resolve(spec_.File);
  if (!path) return fail(path.error());
  const std::string shown = url::RedactText(*path);
  const std::string file = url::RedactText(spec_.File);
  auto o = readOptions(*path);
  if (!o) return fail(o.error());
  // This check must come before the lookups below, which use the index without testing its range
  // again.
  if (static_cast<size_t>(index()) >= o->selected.size()) {
    result.Result = core::result::FAILURE;
    result.Description = format("option %q with index %d not found in section %q in the systemd unit file %q",
                                spec_.Option, index(), spec_.Section, shown);
    return fail(ErrIndexNotFound);
  }
  const std::string expected = spec_.Value.empty() ? source : spec_.Value;
  result.NewInformation = expected;

  std::vector<size_t> toChange;  // indexes into `all`
  if (spec_.Index) {
    // Turns the index among the matches into a position in all, which is the numbering that
    // toChange and the edits use.
    size_t at = o->selected[static_cast<size_t>(*spec_.Index)];
    const auto& opt = o->all[at];
    if (opt.value == expected) {
      result.Result = core::result::SUCCESS;
      result.Information = expected;
      result.Description =
          format("option %q value %q matches expected value %q for file %q", opt.name, opt.value, expected, file);
      return {};
    }
    toChange.push_back(at);
    result.Information = opt.value;
  } else {
    std::string before;
    for (size_t i = 0; i < o->selected.size(); ++i) {
      const auto& opt = o->all[o->selected[i]];
      if (opt.value == expected) continue;
      log::Debugf("option %d %q value %q doesn't match expected value %q", i, opt.name, opt.value, expected);
      toChange.push_back(o->selected[i]);
      // Collects the old values for the report. With the values a, b, c and the expected value b,
      // before becomes "a, c" and toChange holds the positions of a and c.
      before += (before.empty() ? "" : ", ") + opt.value;
    }
    if (toChange.empty()) {
      result.Result = core::result::SUCCESS;
      result.Information = expected;
      result.Description = format("option %q value(s) match expected value %q for file %q", spec_.Option, expected, file);
      return {};
    }
    result.Information = before;
  }
  // Set ahead of the dry-run return, so a dry run reports the same change and file as a real one.
  result.Changed = true;
  result.Result = core::result::ATTENTION;
  result.Files = {*path};
  if (dryRun) {
    const auto& opt = o->all[o->selected[static_cast<size_t>(index())]];
    result.Description =
        format("option %q value %q should be updated to %q for file %q", opt.name, opt.value, expected, file);
    return {};
  }
  std::vector<unitfile::Edit> edits;
  for (size_t at : toChange) {
    // The new value is the same for each edit; only the position differs.
    edits.push_back(unitfile::Edit{at, expected});
    const auto& opt = o->all[at];
    result.Description = format("option %q value %q updated to %q for file %q", opt.name, opt.value, expected, file);
  }
  // The edits go in together against the text and positions of a single read, so one change can't
  // make the position of the next one stale. If this step fails, the function returns before
  // anything is written.
  auto text = unitfile::Apply(o->text, o->all, std::move(edits));
  if (!text) return fail(errorf("updating systemd unit file: %w", text.error()));
  if (auto st = contentRetriever_->WriteToFile(*text, *path); !st)
    return fail(errorf("writing systemd unit file: %w", st.error()));
  return {};
}

}  // namespace korvatine::plugins::resources::systemd
