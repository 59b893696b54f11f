// The conformance suite's tedious client: a request (JSON) on stdin, what happened on stdout.
//   {port, user, password, database, encrypt: "off"|"on", ca, packetSize, timeoutMs, batches}
// gives {login: {ok} | {error}, batches: [{rows, rowcount, error}]}.
'use strict';
const path = require('path');
const fs = require('fs');
const { Connection, Request } = require(path.join(process.env.NODE_MODULES_DIR, 'tedious'));

// Through a descriptor of its own: under Debian 12's Node.js (18), loading tedious leaves
// descriptor 0 non-blocking, and fs.readFileSync(0) then fails with EAGAIN when the request is
// not all in the pipe yet. /dev/stdin opens the pipe anew, blocking.
const request = JSON.parse(fs.readFileSync('/dev/stdin', 'utf8'));
const result = { login: {}, batches: [] };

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
const connection = new Connection({
  server: '127.0.0.1',
  authentication: { type: 'default', options: { userName: request.user, password: request.password } },
  options,
});
let loginError = null;
connection.on('errorMessage', (e) => { if (!loginError) loginError = e; });

function run(i) {
  if (i >= request.batches.length) { connection.close(); return; }
  const out = { rows: [], rowcount: null, error: null, types: [] };
  result.batches.push(out);
  const r = new Request(request.batches[i], (err, rowCount) => {
    if (err) out.error = errorOf(err.errors ? err.errors[0] : err);
    run(i + 1);
  });
  r.on('columnMetadata', (columns) => {
    if (!out.types.length) out.types = columns.map((c) => c.type.name);
  });
  r.on('row', (columns) => out.rows.push(columns.map((c) => c.value)));
  r.on('doneInProc', (rowCount, more) => { if (rowCount !== undefined) out.rowcount = rowCount; });
  r.on('done', (rowCount) => { if (rowCount !== undefined) out.rowcount = rowCount; });
  connection.execSqlBatch(r);  // a SQL batch (execSql sends an RPC of sp_executesql)
}

connection.on('end', finish);
connection.connect((err) => {
  if (err) {
    result.login = { error: errorOf(loginError && loginError.number ? loginError : err) };
    finish();
    return;
  }
  result.login = { ok: true };
  run(0);
});
setTimeout(() => { result.hung = true; finish(); }, 50000).unref();
