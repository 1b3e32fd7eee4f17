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


def test_the_next_user_meets_none_of_the_last_users_session():
    # ConnectionReset=1, both SelectMethods: the last user's temporary
    # table, options, database, open transaction and unread results stay
    # with that user.
    for method in ("0", "1"):
        text = BASE + ";Pooling=1;MaxPoolSize=1;ConnectionReset=1;SelectMethod=" + method
        setup = pyodbc.connect(BASE, autocommit=True)
        setup.execute("if db_id('pooldb') is null create database pooldb")
        setup.execute("if object_id('poolrows') is null create table poolrows (k int not null)")
        setup.execute("if not exists (select 1 from poolrows) insert into poolrows select 1 union select 2 union select 3")
        setup.close()
        c = pyodbc.connect(text, autocommit=True)
        first = spid(c)
        cur = c.cursor()
        for sql in ("create table #mine (a int)", "set rowcount 1", "set textsize 10",
                    "set transaction isolation level 3", "use pooldb", "begin tran"):
            cur.execute(sql)
        c.cursor().execute("select k from master..poolrows")
        c.cursor().execute("select 1 select 2")
        c.close()
        c = pyodbc.connect(text, autocommit=True)
        check(spid(c) == first, "SelectMethod %s: reused" % method)
        cur = c.cursor()
        got = [cur.execute(q).fetchone()[0] for q in (
            "select object_id('tempdb..#mine')", "select db_name()", "select @@trancount", "select @@isolation",
            "select case when @@textsize < 1000 then 1 else 0 end", "select count(*) from master..poolrows")]
        check(got[:5] == [None, "master", 0, 1, 0] and got[5] == 3, "SelectMethod %s: %r" % (method, got))
        check([tuple(r) for r in cur.execute("select k from master..poolrows order by k")] == [(1,), (2,), (3,)],
              "SelectMethod %s: rowcount kept" % method)
        c.close()


def test_catalog_before_connecting():
    for value in ("master", b"master"):
        c = pyodbc.connect(BASE, attrs_before={109: value})
        check(c.getinfo(pyodbc.SQL_DATABASE_NAME) == "master", "catalog from %r" % (value,))
        c.close()


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
