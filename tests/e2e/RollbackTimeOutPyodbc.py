"""A rollback that times out with the session alive, then pyodbc's close(),
through Debian's pyodbc, the unixODBC Driver Manager and the driver against
the project's test server, on both SelectMethods: close() rolls back again
(which times out again) and disconnects; the disconnect ends the session,
so the server rolls the transaction back and a second connection reads the
table at once, instead of waiting on the locks of a session nobody can end."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SQL_ATTR_CONNECTION_TIMEOUT = 113
SERVER = odbcenv.Server()
SERVER.add_source("defaults")
SERVER.add_source("direct", SelectMethod="1")
check = odbcenv.check


def connect(dsn, **kw):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), **kw)


def count_at_once(dsn, table):
    """The table's rows read by a second connection, which waits at most 5 s
    for a lock."""
    reader = connect(dsn, autocommit=True)
    reader.timeout = 5
    started = time.time()
    try:
        n = reader.cursor().execute("select count(*) from %s" % table).fetchone()[0]
    except pyodbc.Error as e:
        n = e.args[0]
    reader.close()
    return n, time.time() - started


@odbcenv.each_dsn(("defaults", "direct"))
def test_close_after_a_rollback_that_timed_out_ends_the_session(dsn):
    table = "rbt_" + dsn
    setup = connect(dsn, autocommit=True)
    setup.execute("create table %s (k int not null)" % table)
    setup.close()

    writer = connect(dsn, autocommit=False, attrs_before={SQL_ATTR_CONNECTION_TIMEOUT: 1})
    writer.execute("insert into %s values (1)" % table)
    # Every later request of this session waits 3 s before it runs; the
    # attention of a time-out stops it before it ran.
    writer.execute("exec sp_testserver 'fault', 'delay_ms', 3000")
    try:
        writer.rollback()
        outcome = "rolled back"
    except pyodbc.Error as e:
        outcome = e.args[0]
    check(outcome == "HYT00", "the rollback: %r" % outcome)
    # The transaction is still open on the server, with its lock.
    n, _ = count_at_once(dsn, table)
    check(n == "HYT00", "a reader beside the open transaction: %r" % (n,))

    writer.close()
    n, took = count_at_once(dsn, table)
    check(n == 0, "after close(): %r" % (n,))
    check(took < 4, "the reader waited %.1f s" % took)


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
