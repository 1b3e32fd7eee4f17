"""Statements as applications use them, through Debian's pyodbc, the unixODBC
Driver Manager and the driver against the project's test server: several
cursors of one connection with results left unread, threads sharing one
connection, unnamed result columns, a second statement of a manual-commit
connection while the first one's rows are unread, a statement that worked on
a session of its own joining a transaction, a cursor statement run again and
again, rows whose types differ from the prepare's description, procedures
called by delimited names, and pyodbc's fast_executemany. Most run
against a data source with the defaults (server cursors, dynamic prepares)
and one that sends language text only."""

import datetime
import decimal
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("defaults")
SERVER.add_source("direct", SelectMethod="1", OptimizePrepare="2")
SERVER.add_source("textcursor", OptimizePrepare="2")
SERVER.add_source("chained", SelectMethod="1", TransactionMode="1")
SERVER.add_source("chainedcursors", TransactionMode="1")
DSNS = ("defaults", "direct")
ROWS = 200


def connect(dsn, autocommit=True):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=autocommit)


def rows(cursor):
    return [tuple(r) for r in cursor.fetchall()]


check = odbcenv.check


def setup():
    cur = connect("direct").cursor()
    cur.execute("create table many (n int not null, tag varchar(12) null)")
    cur.executemany("insert into many values (?, ?)", [(i, "t%d" % i) for i in range(ROWS)])
    cur.execute("create procedure many_two @x int as begin select n from many where n < @x order by n "
                "select count(*) from many end")
    cur.execute("create table ends (n int not null)")
    cur.execute("set quoted_identifier on")
    for name in PROCEDURE_NAMES:
        cur.execute("create procedure %s @a int, @b varchar(10) as select @a + 1, @b" % name)


# Procedure names that only delimiters hold: a blank, characters beyond
# ASCII, a doubled quote, a dot and a semicolon inside the delimiters.
PROCEDURE_NAMES = ('"p plain"', '"pr\u00f8c \u00fc \u4e2d"', '"a""b"', '"a.b"', '"s;1"')


each_dsn = odbcenv.each_dsn(DSNS)


@each_dsn
def several_cursors(dsn):
    cn = connect(dsn)
    first, second, third = cn.cursor(), cn.cursor(), cn.cursor()
    # A cursor opened first keeps its place while the next statements run.
    third.execute("select n from many order by n")
    check(third.fetchone()[0] == 0, "third first row")
    # The first cursor's rows are left unread: a prepared SELECT holds the
    # connection's wire.
    first.execute("select n from many where n >= ? order by n", 0)
    check(first.fetchone()[0] == 0, "first row")
    second.execute("select tag from many where n = ?", 7)
    check(rows(second) == [("t7",)], "second with a parameter")
    second.execute("select count(*) from many")
    check(second.fetchone()[0] == ROWS, "second direct")
    second.execute("insert into many values (?, ?)", 1000, "extra")
    check(second.rowcount == 1, "insert rowcount %d" % second.rowcount)
    second.execute("delete from many where n = 1000")
    # Closing the cursor opened first, while the first cursor's rows are
    # still on the wire, must not disturb them.
    third.execute("select 1")
    check(third.fetchone()[0] == 1, "third again")
    try:
        second.execute("select * from no_such_table")
        raise AssertionError("a missing table gave no error")
    except pyodbc.Error as e:
        check("42S02" in str(e), "missing table: %s" % e)
    rest = [r[0] for r in first.fetchall()]
    check(rest == list(range(1, ROWS)), "first rest: %d rows" % len(rest))
    cn.close()


@each_dsn
def threads_share_one_connection(dsn):
    cn = connect(dsn)
    errors = []

    def work(k):
        try:
            cur = cn.cursor()
            for i in range(15):
                cur.execute("select n from many where n >= ? order by n", i + k)
                got = [r[0] for r in cur.fetchall()]
                if got != list(range(i + k, ROWS)):
                    errors.append("thread %d round %d: %d rows" % (k, i, len(got)))
                    return
        except Exception as e:
            errors.append("thread %d: %s" % (k, e))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(not errors, "; ".join(errors))
    cn.close()


@each_dsn
def unnamed_columns(dsn):
    cur = connect(dsn).cursor()
    cur.execute("select 1+1, n as named, count(*) from many where n = 3 group by n")
    check([d[0] for d in cur.description] == ["", "named", ""], "names %r" % (cur.description,))
    check(rows(cur) == [(2, 3, 1)], "values")
    cur.execute("select max(n) from many where n < ?", 10)
    check(cur.description[0][0] == "", "prepared: %r" % (cur.description,))
    check(cur.fetchone()[0] == 9, "prepared value")
    # Aliases outside ASCII keep their names in every quoting form.
    for q in ["select 1 as h\u00e9", 'select 1 as "h\u00e9"', "select 1 as [h\u00e9]"]:
        cur.execute(q)
        check([d[0] for d in cur.description] == ["h\u00e9"], "%s: %r" % (q, cur.description))
        check(rows(cur) == [(1,)], q)


@each_dsn
def values_of_every_column_read_in_turn(dsn):
    # fetchmany reads each column of each row in turn, every one its own
    # conversion: integers, text (ASCII and beyond), decimals and datetimes
    # at their edges and NULL give the values they hold.
    cur = connect(dsn).cursor()
    table = "shapes_" + dsn
    cur.execute("create table %s (k int not null, id int null, name varchar(20) null, amount numeric(18,2) null,"
                " at datetime null)" % table)
    values = [
        (1, 0, "a", decimal.Decimal("0.00"), datetime.datetime(1753, 1, 1, 0, 0, 0)),
        (2, 2147483647, "twenty characters!!!", decimal.Decimal("9999999999999999.99"),
         datetime.datetime(9999, 12, 31, 23, 59, 59, 500000)),
        (3, -2147483648, "caf\u00e9 \u00fcber", decimal.Decimal("-9999999999999999.99"),
         datetime.datetime(2000, 2, 29, 12, 30, 15, 500000)),
        (4, -7, "x y", decimal.Decimal("-0.50"), datetime.datetime(1900, 3, 1, 0, 0, 0)),
        (5, None, None, None, None),
    ]
    for v in values:
        cur.execute("insert into %s values (?, ?, ?, ?, ?)" % table, *v)
    cur.execute("select k, id, name, amount, at from %s order by k" % table)
    got = []
    while True:
        batch = cur.fetchmany(2)
        if not batch:
            break
        got.extend(tuple(r) for r in batch)
    check(got == values, "rows %r" % (got,))
    cur.execute("drop table %s" % table)


@each_dsn
def manual_commit_second_statement(dsn):
    cn = connect(dsn, autocommit=False)
    first, second = cn.cursor(), cn.cursor()
    first.execute("select n from many where n >= ? order by n", 0)
    check(first.fetchone()[0] == 0, "first row")
    # Without autocommit the second statement may not leave the
    # transaction for a session of its own. Under server cursors (the
    # defaults) the first statement's rows are fetched by its cursor, so the
    # second one runs between its fetches; on the direct path the first
    # one's rows are on the wire and the second is refused.
    try:
        second.execute("select tag from many where n = ?", 1)
        got = [tuple(r) for r in second.fetchall()]
        busy = False
    except pyodbc.Error as e:
        busy = True
        check("HY000" in str(e) and "not been read" in str(e), "busy: %s" % e)
    if dsn == "direct":
        check(busy, "the second statement ran inside the first one's reply")
    else:
        check(not busy and got == [("t1",)], "the second statement between the cursor's fetches")
    rest = [r[0] for r in first.fetchall()]
    check(rest == list(range(1, ROWS)), "first rest: %d rows" % len(rest))
    second.execute("select tag from many where n = ?", 1)
    check(rows(second) == [("t1",)], "second after the first ended")
    cn.rollback()
    cn.close()


def test_compatibility_mode_keeps_one_session():
    # DRIVERCOMPATIBILITY 1 under server cursors sends every statement on
    # the main session: a second statement runs between the fetches of the
    # first one's cursor, and each reads its own rows whole.
    cn = pyodbc.connect("DSN=defaults;UID=%s;PWD=%s;DCOMP=1" % (odbcenv.USER, odbcenv.PASSWORD), autocommit=True)
    first, second = cn.cursor(), cn.cursor()
    first.execute("select n from many where n >= ? order by n", 0)
    check(first.fetchone()[0] == 0, "first row")
    second.execute("select tag from many where n = ?", 1)
    check(rows(second) == [("t1",)], "second between the first one's fetches")
    rest = [r[0] for r in first.fetchall()]
    check(rest == list(range(1, ROWS)), "first rest: %d rows" % len(rest))
    cn.close()


def test_a_cursor_statement_runs_again_and_again():
    # Each execution declares a new server cursor: none may reach the
    # server by the number of the one closed before.
    for dsn in ("textcursor", "defaults"):
        cur = connect(dsn).cursor()
        for n in (3, 4, 5):
            check(rows(cur.execute("select tag from many where n = ?", n)) == [("t%d" % n,)], "%s %d" % (dsn, n))
        for _ in range(2):
            check(rows(cur.execute("select tag from many where n = 1")) == [("t1",)], "%s direct" % dsn)


@each_dsn
def a_statement_joins_the_transaction_after_its_own_session(dsn):
    cn = connect(dsn)
    first, second = cn.cursor(), cn.cursor()
    first.execute("select n from many where n >= ? order by n", 0)
    first.fetchone()
    # The second statement works on a session of its own meanwhile.
    second.execute("update many set tag = ? where n = ?", "u", 5)
    check(second.rowcount == 1, "update rowcount")
    second.execute("exec many_two ?", 3)
    check(rows(second) == [(0,), (1,), (2,)] and second.nextset() and rows(second) == [(ROWS,)], "procedure")
    check(not second.nextset(), "two results")
    check(second.execute("select count(*) from many where n >= 0").fetchone()[0] == ROWS, "count")
    check(not second.nextset(), "one result")
    first.fetchall()
    cn.autocommit = False
    second.execute("insert into many values (?, ?)", 999, "rolled")
    cn.rollback()
    check(second.execute("select count(*) from many where n = 999").fetchone()[0] == 0,
          "the insert was not in the transaction")
    cn.autocommit = True
    second.execute("update many set tag = 't5' where n = 5")
    cn.close()


@each_dsn
def a_result_unlike_its_prepared_description(dsn):
    # "select ?" is described at the prepare before its parameter is known;
    # the rows come in the parameter's type and are read in it.
    for value in ("abc", "\u00e9t\u00e9", "x" * 5000, 7, b"\x00\xff"):
        cur = connect(dsn).cursor()
        got = cur.execute("select ?", value).fetchone()[0]
        check(got == value, "%.20r gave %.20r" % (value, got))


def rebound_parameters(dsn):
    # pyodbc keeps one prepared text and rebinds its parameters with each
    # value's own type before every execution: the same cursor runs it with
    # str, bytes, int, float and None in turn.
    cn = connect(dsn)
    cur = cn.cursor()
    table = "rebound_" + dsn
    cur.execute("create table %s (k int not null, v varchar(40) null)" % table)
    values = ["ab", b"xy", 5, "abcdef", None, 2, "\u00e9"]
    for k, value in enumerate(values):
        cur.execute("insert into %s values (?, ?)" % table, k, value)
        check(cur.rowcount == 1, "insert %r: %r rows" % (value, cur.rowcount))
    got = rows(cur.execute("select v from %s order by k" % table))
    want = [("ab",), ("xy",), ("5",), ("abcdef",), (None,), ("2",), ("\u00e9",)]
    check(got == want, "stored %r" % got)
    for value in (1, "s", b"b", None, 2.5, "x" * 300, 3):
        got = cur.execute("select ?", value).fetchone()[0]
        check(got == value, "select %.20r gave %.20r" % (value, got))
    for value in (1, "2", None, 3):
        try:
            n = cur.execute("select count(*) from %s where k = ?" % table, value).fetchone()[0]
        except pyodbc.Error as e:
            # The parameter keeps the type the application bound: the server
            # compares no character data with an int column (257), as with a
            # literal.
            check(value == "2" and "(257)" in str(e), "count for %r: %s" % (value, e))
            continue
        check(n == (0 if value is None else 1), "count for %r: %r" % (value, n))
    # A long value travels as a literal in language text; the prepared
    # statement is still on the server and goes before the next text.
    got = cur.execute("select ?", b"\x01" * 8000).fetchone()[0]
    check(got == b"\x01" * 8000, "long binary gave %.20r" % got)
    got = rows(cur.execute("select k from %s where k = ?" % table, 3))
    check(got == [(3,)], "after the long value: %r" % got)
    cn.close()


@each_dsn
def division_by_zero(dsn):
    # The server's divide-by-zero message reaches the application as 22012.
    cur = connect(dsn).cursor()
    try:
        cur.execute("select 1/0").fetchall()
        check(False, "no error")
    except pyodbc.Error as e:
        check(e.args[0] == "22012", "state %r" % (e.args,))


@each_dsn
def fast_executemany(dsn):
    # pyodbc's fast_executemany binds a parameter array row-wise in packed
    # rows, so indicators and lengths sit at any address; every row arrives.
    cn = connect(dsn)
    cur = cn.cursor()
    table = "fast_%s" % dsn
    cur.execute("create table %s (a int, b varchar(20) null, c numeric(10,2))" % table)
    cur.fast_executemany = True
    # The parameters' types are given: undescribed, they would travel as
    # character data, which the server does not convert to a number.
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0), (pyodbc.SQL_VARCHAR, 20, 0), (pyodbc.SQL_NUMERIC, 10, 2)])
    data = [(i, None if i % 7 == 0 else "v%d" % i, i / 4) for i in range(300)]
    cur.executemany("insert into %s values (?, ?, ?)" % table, data)
    got = rows(cur.execute("select a, b, c from %s order by a" % table))
    check([(a, b, float(c)) for a, b, c in got] == data, "rows: %r" % got[:5])
    cn.close()


@each_dsn
def a_wait_ends_at_a_cancel_and_at_the_query_timeout(dsn):
    # A statement held by waitfor: cursor.cancel() from another thread ends
    # it with HY008 and the query timeout with HYT00, each well before the
    # wait's end, and the connection answers the next statement.
    def wait_ends(cur, state, what):
        began = time.monotonic()
        try:
            cur.execute("waitfor delay '00:00:30'")
            check(False, "the wait outlived its %s" % what)
        except pyodbc.Error as e:
            check(e.args[0] == state, "%s: %r" % (what, e.args))
        check(time.monotonic() - began < 20, "the %s did not end the wait" % what)

    cn = connect(dsn)
    cur = cn.cursor()
    began = time.monotonic()
    check(rows(cur.execute("waitfor delay '00:00:00.300' select 5")) == [(5,)], "after a short wait")
    check(time.monotonic() - began >= 0.25, "the wait did not hold the batch")
    timer = threading.Timer(0.5, cur.cancel)
    timer.start()
    wait_ends(cur, "HY008", "cancel")
    timer.join()
    check(rows(cur.execute("select 3")) == [(3,)], "after the cancel")
    cn.timeout = 1   # pyodbc gives it to the cursors made after it
    cur = cn.cursor()
    wait_ends(cur, "HYT00", "timeout")
    cn.timeout = 0
    check(rows(cur.execute("select 4")) == [(4,)], "after the timeout")
    cn.close()


@each_dsn
def the_isolation_level_holds_for_every_statement(dsn):
    # The level set through the connection attribute is the one the next
    # statement runs at, under autocommit as under manual commit; and a
    # reader at read uncommitted reads another connection's uncommitted
    # update at once, where at read committed it waits until its timeout.
    for autocommit in (True, False):
        cn = connect(dsn, autocommit)
        for odbc, level in ((pyodbc.SQL_TXN_SERIALIZABLE, 3), (pyodbc.SQL_TXN_READ_UNCOMMITTED, 0),
                            (pyodbc.SQL_TXN_REPEATABLE_READ, 2), (pyodbc.SQL_TXN_READ_COMMITTED, 1)):
            cn.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, odbc)
            got = rows(cn.cursor().execute("select @@isolation"))
            check(got == [(level,)], "autocommit %s, level %d: %r" % (autocommit, odbc, got))
            if not autocommit:
                cn.commit()
        cn.close()
    writer = connect("direct", autocommit=False)
    reader = connect(dsn)
    try:
        writer.cursor().execute("update many set tag = 'dirty' where n = 7")
        reader.timeout = 1
        try:
            reader.cursor().execute("select tag from many where n = 7").fetchall()
            check(False, "read committed read an uncommitted row")
        except pyodbc.Error as e:
            check(e.args[0] == "HYT00", "read committed: %r" % (e.args,))
        reader.set_attr(pyodbc.SQL_ATTR_TXN_ISOLATION, pyodbc.SQL_TXN_READ_UNCOMMITTED)
        got = rows(reader.cursor().execute("select tag from many where n = 7"))
        check(got == [("dirty",)], "read uncommitted: %r" % got)
    finally:
        writer.rollback()
        writer.close()
    got = rows(reader.cursor().execute("select tag from many where n = 7"))
    check(got == [("t7",)], "after the rollback: %r" % got)
    reader.close()


@each_dsn
def a_trigger_s_rows_then_the_statement_s_count(dsn):
    # A prepared insert whose trigger selects: the trigger's rows, then the
    # insert's count, once each; the completion that closes the rows is
    # theirs, not a count of its own. Two inserts in one text give two pairs.
    cur = connect(dsn).cursor()
    table = "trig_" + dsn
    cur.execute("create table %s (k int not null)" % table)
    cur.execute("create trigger %s_t on %s for insert as select k * 10 from inserted" % (table, table))

    def results(*args):
        cur.execute(*args)
        got = []
        while True:
            got.append(rows(cur) if cur.description else cur.rowcount)
            if not cur.nextset():
                return got

    for args, want in ((("insert %s values (?)" % table, 5), [[(50,)], 1]),
                       (("insert %s values (?) insert %s values (?)" % (table, table), 6, 7),
                        [[(60,)], 1, [(70,)], 1]),
                       (("insert %s values (8)" % table,), [[(80,)], 1])):
        got = results(*args)
        check(got == want, "%s: %r" % (args[0], got))
    check(rows(cur.execute("select count(*) from %s" % table)) == [(4,)], "rows stored")


@each_dsn
def a_new_execute_throws_the_unread_rest_away(dsn):
    # pyodbc closes a cursor's results (SQLFreeStmt SQL_CLOSE) before its next
    # execute: an error in the rest left unread goes with them, and the next
    # statement reads its own rows, direct and prepared.
    cur = connect(dsn).cursor()
    for text, args in [("select n from many where n < 3 print 'q' raiserror 20001 'z' select 4", ()),
                       ("select 1 select 2 raiserror 20001 'late' select 3", ()),
                       ("exec many_two ? raiserror 20001 'z' select 4", (3,))]:
        for cancel in (False, True):
            cur.execute(text, *args)
            check(cur.fetchone()[0] in (0, 1), "%s: first row" % text)
            if cancel:
                cur.cancel()
            cur.execute("select 9")
            check(rows(cur) == [(9,)], "after %s (cancel %s)" % (text, cancel))
            check(not cur.messages, "messages of the rest after %s: %r" % (text, cur.messages))
            cur.execute("select ?", 8)
            check(rows(cur) == [(8,)], "prepared after %s (cancel %s)" % (text, cancel))


@each_dsn
def parameter_arrays_over_several_results(dsn):
    # fast_executemany sends one parameter array: every set of a text of
    # several statements runs, whatever its results.
    cn = connect(dsn)
    cur = cn.cursor()
    table = "pa_" + dsn
    cur.execute("create table %s (n int)" % table)
    cur.fast_executemany = True
    cur.setinputsizes([(pyodbc.SQL_INTEGER, 0, 0)])
    for text in ["insert into {0} values (?) insert into {0} values (100)",
                 "insert into {0} values (?) select count(*) from {0}",
                 "insert into {0} values (?) print 'x'"]:
        cur.execute("delete from %s" % table)
        cur.executemany(text.format(table), [(1,), (2,), (3,)])
        got = rows(cur.execute("select n from %s where n < 100 order by n" % table))
        check(got == [(1,), (2,), (3,)], "%s: %r" % (text, got))
        # The second statement ran once per set too.
        extra = rows(cur.execute("select count(*) from %s where n = 100" % table))[0][0]
        check(extra == (3 if "100" in text else 0), "%s: %d rows of the second statement" % (text, extra))
    cn.close()


@each_dsn
def a_cursor_beside_another_cursors_batch(dsn):
    # Cursor a's rows are fetched as they are read while b runs a text of
    # several results: a fetch of a that needs the connection while b's
    # reply is on it is refused with a diagnostic; b reads every result
    # whole, and a then reads all its rows in order.
    cn = connect(dsn)
    a, b = cn.cursor(), cn.cursor()
    a.execute("select n from many where n < 3 order by n")
    b.execute("select count(*) from many select n from many where n < 5 order by n")
    got = []
    try:
        got.append(a.fetchone()[0])
    except pyodbc.Error as e:
        check(e.args[0] == "HY000" and "Another statement" in str(e), "a: %r" % (e.args,))
    check(rows(b) == [(ROWS,)], "b's count")
    check(b.nextset() and rows(b) == [(i,) for i in range(5)], "b's rows")
    got += [r[0] for r in a.fetchall()]
    check(got == [0, 1, 2], "a read %r" % got)
    cn.close()


@each_dsn
def statements_that_give_no_rows(dsn):
    # A SELECT INTO runs on the default path too; an error before an update
    # of no rows stays in sight.
    cur = connect(dsn).cursor()
    cur.execute("select n, tag into #pt from many where n < 3")
    check(rows(cur.execute("select count(*) from #pt")) == [(3,)], "select into")
    cur.execute("create table #u1 (k int not null unique) insert into #u1 values (1)")
    cur.execute("insert into #u1 values (1) update #u1 set k = 1 where 1 = 0")
    check(any("23000" in str(m) for m in cur.messages), "messages %r" % (cur.messages,))


@each_dsn
def a_procedure_called_by_a_delimited_name(dsn):
    # With markers (a remote procedure call of the name) and with literal
    # arguments (language text), owner given or not: the procedure runs.
    cur = connect(dsn).cursor()
    cur.execute("set quoted_identifier on")
    for name in PROCEDURE_NAMES + ('dbo."p plain"', '"dbo"."p plain"', '[p plain]'):
        for call, args in (("{call %s(?, ?)}", (5, "x")), ("exec %s ?, ?", (5, "x")), ("{call %s(5, 'x')}", ())):
            sql = call % name
            try:
                got = rows(cur.execute(sql, *args))
            except pyodbc.Error as e:
                got = e.args
            check(got == [(6, "x")], "%s: %r" % (sql, got))


def test_autocommit_while_another_cursor_holds_rows():
    # A cursor's rows left unread on the wire while autocommit is switched
    # off and on (in chained mode, where each switch sends a command): each
    # switch works or says why, and the cursor reads all its rows, or is
    # told that the end of the transaction closed it.
    cn = connect("chained")
    b, a = cn.cursor(), cn.cursor()
    b.execute("select n, tag from many order by n")
    for value in (False, True):
        try:
            cn.autocommit = value
        except pyodbc.Error as e:
            check(e.args[0] == "HY000", "autocommit %s: %r" % (value, e.args))
        try:
            a.execute("select 5")
            check(rows(a) == [(5,)], "a")
        except pyodbc.Error as e:
            check(e.args[0] == "HY000", "a: %r" % (e.args,))
    try:
        got = [r[0] for r in b.fetchall()]
        check(got == list(range(ROWS)), "b read %d rows" % len(got))
    except pyodbc.Error as e:
        check(e.args[0] in ("24000", "HY010"), "b: %r" % (e.args,))
    cn.autocommit = True
    check(rows(a.execute("select 6")) == [(6,)], "a after")
    cn.close()


@odbcenv.each_dsn(("chained", "chainedcursors"))
def test_autocommit_toggled_beside_two_fetchers(dsn):
    # Two threads read rows on cursors of one connection while a third
    # switches autocommit off and on (chained mode: each switch is a command
    # of the driver's own, and closes the cursors). Every row a fetcher
    # reads is whole and its own (n with its own tag); a switch or a fetch
    # that cannot go says why, also where the switch closed a cursor between
    # the execution and pyodbc's describe of it (which once read "not a
    # query" of the SELECT).
    cn = connect(dsn)
    errors = []
    done = threading.Event()

    def fetcher(k):
        cur = cn.cursor()
        try:
            for i in range(12):
                try:
                    # Prepared and direct in turn.
                    if i % 2:
                        cur.execute("select n, tag from many where n >= ? order by n", i * 10 + k)
                    else:
                        cur.execute("select n, tag from many where n >= %d order by n" % (i * 10 + k))
                    for n, tag in cur.fetchall():
                        if tag != "t%d" % n:
                            errors.append("fetcher %d: row (%r, %r)" % (k, n, tag))
                            return
                except pyodbc.Error as e:
                    if e.args[0] not in ("HY000", "24000", "HY010"):
                        errors.append("fetcher %d: %r" % (k, e.args))
                        return
        finally:
            done.set()

    def toggler():
        for i in range(40):
            if done.is_set():
                return
            try:
                cn.autocommit = i % 2 == 1
            except pyodbc.Error as e:
                if e.args[0] != "HY000":
                    errors.append("toggler: %r" % (e.args,))
                    return

    threads = [threading.Thread(target=fetcher, args=(k,)) for k in (1, 2)] + [threading.Thread(target=toggler)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(not errors, "; ".join(errors[:3]))
    cn.autocommit = True
    check(rows(cn.cursor().execute("select 7")) == [(7,)], "after")
    cn.close()


@each_dsn
def an_end_reads_away_the_unread_rest(dsn):
    # Without autocommit, an insert followed by a wait: pyodbc stops after
    # the insert's count, and the rest of the reply stays unread. The
    # commit, the rollback and the close (a rollback, the disconnect, the
    # free) still end the transaction: another connection reads the rows
    # and updates them at once, where it once waited for the locks of a
    # session that the refused ends left open.
    other = connect(dsn)
    other.timeout = 3

    def seen():
        got = [r[0] for r in other.cursor().execute("select n from ends order by n").fetchall()]
        other.cursor().execute("update ends set n = n")
        other.cursor().execute("delete from ends")
        return got

    for end in ("commit", "rollback", "close"):
        cn = connect(dsn, autocommit=False)
        cur = cn.cursor()
        cur.execute("insert into ends values (5) waitfor delay '00:00:01' insert into ends values (6)")
        check(cur.rowcount == 1, "%s: rowcount %d" % (end, cur.rowcount))
        getattr(cn, end)()
        if end != "close":
            # The statement serves at once, with nothing of the rest.
            check(rows(cur.execute("select 9")) == [(9,)] and not cur.messages, "%s: next text" % end)
            cn.rollback()
            cn.close()
        check(seen() == ([5, 6] if end == "commit" else []), "%s: rows" % end)
    other.close()


def pyodbc_error_state(e):
    """The SQLSTATE of a pyodbc error: its first argument, when it is one."""
    return e.args[0] if e.args and isinstance(e.args[0], str) and len(e.args[0]) == 5 else ""


@each_dsn
def a_close_while_other_threads_execute(dsn):
    # close() (SQLDisconnect and the free) while one thread's wait holds the
    # connection and four threads' executions, two direct and two prepared,
    # wait behind it on cursors of their own: each call gives its own row or
    # fails saying why; none hangs or reads freed memory (the sanitizer
    # watches the driver), and the next connection serves. (The disconnect
    # is refused with HY010 while the calls run; pyodbc lets its connection
    # go all the same and reports each call as one on a closed connection,
    # now and then as a TypeError of its own.)
    for round in range(3):
        cn = connect(dsn)
        holder = cn.cursor()
        cursors = [cn.cursor() for k in range(4)]
        got = {}

        def run(key, cur, sql, *args):
            try:
                got[key] = rows(cur.execute(sql, *args))
            except (pyodbc.Error, TypeError) as e:
                got[key] = e

        threads = [threading.Thread(target=run, args=("holder", holder, "waitfor delay '00:00:00.600' select 1"))]
        for k, cur in enumerate(cursors):
            if k % 2:
                threads.append(threading.Thread(target=run, args=(k, cur, "select ?", 100 + k)))
            else:
                threads.append(threading.Thread(target=run, args=(k, cur, "select %d" % (100 + k))))
        threads[0].start()
        time.sleep(0.15)
        for t in threads[1:]:
            t.start()
        time.sleep(0.15 + 0.1 * round)
        try:
            cn.close()
        except pyodbc.Error as e:
            check(pyodbc_error_state(e) != "", "round %d: close: %r" % (round, e.args))
        for t in threads:
            t.join(60)
        check(not any(t.is_alive() for t in threads), "round %d: a call hung" % round)
        for key, want in [("holder", [(1,)])] + [(k, [(100 + k,)]) for k in range(4)]:
            value = got.get(key)
            if isinstance(value, (pyodbc.Error, TypeError)):
                check(str(value) != "", "round %d, %s: an error without a message" % (round, key))
            else:
                check(value == want, "round %d, %s: %r" % (round, key, value))
    check(rows(connect(dsn).cursor().execute("select 7")) == [(7,)], "the next connection")


@each_dsn
def a_child_forked_beside_busy_threads(dsn):
    # os.fork() while two threads wait inside the driver on connections of
    # their own and the main thread's cursor holds unread rows: in the child
    # the parent's connection answers 08S01 at once and its close does not
    # wait, and a connection of the child's own reads its row; in the parent
    # the threads and the cursor read all their rows. (The threads wait on
    # the server while the children are forked, not in an allocation: the
    # address sanitizer's allocator has no fork handler of its own.)
    cn = connect(dsn)
    pending = cn.cursor()
    pending.execute("select n from many order by n")
    check(pending.fetchone()[0] == 0, "first row")
    got = {}
    started = []

    def busy(k):
        c = connect(dsn)
        cur = c.cursor()
        started.append(k)
        try:
            got[k] = rows(cur.execute("waitfor delay '00:00:03' select ?", k))
        except pyodbc.Error as e:
            got[k] = e.args
        c.close()

    threads = [threading.Thread(target=busy, args=(k,)) for k in (1, 2)]
    for t in threads:
        t.start()
    while len(started) < 2:
        time.sleep(0.01)
    time.sleep(0.5)
    children = []
    for i in range(3):
        time.sleep(0.1)
        pid = os.fork()
        if pid == 0:
            code = 0
            try:
                try:
                    cn.cursor().execute("select 6")
                    code = 2
                except pyodbc.Error as e:
                    code = 0 if pyodbc_error_state(e) == "08S01" else 3
                try:
                    cn.close()
                except pyodbc.Error:
                    pass
                if code == 0:
                    own = connect(dsn)
                    code = 0 if rows(own.cursor().execute("select 7")) == [(7,)] else 4
                    own.close()
            except BaseException:
                code = 5
            os._exit(code)
        children.append(pid)
    codes = []
    for pid in children:
        deadline = time.time() + 60
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                codes.append(os.waitstatus_to_exitcode(status))
                break
            if time.time() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                codes.append("hung")
                break
            time.sleep(0.05)
    for t in threads:
        t.join(60)
    # 2: the statement ran, 3: not 08S01, 4: the child's own row, 5: an exception.
    check(codes == [0] * len(children), "children: %r" % codes)
    check(got == {1: [(1,)], 2: [(2,)]}, "the parent's threads: %r" % got)
    rest = [r[0] for r in pending.fetchall()]
    check(rest == list(range(1, ROWS)), "the parent's cursor read %d rows" % len(rest))
    cn.close()


test_a_close_while_other_threads_execute = a_close_while_other_threads_execute
test_a_child_forked_beside_busy_threads = a_child_forked_beside_busy_threads
test_an_end_reads_away_the_unread_rest = an_end_reads_away_the_unread_rest
test_fast_executemany = fast_executemany
test_the_isolation_level_holds_for_every_statement = the_isolation_level_holds_for_every_statement
test_a_new_execute_throws_the_unread_rest_away = a_new_execute_throws_the_unread_rest_away
test_parameter_arrays_over_several_results = parameter_arrays_over_several_results
test_statements_that_give_no_rows = statements_that_give_no_rows
test_a_cursor_beside_another_cursors_batch = a_cursor_beside_another_cursors_batch
test_a_trigger_s_rows_then_the_statement_s_count = a_trigger_s_rows_then_the_statement_s_count
test_a_wait_ends_at_a_cancel_and_at_the_query_timeout = a_wait_ends_at_a_cancel_and_at_the_query_timeout
test_several_cursors = several_cursors
test_a_procedure_called_by_a_delimited_name = a_procedure_called_by_a_delimited_name
test_division_by_zero = division_by_zero
test_rebound_parameters = each_dsn(rebound_parameters)
test_a_result_unlike_its_prepared_description = a_result_unlike_its_prepared_description
test_a_statement_joins_the_transaction_after_its_own_session = a_statement_joins_the_transaction_after_its_own_session
test_threads_share_one_connection = threads_share_one_connection
test_unnamed_columns = unnamed_columns
test_values_of_every_column_read_in_turn = values_of_every_column_read_in_turn
test_manual_commit_second_statement = manual_commit_second_statement


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals(), setup))
