#pragma once
// A GraphQL client over HTTP. Queries and mutations are records declared with
// lib/record: each field becomes a field of the selection, written as its
// `graphql` annotation says (arguments, alias, inline fragment) or under its
// lower-camel-cased name; the answer's data is decoded back into the record.
//
//   struct RateLimit { std::int64_t Cost = 0; ...; static const record::Fields<RateLimit>& fields(); };
//   struct Query {
//     RateLimit RateLimit;
//     Repository Repository;  // .graphql("repository(owner: $owner, name: $name)")
//   };
//   Query q;
//   client.Query(ctx, graphql::Target::of(q), {{"owner", graphql::String("o")}, {"name", graphql::String("r")}});
//
// Documents read as the usual Go clients write them: "query($name:String!$owner:String!){...}",
// "mutation($input:CreateRefInput!){...}", variables sorted by name.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/http/http.hpp"
#include "lib/record/record.hpp"
#include "lib/value/value.hpp"

namespace korvatine::graphql {

/// A variable of an operation: its value and its GraphQL type ("String!").
struct Variable {
  Value value;
  std::string type;
};
inline Variable String(std::string s) { return {Value(std::move(s)), "String!"}; }
inline Variable Int(std::int64_t n) { return {Value(n), "Int!"}; }
inline Variable Boolean(bool b) { return {Value(b), "Boolean!"}; }
inline Variable ID(std::string s) { return {Value(std::move(s)), "ID!"}; }

using Variables = std::map<std::string, Variable>;

/// "{a,b{c},... on T{d}}" for a tree of record fields.
std::string Selection(const std::vector<record::FieldShape>& fields);
/// "headRefName" for "HeadRefName", "url" for "URL", "id" for "ID".
std::string LowerCamel(std::string_view name);

/// "query(<variables>)<selection>", or the bare selection without variables.
std::string QueryDocument(const std::string& selection, const Variables& variables);
/// "mutation(<variables>)<selection>", or "mutation<selection>".
std::string MutationDocument(const std::string& selection, const Variables& variables);

/// What an operation selects and where the answer's data goes.
struct Target {
  std::string selection;
  std::function<Status(const Value& data)> decode;

  /// The selection of record R; the data is decoded into `r`, which must
  /// outlive the operation.
  template <record::Record R>
  static Target of(R& r) {
    return Target{Selection(record::shapeOf<R>()), [&r](const Value& data) { return record::decode(data, r); }};
  }
};

/// One entry of an answer's "errors".
struct ErrorEntry {
  std::string message;
  std::string type;  ///< GitHub's error type ("RATE_LIMITED", "NOT_FOUND"), may be empty
};
/// Carried (as payload) by the error of an answer with "errors": the entries.
struct Errors {
  std::vector<ErrorEntry> entries;
};

/// The status line of an HTTP answer other than 200 and the text the server
/// gave, for callers that look at them.
struct HTTPError {
  int statusCode = 0;
  std::string status;
  std::string message;
};

/// Sends operations to one endpoint. Safe for use by several threads when
/// the HTTP client is.
class Client {
 public:
  Client(std::shared_ptr<http::HTTPClient> httpClient, std::string endpoint)
      : http_(std::move(httpClient)), endpoint_(std::move(endpoint)) {}

  /// Runs a query. An answer other than 200 is an error holding the status and
  /// the body's "message" (the body itself when it has none); data present in
  /// the answer is decoded even when it also lists errors, which then make the
  /// error, their messages joined by "; ".
  Status Query(const http::Context& ctx, const Target& target, const Variables& variables) const;
  /// Runs a mutation whose input travels as the variable "input".
  Status Mutate(const http::Context& ctx, const Target& target, const Variable& input, Variables variables) const;

  const std::string& endpoint() const { return endpoint_; }
  const std::shared_ptr<http::HTTPClient>& httpClient() const { return http_; }

 private:
  Status run(const http::Context& ctx, const std::string& document, const Variables& variables,
             const Target& target) const;
  std::shared_ptr<http::HTTPClient> http_;
  std::string endpoint_;
};

/// The "input" variable of a mutation: the record in its JSON form, typed
/// "<I::graphqlType>!".
template <record::Record I>
Variable Input(const I& input) {
  return Variable{record::toValue(input, record::Format::JSON), std::string(I::graphqlType) + "!"};
}

}  // namespace korvatine::graphql
