// CSV documents: rows as maps from header to cell; a writer that rewrites
// only the records whose cells changed, so comment lines, all-empty records
// and untouched records stay byte for byte.

#include "lib/csv/csv.hpp"
#include "lib/format/format.hpp"
#include "lib/query/node.hpp"

namespace korvatine::query {

namespace {

class CsvDocument : public Document {
 public:
  std::vector<csv::Unit> units;
  std::vector<std::string> headers;
  char32_t comma = ',';
  char32_t comment = 0;

  Result<std::string> Write() const override {
    std::vector<Edit> edits;
    for (const auto& row : root->items) {
      bool changed = false;
      for (const auto& [k, v] : row->members) {
        if (!v->fromSource) {
          bool known = false;
          for (const auto& h : headers) known = known || h == k;
          if (!known) return fail(format("column %q is not in the header of the csv file", k));
        }
        changed = changed || v->changed || !v->fromSource;
      }
      if (!changed) continue;
      if (row->tag < 0) return fail("a row of the csv file was replaced by a value");
      const csv::Unit& u = units[static_cast<size_t>(row->tag)];
      // Cells stand in header order; a created one goes to its column by name.
      std::vector<std::string> fields;
      for (size_t c = 0; c < headers.size(); ++c) {
        NodePtr cell = c < row->members.size() && row->members[c].second->fromSource ? row->members[c].second
                                                                                     : row->member(headers[c]);
        fields.push_back(cell ? Print(*cell) : "");
      }
      // A lone empty field is quoted, or the record would read back as an empty line.
      std::string record = fields.size() == 1 && fields[0].empty() ? "\"\"" : csv::FormatRecord(fields, comma, comment);
      edits.push_back(Edit{u.begin, u.end, record + std::string(u.ending)});
    }
    if (root->changed) return fail("the csv document cannot be replaced by a value");
    return ApplyEdits(source, std::move(edits));
  }
};

}  // namespace

Result<std::shared_ptr<Document>> ParseCSV(std::string_view text, char32_t comma, char32_t comment) {
  auto doc = std::make_shared<CsvDocument>();
  doc->source = std::string(text);
  doc->comma = comma;
  doc->comment = comment;
  csv::Options options;
  options.comma = comma;
  options.comment = comment;
  auto units = csv::Read(doc->source, options);
  if (!units) return fail(units.error());
  doc->units = std::move(*units);
  doc->root = std::make_shared<Node>();
  doc->root->kind = Kind::List;
  doc->root->fromSource = true;
  bool header = false;
  for (size_t i = 0; i < doc->units.size(); ++i) {
    const csv::Unit& u = doc->units[i];
    if (u.kind != csv::Unit::Kind::Record) continue;
    if (!header) {
      doc->headers = u.fields;
      header = true;
      continue;
    }
    bool allEmpty = true;
    for (const auto& f : u.fields) allEmpty = allEmpty && f.empty();
    if (allEmpty) continue;
    auto row = Node::map();
    row->fromSource = true;
    row->tag = static_cast<int>(i);
    for (size_t c = 0; c < doc->headers.size() && c < u.fields.size(); ++c) {
      auto cell = Node::string(u.fields[c]);
      cell->fromSource = true;
      row->members.emplace_back(doc->headers[c], cell);
    }
    doc->root->items.push_back(row);
  }
  if (!header) return fail(ErrNoCSVRecord);
  return std::shared_ptr<Document>(doc);
}

}  // namespace korvatine::query
