"""Nested escape clauses through Debian's pyodbc, the unixODBC Driver
Manager and the driver against the project's test server: clauses that
reorder or check their arguments, nested in one another and holding quotes,
comments and markers, give the values they name; a nest one level deeper
than the driver takes is refused with 42000 and a message that says how
deep clauses may go."""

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

DAY = "{fn convert('2024-01-15 01:02:03', SQL_TYPE_TIMESTAMP)}"

# (text, parameters, the value it must give)
VALUES = [
    ("select {fn concat({fn concat('a', {fn left('xyz', {fn mod(7, 5)})})}, 'b')}", (), "axyb"),
    ("select {fn concat({fn concat('it''s', ' /* no comment */')}, {fn concat(' -- nor this', ?)})}",
     ("!",), "it's /* no comment */ -- nor this!"),
    ("select {fn concat('a' /* it's, ( */, {fn left(?, 2)})}", ("xyz",), "axy"),
    ("select {fn concat('a' -- a comment, (\n, 'b')}", (), "ab"),
    ("select {fn convert({fn convert(42, SQL_CHAR)}, SQL_INTEGER)} + 1", (), 43),
    ("select {fn timestampdiff(SQL_TSI_DAY, %s, {fn timestampadd(SQL_TSI_DAY, 3, %s)})}" % (DAY, DAY), (), 3),
    ("select {fn month({fn timestampadd(SQL_TSI_MONTH, 2, %s)})}" % DAY, (), 3),
    ("select {fn seconds_since_midnight(%s)}" % DAY, (), 3723),
    ("select --(*vendor(Microsoft),product(ODBC) fn concat('x', --(*vendor(Microsoft),product(ODBC) "
     "fn left('yz', 1)*)--)*)--", (), "xy"),
]


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


@each_dsn
def test_nested_clauses_that_reorder_their_arguments_give_their_values(dsn):
    cur = connect(dsn).cursor()
    for sql, params, want in VALUES:
        cur.execute(sql, *params)
        got = cur.fetchone()[0]
        check(got == want, "%r gave %r" % (sql, got))


@each_dsn
def test_a_nest_deeper_than_the_bound_is_refused(dsn):
    cur = connect(dsn).cursor()
    nest = lambda d: "select " + "{fn concat('x', " * d + "'a'" + ")}" * d
    # Each level is several parentheses deep on the server, which takes 96.
    cur.execute(nest(10))
    check(cur.fetchone()[0] == "x" * 10 + "a", "10 deep")
    try:
        cur.execute(nest(1025))
    except pyodbc.Error as e:
        check(e.args[0] == "42000", "state %r" % (e.args,))
        check("Escape clauses are nested more than 1024 deep" in e.args[1], "message %r" % (e.args,))
    else:
        raise AssertionError("1025 deep was taken")
    cur.execute("select {fn concat('still', ' here')}")
    check(cur.fetchone()[0] == "still here", "the connection goes on")


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
