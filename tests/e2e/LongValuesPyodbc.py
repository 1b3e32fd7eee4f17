"""Values of several megabytes through Debian's pyodbc, the unixODBC Driver
Manager and the driver against the project's test server, on both
SelectMethods: pyodbc sends a long str or bytes at execution in pieces; text,
unitext and image store the value whole (a second connection reads the same
characters and bytes, and their datalength), and a value beyond
DefaultLongDataBuffLen is refused with 22001 naming the keyword, storing
nothing and leaving the cursor usable."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
for name, method in (("defaults", "0"), ("direct", "1")):
    SERVER.add_source(name, SelectMethod=method, DefaultLongDataBuffLen="8192")
    SERVER.add_source(name + "_small", SelectMethod=method)
check = odbcenv.check
SIZE = 3 * 1024 * 1024 + 5


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


def values():
    text = "".join(chr(0x61 + (i * 7 + i // 4096) % 26) for i in range(SIZE))
    # Two-byte and three-byte characters in UTF-8, one UTF-16 unit each.
    wide = ("\u00e9\u20acab" * (SIZE // 4 + 1))[:SIZE // 2]
    data = bytes((i * 31 + i // 1000) % 256 for i in range(SIZE))
    return {"x": text, "y": wide, "b": data}


@odbcenv.each_dsn(("defaults", "direct"))
def test_several_megabytes_store_whole_on_every_long_type(dsn):
    table = "long_" + dsn
    writer, reader = connect(dsn), connect(dsn)
    writer.execute("create table %s (k int not null, x text null, y unitext null, b image null)" % table)
    want = values()
    for k, column in enumerate(("x", "y", "b")):
        writer.execute("insert into %s (k, %s) values (?, ?)" % (table, column), k, want[column])
        length, got = reader.execute("select datalength(%s), %s from %s where k = ?" % (column, column, table),
                                     k).fetchone()
        size = len(want[column].encode("utf-16-le")) if column == "y" else len(want[column])
        check(length == size, "%s: datalength %r of %r" % (column, length, size))
        check(got == want[column], "%s: the value read back differs" % column)


@odbcenv.each_dsn(("defaults", "direct"))
def test_a_select_of_long_columns_with_a_marker_reads_its_rows(dsn):
    # The connection's first cursor expects plain columns and opens with its
    # first fetch; on meeting text it opens again, a row a fetch, with the
    # same parameter values.
    table = "marked_" + dsn
    setup = connect(dsn)
    setup.execute("create table %s (k int not null, x text null, b image null)" % table)
    for k in range(3):
        setup.execute("insert into %s values (?, ?, ?)" % table, k, "text %d" % k, bytes([k]) * 3)
    cur = connect(dsn).cursor()
    got = [tuple(r) for r in cur.execute("select k, x, b from %s where k >= ? order by k" % table, 1)]
    check(got == [(1, "text 1", b"\x01" * 3), (2, "text 2", b"\x02" * 3)], "rows %r" % got)


@odbcenv.each_dsn(("defaults_small", "direct_small"))
def test_a_value_beyond_the_limit_is_refused_and_stores_nothing(dsn):
    table = "refused_" + dsn
    cn = connect(dsn)
    cur = cn.cursor()
    cur.execute("create table %s (k int not null, x text null)" % table)
    try:
        cur.execute("insert into %s values (1, ?)" % table, "a" * (2 * 1024 * 1024))
        outcome = None
    except pyodbc.Error as e:
        outcome = e.args
    check(outcome is not None and outcome[0] == "22001" and "DefaultLongDataBuffLen" in outcome[1],
          "refusal: %r" % (outcome,))
    check(cur.execute("select count(*) from %s" % table).fetchone()[0] == 0, "a row was stored")


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals()))
