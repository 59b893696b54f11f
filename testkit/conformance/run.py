#!/usr/bin/python3
# The endpoint's conformance suite: a table of cases, each run through each real TDS client
# that can express it, against the tds_endpoint program; each case says what a server does
# and checks that the endpoint does the same (through the client's own report and the
# endpoint's record).
#   run.py --endpoint PATH --client pytds|tsql|tedious|jtds [--node-modules DIR] [--jtds JAR]
#          [--only NAME]
# Exits 0 when every case passes, 77 when the client is not installed (CTest: skipped).
#
# Each case names what a server does and where that is written: MS-TDS is Microsoft's
# [MS-TDS] Tabular Data Stream protocol (its section), "SQL Server docs" the product's
# documentation (the page's title), "Errors" its list of the Database Engine's events and
# errors (the message's number).
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

SHOP = """login sa segredo Loja
server-name CAIXA-01
catalog Loja created "2024-05-01 10:00:00"
table vendas (id int IDENTITY(1,1) PRIMARY KEY, total int NULL)
sql "INSERT INTO vendas (total) VALUES (1), (2), (3)"
table tipos (m money, d decimal(9,2), dt datetime, v varchar(10), n nvarchar(10))
sql "INSERT INTO tipos VALUES (12.34, -5.5, '2024-05-01 10:00:00.5', 'Ação', N'Ação')"
table longos (v varchar(max), n nvarchar(max))
sql "INSERT INTO longos VALUES ('%s', N'%s')"
table outros (t text, nt ntext, d date, d2 datetime2, r real, c char(5), nc nchar(5))
sql "INSERT INTO outros VALUES ('tx', N'ntx', '2024-05-01', '2024-05-01 10:00:00.1234567', 1.5, 'ab', N'çd')"
""" % ("v" * 9000, "ñ" * 9000)

ALL = ("pytds", "tsql", "tedious", "jtds")
ENCRYPT_VALUES = {"off": 0, "on": 1, "not-supported": 2, "required": 3}
NAMES = {v: k for k, v in ENCRYPT_VALUES.items()}


def agree(server, client):
    """MS-TDS 2.2.6.5: the server's answer to the client's ENCRYPTION value, what is then
    encrypted (None, "login", "session") and whether the connection is terminated."""
    wants = client in (1, 3)
    if server == "off":
        return (1, "session", False) if wants else (0, "login", False) if client == 0 else (2, None, False)
    if server == "on":
        return (1, "session", False) if wants else (3, "session", False) if client == 0 else (3, None, True)
    return (2, None, True) if wants else (2, None, False)


class Case:
    def __init__(self, name, server, clients, request, check, script=""):
        self.name, self.server, self.clients = name, server, clients
        self.request, self.check, self.script = request, check, script


def expect_rows(rows):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        got = [b["rows"] if not b["error"] else b["error"] for b in result["batches"]]
        assert got == rows, got
    return check


def expect_login_error(classes):
    # A refused login: the server's error (number: its class), then the connection closes.
    def check(result, record):
        e = result["login"].get("error")
        assert e, "logged in: %s" % result
        assert e["number"] in classes, e
        assert e["class"] in (None, classes[e["number"]]), e
        assert not any(l.startswith("answer 1 login-ack") for l in record), record
    return check


def expect_error(number, severity, state, line):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        e = result["batches"][-1]["error"]
        assert e and e["number"] == number, result["batches"]
        for key, value in (("class", severity), ("state", state), ("line", line)):
            assert e[key] in (None, value), (key, e)
    return check


def expect_counts(counts):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        got = [b["error"] or b["rowcount"] for b in result["batches"]]
        assert got == counts, got
    return check


# money, decimal(9,2), datetime, varchar and nvarchar as each client reads them from the types
# a server sends (MONEYN, DECIMALN, DATETIMEN, BIGVARCHAR, NVARCHAR), and its type names.
TYPED = {
    "pytds": ([["12.34", "-5.5", "2024-05-01 10:00:00.500000", "Ação", "Ação"]],
              [60, 106, 61, 167, 231]),  # pytds names MONEYN and DATETIMEN by their fixed types
    "tsql": ([["12.3400", "-5.50", "May  1 2024 10:00AM", "Ação", "Ação"]], None),
    "tedious": ([[12.34, -5.5, "2024-05-01T10:00:00.500Z", "Ação", "Ação"]],
                ["MoneyN", "DecimalN", "DateTimeN", "VarChar", "NVarChar"]),
    "jtds": ([[12.34, -5.5, "2024-05-01 10:00:00.5", "Ação", "Ação"]],
             ["money", "decimal", "datetime", "varchar", "nvarchar"]),
}


def expect_lengths(lengths):
    # Each value's length (the client's own count) and what LEN() gives, row by row.
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        batch = result["batches"][0]
        assert not batch["error"], batch["error"]
        got = [[len(v) if isinstance(v, str) else v for v in row] for row in batch["rows"]]
        assert got == lengths, got
    return check


# text, ntext, date, datetime2(7), real, char(5), nchar(5) and CAST(NULL AS varchar(5)) as
# each client reads them from the types a server sends (TEXT, NTEXT, DATEN, DATETIME2N,
# FLTN(4), BIGCHAR, NCHAR, BIGVARCHAR(5): tedious names FLTN "FloatN" whatever its size); jTDS
# logs in with TDS 7.1, which takes date and datetime2 as nvarchar text (and varchar(max) as
# text).
OTHER_TYPES = {
    "pytds": ([["tx", "ntx", "2024-05-01", "2024-05-01 10:00:00.123456", 1.5, "ab   ", "çd   ",
                None]], [35, 99, 40, 42, 59, 167, 231, 167]),
    "tsql": ([["tx", "ntx", "May  1 2024 12:00AM", "May  1 2024 10:00AM", "1.5", "ab   ",
               "çd   ", "NULL"]], None),
    "tedious": ([["tx", "ntx", "2024-05-01T00:00:00.000Z", "2024-05-01T10:00:00.123Z", 1.5,
                  "ab   ", "çd   ", None]],
                ["Text", "NText", "Date", "DateTime2", "FloatN", "Char", "NChar", "VarChar"]),
    "jtds": ([["tx", "ntx", "2024-05-01", "2024-05-01 10:00:00.1234567", 1.5, "ab   ", "çd   ",
               None]], ["text", "ntext", "nvarchar", "nvarchar", "real", "char", "nchar",
                        "varchar"]),
}


def expect_table(table, client):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        rows, types = table[client]
        batch = result["batches"][0]
        assert batch["rows"] == rows, batch
        assert types is None or batch.get("types") == types, batch
    return check


def expect_batches(*checks):
    # One check a batch: a list of rows, ("error", number) or ("count", n); then the record
    # lines that must be there (regular expressions).
    def check(result, record, lines=()):
        assert result["login"].get("ok"), result["login"]
        assert len(result["batches"]) == len(checks), result["batches"]
        for batch, want in zip(result["batches"], checks):
            if isinstance(want, tuple) and want[0] == "error":
                assert batch["error"] and batch["error"]["number"] in want[1:], batch
            elif isinstance(want, tuple) and want[0] == "any-error":
                assert batch["error"], batch
            elif isinstance(want, tuple) and want[0] == "count":
                assert not batch["error"] and batch["rowcount"] in (None, want[1]), batch
            else:
                assert not batch["error"] and batch["rows"] == want, batch
    return check


def both(*checks):
    def check(result, record):
        for c in checks:
            c(result, record)
    return check


def with_record(check, *patterns):
    # The check, and lines the endpoint's record must hold (regular expressions).
    def checked(result, record):
        check(result, record)
        for pattern in patterns:
            assert any(re.search(pattern, l) for l in record), (pattern, record[-30:])
    return checked


def expect_descriptors(result, record):
    # Every descriptor a client sends after the ENVCHANGE that began its transaction is that
    # transaction's.
    assert result["login"].get("ok"), result["login"]
    assert all(not b["error"] for b in result["batches"]), result["batches"]
    began = [re.search(r"began descriptor=(\S+)", l) for l in record]
    began = [m[1] for m in began if m]
    sent = [l.split()[-1] for l in record if l.startswith("descriptor ")]
    assert began and sent, record
    assert set(sent) <= set(began), (began, sent)


def expect_login_messages(messages):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        got = [(m["number"], m["message"]) for m in result["login"].get("messages", [])]
        for m in messages:
            assert m in got, (m, got)
    return check


def expect_login(key, value):
    def check(result, record):
        assert result["login"].get("ok"), result["login"]
        assert result["login"].get(key) == value, result["login"]
    return check


def expect_cancel(result, record):
    # The stalled statement ends at the client's time-out with an attention the server
    # acknowledges; the connection then carries on.
    assert result["login"].get("ok"), result["login"]
    assert result["batches"][0]["error"], result["batches"][0]
    after = result["batches"][1]
    assert after["rows"] == [[1]] and not after["error"], after
    assert any(l.startswith("attention 1") for l in record), record


def expect_encryption(server):
    def check(result, record):
        asked = [re.match(r"prelogin 1 encryption=(\S+) answer=(\S+)( tls=(\S+))?$", l)
                 for l in record]
        asked = [m for m in asked if m]
        if not asked:  # a client that logs in at once, without PRELOGIN (jTDS's ssl=off)
            if server == "on":
                return expect_unread_login(result, record)
            assert result["login"].get("ok"), result["login"]
            assert any(l.startswith("login 1 ") and l.endswith("encrypted=no") for l in record)
            return
        client = ENCRYPT_VALUES[asked[0][1]]
        answer, crypt, terminated = agree(server, client)
        assert asked[0][2] == NAMES[answer], (asked[0][0], "a server answers", NAMES[answer])
        assert (asked[0][4] or None) == crypt, (asked[0][0], crypt)
        assert result["login"].get("ok") or terminated, (result["login"], record)
        logins = [l for l in record if l.startswith("login 1 ")]
        if terminated:
            assert result["login"].get("error"), result
            assert not logins, "a login was read: %s" % logins
            assert any(l.startswith("refused 1 ") for l in record), record
        else:
            assert result["login"].get("ok"), result["login"]
            assert result["batches"][0]["rows"] == [[1]], result["batches"]
            assert logins and logins[0].endswith("encrypted=" + ("yes" if crypt else "no")), logins
    return check


def expect_unread_login(result, record):
    # A TDS 7.0 client sends its LOGIN7 at once; a server forcing encryption closes it unread.
    assert result["login"].get("error"), result
    assert not any(l.startswith("login 1 ") for l in record), record
    assert any(l.startswith("refused 1 ") for l in record), record


def cases():
    base = {"user": "sa", "password": "segredo", "database": "Loja"}
    big = "SELECT LEN(N'" + "x" * 40000 + "')"
    out = [
        Case("login", "not-supported", ALL, dict(base, batches=["SELECT 1"]), expect_rows([[[1]]])),
        # 18456 class 14: the server refuses a wrong password with one message for every cause.
        Case("wrong_password", "not-supported", ALL,
             dict(base, password="Segredo", batches=[]), expect_login_error({18456: 14})),
        # 4060 (class 11) and then 18456 (class 14): the catalogue the login names does not exist.
        Case("unknown_catalogue", "not-supported", ALL,
             dict(base, database="Arquivo", batches=[]), expect_login_error({4060: 11, 18456: 14})),
        # 911 class 16 state 1 at line 1: USE of a catalogue that does not exist.
        Case("use_unknown_catalogue", "not-supported", ALL,
             dict(base, batches=["USE Nowhere"]), expect_error(911, 16, 1, 1)),
        # 208 class 16 state 1, at the line of the batch where the failing statement starts.
        Case("error_line", "not-supported", ALL,
             dict(base, batches=["SELECT 1\n\nDELETE FROM nosuch"]), expect_error(208, 16, 1, 3)),
        # 2812 class 16: a batch starting with a name that is no statement calls a procedure.
        Case("not_a_statement", "not-supported", ALL,
             dict(base, batches=["SELEC 1"]), expect_error(2812, 16, 62, 1)),
        # The names a client asks about at connect time, and sys.databases for the catalogue.
        Case("server_and_catalogue", "not-supported", ALL,
             dict(base, batches=["SELECT @@SERVERNAME, DB_NAME(), SERVERPROPERTY('ServerName')",
                                 "SELECT name, database_id, create_date FROM sys.databases "
                                 "WHERE name = DB_NAME()"]),
             expect_rows([[["CAIXA-01", "Loja", "CAIXA-01"]],
                          [["Loja", 5, "2024-05-01 10:00:00.000"]]])),
        # SET NOCOUNT ON: DONE carries no count (DONE_COUNT clear).
        *[Case("types", "not-supported", (client,),
               dict(base, batches=["SELECT m, d, dt, v, n FROM tipos"]),
               expect_table(TYPED, client))
          for client in ALL],
        Case("nocount", "not-supported", ("pytds", "tedious", "jtds"),
             dict(base, batches=["DELETE FROM vendas WHERE id = 1",
                                 "SET NOCOUNT ON; DELETE FROM vendas WHERE id = 2"]),
             expect_counts([1, None])),
        # A statement that never ends, cancelled at the client's time-out (an attention).
        Case("cancel_stalled", "not-supported", ("pytds", "tedious", "jtds"),
             dict(base, timeoutMs=1000, batches=["SELECT 2", "SELECT 1"]), expect_cancel,
             script='stall "SELECT 2"\n'),
        # TDS 7.0: no PRELOGIN, the login at once; a server forcing encryption closes it.
        Case("tds70_login_forced_encryption", "on", ("tsql",),
             dict(base, tdsVersion="7.0", batches=[]), expect_unread_login),
    ]
    # A batch of many packets at each packet size, in the clear and in TLS.
    for size in (512, 4096, 32767):
        out.append(Case("multi_packet_%d_clear" % size, "not-supported", ALL,
                        dict(base, packetSize=size, encrypt="off", batches=[big]),
                        expect_rows([[[40000]]])))
        out.append(Case("multi_packet_%d_tls" % size, "on", ALL,
                        dict(base, packetSize=size, encrypt="on", batches=[big]),
                        expect_rows([[[40000]]])))
    # Over 1 MiB: a server takes a batch of up to 65,536 packets.
    out.append(Case("batch_over_1_mib", "not-supported", ALL,
                    dict(base, batches=["SELECT LEN(N'" + "x" * 600000 + "')"]),
                    expect_rows([[[600000]]])))
    # Every cell of the encryption table the client can express.
    options = {"pytds": ("none", "off", "on"), "tsql": ("none", "off", "on"),
               "tedious": ("off", "on"), "jtds": ("none", "off", "on")}
    for server in ("off", "on", "not-supported"):
        for client in ALL:
            for encrypt in options[client]:
                if (client, server, encrypt) == ("jtds", "off", "off"):
                    # jTDS (ssl=request) reads the clear login answer through its TLS layer,
                    # now and then: it closes the connection at random, a client fault.
                    continue
                out.append(Case("encryption_server_%s_client_%s" % (server, encrypt), server,
                                (client,), dict(base, encrypt=encrypt, batches=["SELECT 1"]),
                                expect_encryption(server)))
        # tedious trusting any certificate rather than checking it against the endpoint's own
        out.append(Case("encryption_server_%s_client_on_trusted" % server, server, ("tedious",),
                        dict(base, encrypt="on", trust=True, batches=["SELECT 1"]),
                        expect_encryption(server)))
    # Long values go whole: varchar(max) and nvarchar(max) as PLP values (MS-TDS 2.2.5.2.3,
    # 2.2.5.4.3), and to a TDS 7.1 client as text and ntext (SQL Server docs: "Using
    # Large-Value Data Types"): 9,000 characters each, never cut.
    out.append(Case("long_values_whole", "not-supported", ALL,
                    dict(base, batches=["SELECT v, LEN(v), n, LEN(n) FROM longos"]),
                    expect_lengths([[9000, 9000, 9000, 9000]])))
    # text, ntext, date, datetime2, real, char padded to its length, nchar and a typed NULL, each
    # as its own type (MS-TDS 2.2.5.4, 2.2.5.5.1.8; SQL Server docs: "char and varchar",
    # "Enhanced Date/Time Type Behavior with Previous SQL Server Versions" for TDS 7.1).
    for client in ALL:
        out.append(Case("types_as_declared", "not-supported", (client,),
                        dict(base, batches=["SELECT t, nt, d, d2, r, c, nc, "
                                            "CAST(NULL AS varchar(5)) FROM outros"]),
                        expect_table(OTHER_TYPES, client)))
    # Transactions: BEGIN TRAN ... ROLLBACK undoes the DELETE (SQL Server docs: "BEGIN
    # TRANSACTION", "ROLLBACK TRANSACTION"); each transaction's ENVCHANGE (MS-TDS 2.2.7.9, types
    # 8 and 10) is in the record.
    out.append(Case("transaction_rolled_back", "not-supported", ALL,
                    dict(base, batches=["BEGIN TRAN; DELETE FROM vendas; ROLLBACK",
                                        "SELECT count(*) FROM vendas"]),
                    with_record(expect_batches([], [[3]]), r"transaction \d+ began",
                                r"transaction \d+ rolled-back")))
    # Nesting as a server counts it: BEGIN adds one, COMMIT takes one away, ROLLBACK ends them
    # all (SQL Server docs: "@@TRANCOUNT", "Nesting transactions" in "BEGIN TRANSACTION").
    out.append(Case("transaction_nesting", "not-supported", ALL,
                    dict(base, batches=["BEGIN TRAN; BEGIN TRAN; SELECT @@TRANCOUNT; COMMIT; "
                                        "SELECT @@TRANCOUNT; ROLLBACK; SELECT @@TRANCOUNT"]),
                    expect_batches([[2], [1], [0]])))
    # Errors 3902 and 3903 (Errors): COMMIT and ROLLBACK with no transaction open.
    out.append(Case("commit_without_transaction", "not-supported", ALL,
                    dict(base, batches=["COMMIT"]), expect_error(3902, 16, 1, 1)))
    out.append(Case("rollback_without_transaction", "not-supported", ALL,
                    dict(base, batches=["ROLLBACK TRANSACTION"]), expect_error(3903, 16, 1, 1)))
    # The client's own transactions: the transaction manager request (MS-TDS 2.2.6.9,
    # TM_BEGIN_XACT, TM_COMMIT_XACT, TM_ROLLBACK_XACT) from pytds (its default: autocommit off)
    # and tedious, IMPLICIT_TRANSACTIONS and "IF @@TRANCOUNT > 0 COMMIT|ROLLBACK" from jTDS.
    out.append(Case("client_transactions", "not-supported", ("pytds", "tedious", "jtds"),
                    dict(base, autocommit=False,
                         batches=[{"tm": "begin"}, "DELETE FROM vendas", {"tm": "rollback"},
                                  "SELECT count(*) FROM vendas", {"tm": "begin"},
                                  "DELETE FROM vendas WHERE id = 1", {"tm": "commit"},
                                  "SELECT count(*) FROM vendas", {"tm": "commit"}]),
                    with_record(expect_batches([], ("count", 3), [], [[3]], [], ("count", 1),
                                               [], [[2]], []),
                                r"transaction \d+ committed")))
    # The descriptor the ENVCHANGE gives is what the client's next requests carry in ALL_HEADERS
    # (MS-TDS 2.2.5.3.2); another one is refused (error 3989).
    out.append(Case("transaction_descriptor", "not-supported", ("pytds", "tedious"),
                    dict(base, autocommit=False,
                         batches=[{"tm": "begin"}, "DELETE FROM vendas WHERE id = 1",
                                  "SELECT count(*) FROM vendas", {"tm": "commit"}]),
                    expect_descriptors))
    # A connection that ends with its transaction open: the server rolls it back (SQL Server
    # docs: "Transactions", "If ... a client application is terminated ... rolled back").
    out.append(Case("open_transaction_at_disconnect", "not-supported", ALL,
                    dict(base, batches=["BEGIN TRAN; DELETE FROM vendas", {"reconnect": True},
                                        "SELECT count(*) FROM vendas"]),
                    with_record(expect_batches([], [[3]]), r"rolled back at the disconnect")))
    # SET IMPLICIT_TRANSACTIONS ON: a DELETE begins a transaction the ROLLBACK undoes (SQL
    # Server docs: "SET IMPLICIT_TRANSACTIONS").
    out.append(Case("implicit_transactions", "not-supported", ALL,
                    dict(base, batches=["SET IMPLICIT_TRANSACTIONS ON; DELETE FROM vendas "
                                        "WHERE id = 1; SELECT @@TRANCOUNT; ROLLBACK; "
                                        "SET IMPLICIT_TRANSACTIONS OFF; "
                                        "SELECT count(*) FROM vendas"]),
                    expect_batches([[1], [3]])))
    # Procedures: sp_executesql with typed parameters as an RPC request (MS-TDS 2.2.6.6;
    # ProcID 10), answered with its rows, DONEINPROC, RETURNSTATUS and DONEPROC (2.2.7.7,
    # 2.2.7.18, 2.2.7.8; SQL Server docs: "sp_executesql").
    out.append(Case("rpc_sp_executesql", "not-supported", ("pytds", "tedious", "jtds"),
                    dict(base, batches=[{"sql": "SELECT total FROM vendas WHERE id = @id",
                                         "params": [["@id", "int", 2]]},
                                        {"sql": "SELECT count(*) FROM tipos WHERE v = @v",
                                         "params": [["@v", "nvarchar", "Ação"]]},
                                        {"sql": "SELECT count(*) FROM vendas WHERE @t IS NULL",
                                         "params": [["@t", "int", None]]},
                                        # a statement past 4,000 characters: nvarchar(max)
                                        {"sql": "SELECT LEN(N'" + "x" * 5000 + "') + @n",
                                         "params": [["@n", "int", 1]]},
                                        {"sql": "DELETE FROM vendas WHERE total > @low",
                                         "params": [["@low", "int", 1]]},
                                        "SELECT count(*) FROM vendas"]),
                    with_record(expect_batches([[2]], [[1]], [[3]], [[5001]], ("count", 2),
                                               [[1]]),
                                r'^rpc \d+ "sp_executesql"',
                                r'procedure "sp_executesql" returned 0')))
    # EXEC sp_executesql in a batch, its parameters declared and given by name.
    out.append(Case("exec_sp_executesql", "not-supported", ALL,
                    dict(base, batches=["EXEC sp_executesql N'SELECT total FROM vendas WHERE "
                                        "id = @id', N'@id int', @id = 3"]),
                    expect_batches([[3]])))
    # Error 8178 (Errors): a declared parameter that is not given.
    out.append(Case("sp_executesql_parameter_not_given", "not-supported", ALL,
                    dict(base, batches=["EXEC sp_executesql N'SELECT @a', N'@a int'"]),
                    expect_error(8178, 16, 1, 1)))
    # Error 2812 (Errors): EXEC of a procedure that does not exist.
    out.append(Case("exec_unknown_procedure", "not-supported", ALL,
                    dict(base, batches=["EXEC nosuch 1"]), expect_error(2812, 16, 62, 1)))
    # A fatal error ends the session: severities 20 to 24 end the connection (SQL Server
    # docs: "Database Engine error severities"; MS-TDS 2.2.7.6, DONE_SRVERROR), and its open
    # transaction is rolled back.
    out.append(Case("fatal_error_ends_session", "not-supported", ("pytds", "tedious", "jtds"),
                    dict(base, batches=["BEGIN TRAN; DELETE FROM vendas WHERE id = 2",
                                        "DELETE FROM vendas WHERE id = 1", "SELECT 1",
                                        {"reconnect": True}, "SELECT count(*) FROM vendas"]),
                    with_record(expect_batches([], ("error", 823), ("any-error",), [[3]]),
                                r"^fatal \d+", r"rolled back at the disconnect"),
                    script='fail "DELETE FROM vendas WHERE id = 1" 823 24 "The operating system '
                           'returned error 21 to SQL Server during a read at offset '
                           '0x0000000001a000 in file \'D:\\Dados\\Loja.mdf\'."\n'))
    # The login's own messages: INFO 5701 and 5703 in every login response (MS-TDS 2.2.2.2,
    # 2.2.7.13; Errors 5701, 5703), from the clients that report them.
    out.append(Case("login_messages", "not-supported", ("pytds", "tedious"),
                    dict(base, batches=[]),
                    expect_login_messages([(5701, "Changed database context to 'Loja'."),
                                           (5703, "Changed language setting to us_english.")])))
    # LOGINACK names the server "Microsoft SQL Server" (MS-TDS 2.2.7.14, ProgName).
    out.append(Case("login_product_name", "not-supported", ("pytds", "jtds"),
                    dict(base, batches=[]), expect_login("product", "Microsoft SQL Server")))
    # The session's language is the one LOGIN7 names (MS-TDS 2.2.6.4, ibLanguage): @@LANGUAGE
    # and the 5703 message give it; an unknown one fails the login (Errors 4019).
    out.append(Case("login_language", "not-supported", ("tedious", "jtds"),
                    dict(base, language="Português", batches=["SELECT @@LANGUAGE"]),
                    expect_batches([["Português"]])))
    out.append(Case("login_unknown_language", "not-supported", ("tedious", "jtds"),
                    dict(base, language="Klingon", batches=[]),
                    expect_login_error({4019: 16, 18456: 14})))
    # A TDS 7.0 login is answered with 7.0's own LOGINACK value, 0x07000000 (MS-TDS 2.2.7.14),
    # and its rows carry no collations (they came with 7.1: 2.2.5.1.2).
    # jTDS tells which version it took from LOGINACK (tsql names the one it asked for).
    out.append(Case("tds70_login", "not-supported", ("tsql",),
                    dict(base, tdsVersion="7.0", batches=["SELECT v, n FROM tipos"]),
                    with_record(expect_batches([["Ação", "Ação"]]), r"version=0x7000000$")))
    out.append(Case("tds70_login", "not-supported", ("jtds",),
                    dict(base, tdsVersion="7.0", batches=["SELECT v, n FROM tipos"]),
                    with_record(both(expect_batches([["Ação", "Ação"]]),
                                     expect_login("version", "7.0")), r"version=0x7000000$")))
    return out


def start_endpoint(endpoint, folder, script):
    with open(os.path.join(folder, "case.script"), "w") as f:
        f.write(script)
    record = os.path.join(folder, "record.txt")
    cert = os.path.join(folder, "endpoint.pem")
    process = subprocess.Popen([endpoint, "--port", "0", "--script", f.name, "--record", record,
                                "--certificate", cert, "--lifetime", "60"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The record's first line names the port; the endpoint writes it before it accepts.
    for _ in range(1000):
        if os.path.exists(record):
            with open(record) as r:
                m = re.match(r"listen 127\.0\.0\.1:(\d+)", r.readline())
            if m:
                return process, int(m[1]), record, cert
        if process.poll() is not None:
            break
        time.sleep(0.01)
    process.kill()
    raise RuntimeError("the endpoint did not start")


def client_command(args, folder):
    if args.client == "pytds":
        return ["/usr/bin/python3", os.path.join(HERE, "clients", "pytds_client.py")], {}
    if args.client == "tsql":
        return ["/usr/bin/python3", os.path.join(HERE, "clients", "tsql_client.py")], {}
    if args.client == "tedious":
        return (["node", os.path.join(HERE, "clients", "tedious_client.js")],
                {"NODE_MODULES_DIR": os.path.abspath(args.node_modules)})
    # No performance-data file in /tmp (hsperfdata) and the JVM's own temporary files in the
    # case's folder.
    return (["java", "-XX:-UsePerfData", "-Djava.io.tmpdir=" + folder, "-cp", args.jtds,
             os.path.join(HERE, "clients", "JtdsClient.java")], {})


def installed(args):
    if args.client == "pytds":
        return subprocess.run(["/usr/bin/python3", "-c", "import pytds"],
                              capture_output=True).returncode == 0
    if args.client == "tsql":
        return shutil.which("tsql") is not None
    if args.client == "tedious":
        return bool(args.node_modules) and os.path.isdir(os.path.join(args.node_modules, "tedious"))
    return shutil.which("java") is not None and bool(args.jtds) and os.path.exists(args.jtds)


def for_jtds(batch):
    # The jTDS client's batches are strings (see JtdsClient.java): ? for each parameter.
    if not isinstance(batch, dict):
        return batch
    if batch.get("reconnect"):
        return "\u0001reconnect"
    if "tm" in batch:
        return "\u0001tm " + batch["tm"]
    sql = re.sub(r"@\w+", "?", batch["sql"])
    return "\t".join(["\u0001rpc"] + ["%s=%s" % (t, "NULL" if v is None else v)
                                      for _, t, v in batch["params"]]) + "\n" + sql


def run_case(args, case):
    with tempfile.TemporaryDirectory() as folder:
        process, port, record, cert = start_endpoint(
            args.endpoint, folder, SHOP + case.script + "encryption %s\n" % case.server)
        try:
            request = dict(case.request, port=port)
            if args.client == "jtds":
                request["batches"] = [for_jtds(b) for b in request.get("batches", [])]
            if request.get("encrypt") in ("off", "on") and not request.pop("trust", False):
                request["ca"] = cert
            command, env = client_command(args, folder)
            # Whatever a client writes goes into the case's folder, removed with it.
            env = dict(os.environ, TMPDIR=folder, PYTHONDONTWRITEBYTECODE="1", **env)
            run = subprocess.run(command, input=json.dumps(request), capture_output=True,
                                 text=True, timeout=55, env=env)
            try:
                result = json.loads(run.stdout.strip().splitlines()[-1])
            except (IndexError, ValueError):
                raise AssertionError("the client said nothing we read: %s %s" %
                                     (run.stdout[-500:], run.stderr[-1500:]))
        finally:
            process.terminate()
            process.wait(timeout=20)
        with open(record) as r:
            lines = r.read().splitlines()
        assert not result.get("litter"), "the client left files behind: %s" % result["litter"]
        problems = [l for l in lines if l.startswith("problem ")]
        assert not problems, "the endpoint refused what the client sent: %s" % problems
        case.check(result, lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--client", required=True, choices=ALL)
    parser.add_argument("--node-modules")
    parser.add_argument("--jtds")
    parser.add_argument("--only")
    args = parser.parse_args()
    if not installed(args):
        print("conformance: %s is not installed" % args.client)
        return 77
    failed = 0
    selected = [c for c in cases() if args.client in c.clients and
                (not args.only or re.search(args.only, c.name))]
    for case in selected:
        try:
            run_case(args, case)
            print("ok   %s %s" % (args.client, case.name))
        except Exception as e:  # noqa: BLE001 - every failure is reported, the rest still run
            failed += 1
            print("FAIL %s %s: %s" % (args.client, case.name, str(e)[:2000]))
        sys.stdout.flush()
    print("conformance: %s: %d of %d cases passed" % (args.client, len(selected) - failed,
                                                       len(selected)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
