"""Compute results through Debian's pyodbc, the unixODBC Driver Manager and
the driver against the project's test server: each group's rows and its
compute row are results of their own, with and without "by", and the
results after them (a count, another select) come in order. Run against a
data source with the defaults (server cursors, dynamic prepares) and one
that sends language text only."""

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


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


check = odbcenv.check


def results(cursor):
    """Every result of the statement: (column names, rows) or a row count."""
    out = []
    while True:
        if cursor.description is None:
            out.append(cursor.rowcount)
        else:
            out.append(([d[0] for d in cursor.description], [tuple(r) for r in cursor.fetchall()]))
        if not cursor.nextset():
            return out


def setup():
    cur = connect("direct").cursor()
    cur.execute("create table grp (g int not null, x int not null)")
    cur.executemany("insert into grp values (?, ?)", [(1, 10), (1, 20), (2, 5), (3, 7)])


each_dsn = odbcenv.each_dsn(DSNS)


@each_dsn
def compute_by_gives_each_group_and_its_compute_row(dsn):
    cur = connect(dsn).cursor()
    cur.execute("select g, x from grp order by g, x compute sum(x) by g")
    got = results(cur)
    want = [
        (["g", "x"], [(1, 10), (1, 20)]), (["sum"], [(30,)]),
        (["g", "x"], [(2, 5)]), (["sum"], [(5,)]),
        (["g", "x"], [(3, 7)]), (["sum"], [(7,)]),
    ]
    check(got[:6] == want, "compute by gave %r" % (got,))
    check(all(isinstance(r, int) for r in got[6:]), "after the groups: %r" % (got[6:],))


@each_dsn
def compute_without_by_then_the_next_select(dsn):
    cur = connect(dsn).cursor()
    cur.execute("select x from grp order by x compute count(x)\n"
                "select g, x from grp where g = 2 compute max(x) by g\nselect 42")
    got = [r for r in results(cur) if not isinstance(r, int)]
    want = [
        (["x"], [(5,), (7,), (10,), (20,)]), (["count"], [(4,)]),
        (["g", "x"], [(2, 5)]), (["max"], [(5,)]),
        ([""], [(42,)]),
    ]
    check(got == want, "the batch gave %r" % (got,))


test_compute_by_gives_each_group_and_its_compute_row = compute_by_gives_each_group_and_its_compute_row
test_compute_without_by_then_the_next_select = compute_without_by_then_the_next_select


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals(), setup))
