# The conformance suite's FreeTDS tsql client: a request (JSON) on stdin, what happened on
# stdout, as the other clients give it. Each batch is one tsql run (one login): a batch's text
# ({reconnect: true} changes nothing); tsql prints a row count only after rows, so rowcount is
# left out, and no message under severity 11.
#   {port, user, password, database, encrypt: "none"|"off"|"on", ca, packetSize, tdsVersion,
#    batches} gives {login: {ok, version} | {error}, batches: [{rows, error}]}
import json
import os
import re
import subprocess
import sys
import tempfile
import time

request = json.load(sys.stdin)
MESSAGE = re.compile(r"^Msg (\d+) \(severity (\d+), state (\d+)\) from \S* ?Line (\d+):")


def conf(folder):
    encryption = {"none": "off", "off": "request", "on": "require"}[request.get("encrypt", "none")]
    lines = ["[endpoint]", "host = 127.0.0.1", "port = %d" % request["port"],
             "tds version = %s" % request.get("tdsVersion", "7.4"), "encryption = " + encryption,
             "initial block size = %d" % request.get("packetSize", 4096),
             "client charset = UTF-8"]
    if request.get("ca"):
        lines += ["ca file = " + request["ca"], "check certificate hostname = no"]
    path = os.path.join(folder, "freetds.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def errors_of(stderr):
    out, lines = [], stderr.splitlines()
    for i, line in enumerate(lines):
        m = MESSAGE.match(line)
        if m:
            text = lines[i + 1].strip().strip('"') if i + 1 < len(lines) else ""
            out.append({"number": int(m[1]), "class": int(m[2]), "state": int(m[3]),
                        "line": int(m[4]), "message": text})
    return out


VERSION = re.compile(r"^using TDS version (\S+)$")


def rows_of(stdout):
    # With -o fhq tsql prints the rows alone, a line each, values tab-separated (after the
    # version it speaks, which its "version" command prints).
    return [[int(v) if re.fullmatch(r"-?\d+", v) else v for v in line.split("\t")]
            for line in stdout.splitlines() if not VERSION.match(line)]


def dump_of(pid, start, end):
    # Where FreeTDS writes its packet dump when TDSDUMP is set but empty: a run must leave none.
    # (The file of another process that had the same number, before or after, is not ours.)
    path = "/tmp/freetds.log.%d" % pid
    try:
        written = os.stat(path).st_mtime
    except OSError:
        return []
    return [path] if start - 0.05 <= written <= end + 0.05 else []


result = {"login": {"ok": True}, "batches": [], "litter": []}
with tempfile.TemporaryDirectory() as folder:
    # No TDSDUMP: FreeTDS would write a dump of every packet, outside the case's folder.
    env = {k: v for k, v in os.environ.items() if k != "TDSDUMP"}
    env.update(FREETDSCONF=conf(folder))
    for batch in [b for b in request["batches"] if not isinstance(b, dict)] or [""]:
        args = ["tsql", "-S", "endpoint", "-U", request["user"], "-P", request["password"],
                "-o", "fhq"]
        if request.get("database"):
            args += ["-D", request["database"]]
        start = time.time()
        with subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, encoding="utf-8",
                              errors="replace", env=env) as tsql:
            stdout, stderr = tsql.communicate("version\n" + batch + "\ngo\nquit\n", timeout=40)
        run = subprocess.CompletedProcess(args, tsql.returncode, stdout, stderr)
        result["litter"] += dump_of(tsql.pid, start, time.time())
        errors = errors_of(run.stderr)
        if run.returncode != 0 and "There was a problem connecting" in run.stderr:
            result["login"] = {"error": errors[0] if errors else
                               {"number": None, "message": run.stderr.strip()[-300:]}}
            break
        versions = [m[1] for m in map(VERSION.match, stdout.splitlines()) if m]
        if versions:
            result["login"]["version"] = versions[0]
        if batch:
            result["batches"].append({"rows": rows_of(run.stdout), "rowcount": None,
                                      "error": errors[0] if errors else None})
print(json.dumps(result))
