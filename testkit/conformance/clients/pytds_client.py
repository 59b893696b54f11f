# The conformance suite's pytds client: a request (JSON) on stdin, what happened on stdout.
#   {port, user, password, database, encrypt: "none"|"off"|"on", ca, packetSize, timeoutMs,
#    tdsVersion, autocommit, batches} gives {login: {ok, messages, product, version} | {error},
#    batches: [{rows, rowcount, error, types}]}.
# A batch is a SQL batch's text, or {sql, params: [[name, type, value]...]} (a parameterised
# statement: sp_executesql), {tm: "begin"|"commit"|"rollback"} (the connection's transaction:
# pytds begins one itself when autocommit is off) or {reconnect: true} (a new connection).
import json
import re
import sys

import pytds
import pytds.tds_base

request = json.load(sys.stdin)
VERSIONS = {"7.0": pytds.tds_base.TDS70, "7.1": pytds.tds_base.TDS71,
            "7.2": pytds.tds_base.TDS72, "7.3": pytds.tds_base.TDS73,
            "7.4": pytds.tds_base.TDS74}


def error_of(e):
    return {"number": getattr(e, "number", None), "class": getattr(e, "severity", None),
            "state": getattr(e, "state", None), "line": getattr(e, "line", None),
            "message": str(e)}


def plain(v):
    return v if v is None or isinstance(v, (int, float, str, bool)) else str(v)


def connect():
    encrypt = request.get("encrypt", "none")
    options = {}
    if encrypt in ("off", "on"):
        options["cafile"] = request["ca"]
        options["enc_login_only"] = encrypt == "off"
    if request.get("tdsVersion"):
        options["tds_version"] = VERSIONS[request["tdsVersion"]]
    # The certificate names localhost (and 127.0.0.1, which pytds does not match).
    return pytds.connect(server="localhost", port=request["port"], user=request["user"],
                         password=request["password"],
                         database=request.get("database") or None,
                         blocksize=request.get("packetSize", 4096), login_timeout=10,
                         timeout=request.get("timeoutMs", 10000) / 1000,
                         autocommit=request.get("autocommit", True),
                         disable_connect_retry=True, **options)


def login_of(conn):
    version = {v: k for k, v in VERSIONS.items()}.get(conn.tds_version, hex(conn.tds_version))
    return {"ok": True, "product": conn._conn.product_name.rstrip("\0"), "version": version,
            "messages": [{"number": m["msgno"], "message": m["message"]}
                         for m in conn._conn.main_session.messages]}


def run(conn, batch, out):
    if isinstance(batch, dict) and "tm" in batch:
        if batch["tm"] == "commit":
            conn.commit()
        elif batch["tm"] == "rollback":
            conn.rollback()
        return  # "begin": pytds has begun one already (autocommit off)
    cursor = conn.cursor()
    if isinstance(batch, dict):
        # @name in the text as pytds writes it, %(name)s; pytds types each value itself.
        sql = re.sub(r"@(\w+)", r"%(\1)s", batch["sql"])
        cursor.execute(sql, {name.lstrip("@"): value for name, _, value in batch["params"]})
    else:
        cursor.execute(batch)
    while True:
        if cursor.description:
            out["types"] = out["types"] or [d[1] for d in cursor.description]
            out["rows"] += [[plain(v) for v in row] for row in cursor.fetchall()]
        if not cursor.nextset():
            break
    out["rowcount"] = cursor.rowcount if cursor.rowcount >= 0 else None


result = {"login": {}, "batches": []}
try:
    conn = connect()
except Exception as e:  # noqa: BLE001 - the client's own report is the result
    result["login"] = {"error": error_of(e)}
else:
    result["login"] = login_of(conn)
    for batch in request["batches"]:
        if isinstance(batch, dict) and batch.get("reconnect"):
            try:
                conn.close()
            except Exception:  # noqa: BLE001 - a connection the server ended
                pass
            conn = connect()
            continue
        out = {"rows": [], "rowcount": None, "error": None, "types": []}
        result["batches"].append(out)
        try:
            run(conn, batch, out)
        except Exception as e:  # noqa: BLE001
            out["error"] = error_of(e)
    try:
        conn.close()
    except Exception:  # noqa: BLE001
        pass
print(json.dumps(result))
