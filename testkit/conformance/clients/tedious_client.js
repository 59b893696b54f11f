// The conformance suite's tedious client: a request (JSON) on stdin, what happened on stdout.
//   {port, user, password, database, encrypt: "off"|"on", ca, packetSize, timeoutMs,
//    tdsVersion, language, batches}
// gives {login: {ok, messages} | {error}, batches: [{rows, rowcount, error, types, messages}]}.
// A batch is a SQL batch's text, or {sql, params: [[name, type, value]...]} (execSql: an RPC of
// sp_executesql), {tm: "begin"|"commit"|"rollback"} (the transaction manager's requests) or
// {reconnect: true} (a new connection).
'use strict';
const path = require('path');
const fs = require('fs');
const { Connection, Request, TYPES } = require(path.join(process.env.NODE_MODULES_DIR, 'tedious'));

// Through a descriptor of its own: under Debian 12's Node.js (18), loading tedious leaves
// descriptor 0 non-blocking, and fs.readFileSync(0) then fails with EAGAIN when the request is
// not all in the pipe yet. /dev/stdin opens the pipe anew, blocking.
const request = JSON.parse(fs.readFileSync('/dev/stdin', 'utf8'));
const result = { login: {}, batches: [] };
const TDS_VERSIONS = { '7.1': '7_1', '7.2': '7_2', '7.3': '7_3_B', '7.4': '7_4' };
const PARAMETER_TYPES = {
  int: TYPES.Int, bigint: TYPES.BigInt, nvarchar: TYPES.NVarChar, varchar: TYPES.VarChar,
  datetime: TYPES.DateTime, decimal: TYPES.Decimal, bit: TYPES.Bit, float: TYPES.Float,
};

function errorOf(e) {
  return { number: e.number ?? null, class: e.class ?? null, state: e.state ?? null,
           line: e.lineNumber ?? null, message: String(e.message) };
}

function finish() {
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
}

const options = {
  port: request.port,
  database: request.database || undefined,
  encrypt: request.encrypt === 'on',
  trustServerCertificate: !request.ca,
  packetSize: request.packetSize || 4096,
  connectTimeout: 10000,
  requestTimeout: request.timeoutMs || 10000,
  cancelTimeout: 10000,
};
if (request.ca) options.cryptoCredentialsDetails = { ca: fs.readFileSync(request.ca) };
if (request.tdsVersion) options.tdsVersion = TDS_VERSIONS[request.tdsVersion];
if (request.language) options.language = request.language;

let connection = null;
let messages = [];  // the informational messages since the last batch began
let finished = false;  // every batch has run: the connection's end prints the result

function connect(then) {
  connection = new Connection({
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: request.user, password: request.password } },
    options,
  });
  let loginError = null;
  messages = [];
  connection.on('errorMessage', (e) => { if (!loginError) loginError = e; });
  connection.on('infoMessage', (m) => messages.push({ number: m.number, message: m.message }));
  // A connection the server ends: the next request fails, as on a real connection.
  connection.on('error', () => {});
  connection.on('end', () => { if (finished) finish(); });
  connection.connect((err) => then(err ? (loginError && loginError.number ? loginError : err) : null));
}

function run(i) {
  if (i >= request.batches.length) {
    finished = true;
    if (connection.closed) finish();
    else connection.close();
    return;
  }
  const batch = request.batches[i];
  if (batch.reconnect) {
    const again = () => connect((err) => {
      if (err) {
        result.batches.push({ rows: [], rowcount: null, error: errorOf(err), types: [] });
        finish();
      }
      run(i + 1);
    });
    if (connection.closed) again();
    else {
      connection.on('end', again);
      connection.close();
    }
    return;
  }
  const out = { rows: [], rowcount: null, error: null, types: [], messages: [] };
  result.batches.push(out);
  messages = out.messages;
  const next = (err) => {
    if (err) out.error = errorOf(err.errors ? err.errors[0] : err);
    run(i + 1);
  };
  if (batch.tm) {
    if (batch.tm === 'begin') connection.beginTransaction(next);
    else if (batch.tm === 'commit') connection.commitTransaction(next);
    else connection.rollbackTransaction(next);
    return;
  }
  const r = new Request(batch.sql || batch, (err) => next(err));
  for (const [name, type, value] of batch.params || [])
    r.addParameter(name.replace(/^@/, ''), PARAMETER_TYPES[type], value);
  r.on('columnMetadata', (columns) => {
    if (!out.types.length) out.types = columns.map((c) => c.type.name);
  });
  r.on('row', (columns) => out.rows.push(columns.map((c) => c.value)));
  r.on('doneInProc', (rowCount, more) => { if (rowCount !== undefined) out.rowcount = rowCount; });
  r.on('done', (rowCount) => { if (rowCount !== undefined) out.rowcount = rowCount; });
  // A SQL batch, or with parameters an RPC of sp_executesql.
  if (batch.params) connection.execSql(r);
  else connection.execSqlBatch(r);
}

connect((err) => {
  if (err) {
    result.login = { error: errorOf(err) };
    finish();
    return;
  }
  result.login = { ok: true, messages };
  run(0);
});
setTimeout(() => { result.hung = true; finish(); }, 50000).unref();
