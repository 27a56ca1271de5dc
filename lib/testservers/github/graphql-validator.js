// Usage: NODE_PATH=<node_modules> node graphql-validator.js <schema.graphql>
//
// Checks GraphQL documents against GitHub's public schema and shapes answers
// by it, for the fake GitHub of the tests. One process serves many requests:
// each line on standard input is a JSON request, each answer one JSON line.
//
//   {"op":"validate","query":"...","variables":{...}}
//     -> {"errors":[...],"operation":"query","fields":[{"name":"repository","alias":"repository","args":{...}}]}
//   {"op":"execute","query":"...","variables":{...},"root":{"<alias>":value,...}}
//     -> {"data":{...},"errors":[{"message":"...","path":[...]}]}
//
// Execution reads each field from the value given for its parent (by alias
// first, then by name); values of interfaces and unions name their type in
// "__typename".
'use strict';

const fs = require('fs');
const readline = require('readline');
const { buildSchema, parse, validate, getOperationAST, execute } = require('graphql');
const { getVariableValues, getArgumentValues } = require('graphql/execution/values');

// The schema file (schema.graphql of @octokit/graphql-schema) is the first argument.
const schema = buildSchema(fs.readFileSync(process.argv[2], 'utf8'));

function check(req) {
  let doc;
  try {
    doc = parse(req.query || '');
  } catch (e) {
    return { errors: [e.message] };
  }
  const errs = validate(schema, doc);
  if (errs.length) return { errors: errs.map((e) => e.message) };
  const op = getOperationAST(doc, req.operationName || null);
  if (!op) return { errors: ['the document holds no single operation'] };
  const coerced = getVariableValues(schema, op.variableDefinitions || [], req.variables || {});
  if (coerced.errors) return { errors: coerced.errors.map((e) => e.message) };
  const rootType = op.operation === 'mutation' ? schema.getMutationType() : schema.getQueryType();
  const fields = [];
  for (const sel of op.selectionSet.selections) {
    if (sel.kind !== 'Field' || sel.name.value.startsWith('__')) continue;
    const def = rootType.getFields()[sel.name.value];
    fields.push({
      name: sel.name.value,
      alias: sel.alias ? sel.alias.value : sel.name.value,
      args: def ? getArgumentValues(def, sel, coerced.coerced) : {},
    });
  }
  return { errors: [], operation: op.operation, fields };
}

function fieldResolver(source, args, context, info) {
  if (source === null || typeof source !== 'object') return null;
  const key = info.path.key;
  if (Object.prototype.hasOwnProperty.call(source, key)) return source[key];
  return source[info.fieldName];
}

function run(req) {
  const result = execute({
    schema,
    document: parse(req.query),
    rootValue: req.root || {},
    variableValues: req.variables || {},
    fieldResolver,
  });
  return {
    data: result.data === undefined ? null : result.data,
    errors: (result.errors || []).map((e) => ({ message: e.message, path: e.path || [] })),
  };
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
rl.on('line', (line) => {
  let answer;
  try {
    const req = JSON.parse(line);
    answer = req.op === 'execute' ? run(req) : check(req);
  } catch (e) {
    answer = { errors: [String(e && e.message ? e.message : e)] };
  }
  process.stdout.write(JSON.stringify(answer) + '\n');
});
