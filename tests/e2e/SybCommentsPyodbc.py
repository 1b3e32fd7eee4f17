"""Comments in statement text through Debian's pyodbc, the unixODBC Driver
Manager and the driver against the project's test server: a quote, a
parameter marker or an escape clause inside a comment counts for nothing,
block comments nest as the server reads them, and a comment before the
leading word leaves the statement what it is. Each case runs against a data
source with the defaults (server cursors, dynamic prepares) and one that
sends language text only."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("defaults")
SERVER.add_source("direct", SelectMethod="1", OptimizePrepare="2")
DSNS = ("defaults", "direct")
check = odbcenv.check
each_dsn = odbcenv.each_dsn(DSNS)


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


def setup():
    cur = connect("direct").cursor()
    cur.execute("create table notes (a int null, b int null, c int null)")
    cur.execute("create procedure two_back @x int, @y int as select @x + @y")


# (text, parameters, the rows it must give)
SELECTS = [
    ("select ? -- it's", (1,), [(1,)]),
    ("select ? -- it's\n, ?", (1, 2), [(1, 2)]),
    ("select ? /* it's */, ?", (1, 2), [(1, 2)]),
    ("select ? /* why? */, ?", (1, 2), [(1, 2)]),
    # Nested: the inner "*/" does not end the comment, so the quote and the
    # marker after it are still inside.
    ("select ? /* a /* nested ? */ it's ? */, ?", (1, 2), [(1, 2)]),
    ("select ?, '/* not a comment ?' -- nor ' this", (1,), [(1, "/* not a comment ?")]),
    ("/* a leading comment */ select ? -- ?", (5,), [(5,)]),
    ("-- a leading line comment ?\nselect ?, ?", (5, 6), [(5, 6)]),
]


@each_dsn
def test_markers_after_a_comment_with_a_quote_or_a_marker_count(dsn):
    cur = connect(dsn).cursor()
    for sql, params, want in SELECTS:
        cur.execute(sql, *params)
        got = [tuple(r) for r in cur.fetchall()]
        check(got == want, "%r gave %r" % (sql, got))


@each_dsn
def test_an_insert_with_a_trailing_question_in_a_comment_takes_its_three_values(dsn):
    cn = connect(dsn)
    cur = cn.cursor()
    cur.execute("delete from notes")
    cur.execute("insert into notes values (?, ?, ?) -- why?", 1, 2, 3)
    check(cur.rowcount == 1, "rowcount %d" % cur.rowcount)
    cur.executemany("insert into notes /* three? */ values (?, ?, ?) -- why?", [(4, 5, 6), (7, 8, 9)])
    # A parameter array sent as one batch of copies of the text: a line
    # comment at its end must not swallow the copies after it.
    cur.fast_executemany = True
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)] * 3)
    cur.executemany("insert into notes values (?, ?, ?) -- why?", [(10, 11, 12), (13, 14, 15)])
    cur.execute("select a, b, c from notes order by a")
    got = [tuple(r) for r in cur.fetchall()]
    check(got == [(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12), (13, 14, 15)], "rows %r" % (got,))


@each_dsn
def test_a_procedure_call_with_a_comment_after_its_markers(dsn):
    cur = connect(dsn).cursor()
    cur.execute("exec two_back ?, ? -- the sum?", 2, 3)
    check(cur.fetchone()[0] == 5, "sum")
    cur.execute("{call two_back(?, ?)} /* ? */", 4, 5)
    check(cur.fetchone()[0] == 9, "call escape")


@each_dsn
def test_escape_clauses_inside_comments_are_left_as_they_stand(dsn):
    cur = connect(dsn).cursor()
    cur.execute("select {fn ucase('a')} -- {fn lcase('B')}")
    check(cur.fetchone()[0] == "A", "the clause outside the comment is translated")
    cur.execute("select 'x' /* {fn lcase('B')} { */")
    check(cur.fetchone()[0] == "x", "block comment")
    sent = "\n".join(SERVER.log_lines())
    check("-- {fn lcase('B')}" in sent, "the line comment was rewritten")
    check("/* {fn lcase('B')} { */" in sent, "the block comment was rewritten")
    check("UPPER('a')" in sent, "the clause was not translated")


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals(), setup))
