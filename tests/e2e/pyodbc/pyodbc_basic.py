"""Debian's pyodbc through the unixODBC Driver Manager and the driver against
the project's test server: a table made, rows inserted with parameters of
every common Python type and with executemany, read back equal; a
procedure with an output parameter; commit and rollback with autocommit
off; text with accents, CJK and an emoji through univarchar and unitext."""

import datetime
import decimal
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
# "direct": statements run as language commands, without server cursors or
# dynamic statements; "defaults": the data source's defaults (SELECTs
# through server cursors, statements with parameters prepared on the
# server).
SERVER.add_source("direct", SelectMethod="1", OptimizePrepare="2")
SERVER.add_source("defaults")
DSN = sys.argv[1] if len(sys.argv) > 1 else "direct"


def connect(autocommit=True, dsn=None):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn or DSN, odbcenv.USER, odbcenv.PASSWORD),
                          autocommit=autocommit)


check = odbcenv.check


def test_types_round_trip():
    c = connect()
    cur = c.cursor()
    cur.execute("create table types_t (i int, f float, d numeric(12,3), s varchar(40), b varbinary(16), "
                "dt datetime, dd date, tt time, n int null)")
    row = (42, 2.5, decimal.Decimal("-1234.567"), "O'Brien", b"\x00\x01\xfe\xff",
           datetime.datetime(2024, 2, 29, 23, 59, 58), datetime.date(1999, 12, 31), datetime.time(13, 45, 7), None)
    cur.execute("insert into types_t values (?, ?, ?, ?, ?, ?, ?, ?, ?)", *row)
    check(cur.rowcount == 1, "rowcount %r" % cur.rowcount)
    got = cur.execute("select i, f, d, s, b, dt, dd, tt, n from types_t").fetchone()
    check(tuple(got) == row, "read back %r, sent %r" % (tuple(got), row))
    # The same values as parameters of a query.
    got = cur.execute("select s from types_t where i = ? and s = ? and n is null", 42, "O'Brien").fetchone()
    check(got is not None and got[0] == "O'Brien", "query by parameters: %r" % (got,))
    cur.close()
    c.close()


def test_parameter_values_cannot_change_the_statement():
    c = connect()
    cur = c.cursor()
    cur.execute("create table inj_t (s varchar(60))")
    evil = "x'); drop table inj_t; --"
    cur.execute("insert into inj_t values (?)", evil)
    got = cur.execute("select s from inj_t").fetchall()
    check([r[0] for r in got] == [evil], "stored %r" % got)
    cur.close()
    c.close()


def test_executemany():
    c = connect()
    cur = c.cursor()
    cur.execute("create table many_t (k int, v varchar(10))")
    rows = [(i, "v%d" % i) for i in range(25)]
    cur.executemany("insert into many_t values (?, ?)", rows)
    got = cur.execute("select k, v from many_t order by k").fetchall()
    check([tuple(r) for r in got] == rows, "executemany read back %r" % got[:3])
    cur.close()
    c.close()


def test_procedure_with_output_parameter():
    c = connect()
    cur = c.cursor()
    cur.execute("create procedure twice @a int, @b int output as select @b = @a * 2 return 7")
    # The call escape with all-marker arguments travels as a procedure call.
    cur.execute("{call twice(?, ?)}", 21, 0)
    # pyodbc binds input parameters only: the output value comes back
    # through the query that wraps the call, after the call's own result.
    cur.execute("declare @r int, @o int exec @r = twice 5, @o output select @r, @o")
    while cur.description is None:
        check(cur.nextset(), "the wrapping query has no row result")
    rows = cur.fetchall()
    check([tuple(r) for r in rows] == [(7, 10)], "return and output %r" % rows)
    check(any(l.endswith("RPC twice 21 0") for l in SERVER.log_lines()), "the call went as a procedure call")
    cur.close()
    c.close()


def test_commit_and_rollback():
    c = connect()
    cur = c.cursor()
    cur.execute("create table tx_t (k int)")
    cur.close()
    c.close()
    c = connect(autocommit=False)
    cur = c.cursor()
    cur.execute("insert into tx_t values (1)")
    c.commit()
    cur.execute("insert into tx_t values (2)")
    c.rollback()
    got = sorted(r[0] for r in cur.execute("select k from tx_t").fetchall())
    check(got == [1], "after commit and rollback %r" % got)
    c.commit()
    cur.close()
    c.close()


TEXTS = ["", "plain", "Zo\u00eb caf\u00e9 na\u00efve \u00c5ngstr\u00f6m", "\u4e2d\u6587\u6f22\u5b57\u304b\u306a",
         "emoji \U0001F600 \U0001F9D1\u200D\U0001F680", "mix \u00e9\u4e2d\U0001F600'\"end"]


def test_unicode_round_trip():
    c = connect()
    cur = c.cursor()
    # The test server's character set is UTF-8: varchar and text hold the
    # same texts.
    cur.execute("create table uni_t (k int, u univarchar(200) null, t unitext null, v varchar(400) null, "
                "x text null)")
    for k, text in enumerate(TEXTS):
        cur.execute("insert into uni_t values (?, ?, ?, ?, ?)", k, text, text, text, text)
    long_text = ("\u00e9\u4e2d\U0001F600" * 1400)[:4000]
    # A statement text of its own: a None where the prepared text had a str
    # would change the parameter's declared type between executions.
    cur.execute("insert into uni_t (k, t) values (?, ?)", 99, long_text)
    got = {r[0]: tuple(r[1:]) for r in cur.execute("select k, u, t, v, x from uni_t").fetchall()}
    for k, text in enumerate(TEXTS):
        values = got.get(k, (None,) * 4)
        # The empty text is kept as the one blank the server stores for it.
        want = text if text else " "
        for name, value in zip(("univarchar", "unitext", "varchar", "text"), values):
            check(value in (text, want), "%s %d: %r != %r" % (name, k, value, text))
    check(got.get(99, (None, None))[1] == long_text, "4000 characters through unitext")
    cur.execute("insert into uni_t (k, x) values (?, ?)", 98, long_text)
    got = cur.execute("select x from uni_t where k = 98").fetchone()
    check(got is not None and got[0] == long_text, "4000 characters through text")
    cur.close()
    c.close()


def main():
    try:
        return odbcenv.run([
            ("types round trip", test_types_round_trip),
            ("parameter values cannot change the statement", test_parameter_values_cannot_change_the_statement),
            ("executemany", test_executemany),
            ("procedure with output parameter", test_procedure_with_output_parameter),
            ("commit and rollback", test_commit_and_rollback),
            ("unicode round trip", test_unicode_round_trip),
        ])
    finally:
        if os.environ.get("WDASE_SHOW_LOG"):
            print("\n".join(SERVER.log_lines()))
        SERVER.stop()


if __name__ == "__main__":
    sys.exit(main())
