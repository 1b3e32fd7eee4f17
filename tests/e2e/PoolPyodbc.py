"""The driver's connection pool and the catalog set before connecting
through Debian's pyodbc and the unixODBC Driver Manager (loaded by Python
with local symbols) against the project's test server."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

pyodbc.pooling = False
SERVER = odbcenv.Server()
SERVER.add_source("pooled")
BASE = "DSN=pooled;UID=%s;PWD=%s" % (odbcenv.USER, odbcenv.PASSWORD)


check = odbcenv.check


def spid(c):
    return c.cursor().execute("select @@spid").fetchone()[0]


def test_pooled_connects_share_one_session():
    seen = []
    for _ in range(3):
        c = pyodbc.connect(BASE + ";Pooling=1")
        seen.append(spid(c))
        c.close()
    check(len(set(seen)) == 1, "pooled spids %r" % seen)
    plain = pyodbc.connect(BASE)
    check(spid(plain) != seen[0], "an unpooled connect is its own session")
    plain.close()


def test_manual_commit_does_not_reach_the_next_user():
    c = pyodbc.connect(BASE + ";Pooling=1;MaxPoolSize=1", autocommit=False)
    first = spid(c)
    c.rollback()
    c.close()
    c = pyodbc.connect(BASE + ";Pooling=1;MaxPoolSize=1", autocommit=True)
    check(spid(c) == first, "reused")
    check(c.cursor().execute("select @@tranchained").fetchone()[0] == 0, "chained mode left on")
    c.close()


def test_catalog_before_connecting():
    for value in ("master", b"master"):
        c = pyodbc.connect(BASE, attrs_before={109: value})
        check(c.getinfo(pyodbc.SQL_DATABASE_NAME) == "master", "catalog from %r" % (value,))
        c.close()


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
