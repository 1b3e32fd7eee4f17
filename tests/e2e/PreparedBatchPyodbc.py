"""Prepared batches that begin with a SELECT and hold a print, a raiserror or a
waitfor, through Debian's pyodbc, the unixODBC Driver Manager and the driver
against the project's test server, on both SelectMethods with dynamic
prepares: the prepare runs none of the text, so it says nothing and waits for
nothing; the execution gives each result and each message once, in order,
on the statement the server prepared."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("defaults")
SERVER.add_source("direct", SelectMethod="1")
check = odbcenv.check


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


def walk(cur):
    """Each result's rows with the messages its call gave (pyodbc keeps the
    records of the call that answered SQL_SUCCESS_WITH_INFO)."""
    out = [([tuple(r) for r in cur.fetchall()], [m[1].split("]")[-1] for m in cur.messages])]
    while cur.nextset():
        out.append(([tuple(r) for r in cur.fetchall()] if cur.description else cur.rowcount,
                    [m[1].split("]")[-1] for m in cur.messages]))
    return out


def requests(since):
    return [l.split(" ", 1)[1].split(" ")[0:2] for l in SERVER.log_lines()[since:]]


@odbcenv.each_dsn(("defaults", "direct"))
def test_a_prepared_select_batch_runs_only_at_its_execution(dsn):
    cur = connect(dsn).cursor()
    # (text, results: rows and the messages of the call that reached them)
    cases = [
        ("select ? print 'x' select 2", [([(1,)], []), ([(2,)], ["x"])]),
        ("select ? raiserror 20001 'late' select 2", [([(1,)], []), ([(2,)], ["late"])]),
        ("select ? waitfor delay '00:00:00.200' print 'y'", [([(1,)], []), (-1, ["y"])]),
    ]
    for sql, want in cases:
        since = len(SERVER.log_lines())
        try:
            cur.execute(sql, 1)
            got = walk(cur)
        except pyodbc.Error as e:
            got = e.args
        check(got == want, "%s: %r" % (sql, got))
        # One prepare, and the execution runs the statement prepared (not
        # the text again as language).
        sent = requests(since)
        check(sent.count(["DYNAMIC", "PREPARE"]) == 1 and ["LANGUAGE", "select"] not in sent,
              "%s: requests %r" % (sql, sent))


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
