# The conformance suite's pytds client: a request (JSON) on stdin, what happened on stdout.
#   {port, user, password, database, encrypt: "none"|"off"|"on", ca, packetSize, timeoutMs,
#    batches} gives {login: {ok} | {error}, batches: [{rows, rowcount, error}]}.
import json
import sys

import pytds

request = json.load(sys.stdin)


def error_of(e):
    return {"number": getattr(e, "number", None), "class": getattr(e, "severity", None),
            "state": getattr(e, "state", None), "line": getattr(e, "line", None),
            "message": str(e)}


def plain(v):
    return v if v is None or isinstance(v, (int, float, str, bool)) else str(v)


encrypt = request.get("encrypt", "none")
options = {}
if encrypt in ("off", "on"):
    options["cafile"] = request["ca"]
    options["enc_login_only"] = encrypt == "off"
result = {"login": {}, "batches": []}
try:
    # The certificate names localhost (and 127.0.0.1, which pytds does not match).
    conn = pytds.connect(server="localhost", port=request["port"], user=request["user"],
                         password=request["password"], database=request.get("database") or None,
                         blocksize=request.get("packetSize", 4096), login_timeout=10,
                         timeout=request.get("timeoutMs", 10000) / 1000, autocommit=True,
                         disable_connect_retry=True, **options)
except Exception as e:  # noqa: BLE001 - the client's own report is the result
    result["login"] = {"error": error_of(e)}
else:
    result["login"] = {"ok": True}
    for batch in request["batches"]:
        out = {"rows": [], "rowcount": None, "error": None, "types": []}
        result["batches"].append(out)
        try:
            cursor = conn.cursor()
            cursor.execute(batch)
            while True:
                if cursor.description:
                    out["types"] = out["types"] or [d[1] for d in cursor.description]
                    out["rows"] += [[plain(v) for v in row] for row in cursor.fetchall()]
                if not cursor.nextset():
                    break
            out["rowcount"] = cursor.rowcount if cursor.rowcount >= 0 else None
        except Exception as e:  # noqa: BLE001
            out["error"] = error_of(e)
    conn.close()
print(json.dumps(result))
