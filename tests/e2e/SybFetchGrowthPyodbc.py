"""A long forward read through Debian's pyodbc, the unixODBC Driver Manager
and the driver against the project's test server, on the default path
(server cursors): the rows of 100,000 come whole and in order with every
value, the row count and description as a read through language text gives
them, and the cursor asks for more rows a fetch as the read goes on, up to a
bound (the server's log counts the fetches). A second statement run between
reads of a grown cursor gets its own rows, and the cursor goes on where it
was; closed in the middle, the connection serves the next statement."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("defaults")
SERVER.add_source("direct", SelectMethod="1")
SERVER.add_source("wide", ArraySize="1500")
ROWS = 100000

check = odbcenv.check


def connect(dsn):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


def fetch_counts():
    """The CURFETCH lines of the log and the row counts its CURINFOs set."""
    lines = SERVER.log_lines()
    fetches = sum(1 for l in lines if " CURFETCH " in l)
    counts = [int(m.group(1)) for l in lines for m in [re.search(r" CURINFO .*command=1 .*rows=(\d+)", l)] if m]
    return fetches, counts


def value(i):
    return (i, "v%07d" % i, None if i % 97 == 5 else i * 3)


def setup():
    cur = connect("direct").cursor()
    cur.execute("create table digits (d int not null)")
    cur.execute("\n".join("insert into digits values (%d)" % d for d in range(10)))
    cur.execute("create table longread (n int not null, t varchar(12) not null, m int null)")
    cur.execute("insert into longread select a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d, "
                "'v' + right('0000000' + convert(varchar(7), a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d), 7), "
                "3 * (a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 10000 * f.d) "
                "from digits a, digits b, digits c, digits e, digits f")
    cur.execute("update longread set m = null where n % 97 = 5")
    cur.execute("select count(*), min(t), max(t) from longread")
    check(tuple(cur.fetchone()) == (ROWS, "v0000000", "v0099999"), "the table's rows")


SELECT = "select n, t, m from longread order by n"


def test_long_read_is_whole_and_takes_fewer_fetches():
    expected = [value(i) for i in range(ROWS)]
    cur = connect("direct").cursor()
    cur.execute(SELECT)
    direct_description = [d[:2] for d in cur.description]
    check([tuple(r) for r in cur.fetchall()] == expected, "rows through language text")

    fetches_before, counts_before = fetch_counts()
    cur = connect("defaults").cursor()
    cur.execute(SELECT)
    check([d[:2] for d in cur.description] == direct_description, "description")
    got = []
    while True:
        batch = cur.fetchmany(500)
        if not batch:
            break
        got.extend(tuple(r) for r in batch)
    check(cur.rowcount == -1 or cur.rowcount == ROWS, "rowcount %d" % cur.rowcount)
    cur.close()
    check(got == expected, "every row once, in order, with its values (%d rows)" % len(got))
    fetches, counts = fetch_counts()
    fetches -= fetches_before
    counts = counts[len(counts_before):]
    # The declaration asks for ArraySize rows (50); the fetches after it
    # ask for twice as many each time, up to 1,000: 100,000 rows in about
    # a hundred fetches, not 2,000.
    check(counts[0] == 50, "first count %r" % counts[:3])
    check(counts[1:6] == [100, 200, 400, 800, 1000], "counts grow by doubling to the bound: %r" % counts[:8])
    check(max(counts) == 1000, "bound %d" % max(counts))
    check(fetches <= 120, "%d fetches for %d rows" % (fetches, ROWS))


def test_an_array_size_above_the_bound_stays():
    fetches_before, counts_before = fetch_counts()
    cur = connect("wide").cursor()
    cur.execute(SELECT)
    check(len(cur.fetchall()) == ROWS, "rows")
    counts = fetch_counts()[1][len(counts_before):]
    check(counts and all(c == 1500 for c in counts), "counts %r" % counts[:5])


def test_other_statements_between_reads_of_a_grown_cursor():
    cn = connect("defaults")
    cur, other = cn.cursor(), cn.cursor()
    cur.execute(SELECT)
    got = []
    k = 0
    while True:
        batch = cur.fetchmany(700)
        if not batch:
            break
        got.extend(tuple(r) for r in batch)
        k += 1
        # Another statement's request at varying points of the reading: a
        # grown answer sent ahead is read apart and the rows stay whole.
        if k % 3 == 0:
            other.execute("select count(*) from longread where n < ?", k)
            check(other.fetchone()[0] == k, "other statement's count")
        if k == 40:
            # The rows read so far, then the cursor closed in the middle.
            break
    check(got == [value(i) for i in range(len(got))], "rows before the close")
    cur.close()
    other.execute("select 42")
    check(other.fetchone()[0] == 42, "after the close")
    cur = cn.cursor()
    cur.execute(SELECT)
    rest = []
    while True:
        batch = cur.fetchmany(900)
        if not batch:
            break
        rest.extend(tuple(r) for r in batch)
        other.execute("select 7")
        check(other.fetchone()[0] == 7, "other between fetchmany calls")
    check(rest == [value(i) for i in range(ROWS)], "the whole read with another statement between")


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals(), setup=setup))
