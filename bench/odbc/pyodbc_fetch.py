"""pyodbc fetchmany(1000) over the benchmark's fetch query, for bench_odbc:
connects to the data source named on the command line (the Driver Manager's
ini files come from the environment), reads every row (as many passes over
the table as the optional fourth argument says, one by default: two runs of
one and two passes under callgrind differ by one pass's instructions, free
of the interpreter's start) and prints the
client CPU of the execute and fetch (getrusage of this process), the wall
time and the peak RSS in bench_odbc's result line."""

import os
import resource
import sys
import time

try:
    import pyodbc
except ImportError as e:
    print("NOTRUN pyodbc is not installed: %s" % e)
    sys.exit(3)


def cpu_us():
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return (ru.ru_utime + ru.ru_stime) * 1e6


def main():
    dsn, table, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
    passes = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    # The measured peer database has a password of its own.
    pwd = os.environ.get("WDASE_BENCH_PEER_PWD" if dsn == "peer" else "WDASE_BENCH_PWD", "")
    text = "DSN=%s;UID=bench;PWD=%s" % (dsn, pwd)
    try:
        conn = pyodbc.connect(text, autocommit=True)
        cur = conn.cursor()
    except pyodbc.Error as e:
        print("FAIL connect: %s" % e)
        return 1
    rows = 0
    try:
        cpu0, wall0 = cpu_us(), time.monotonic()
        for _ in range(passes):
            cur.execute("select id, name, amount, at from %s" % table)
            while True:
                block = cur.fetchmany(1000)
                if not block:
                    break
                rows += len(block)
        cpu, wall = cpu_us() - cpu0, (time.monotonic() - wall0) * 1e6
    except pyodbc.Error as e:
        print("NOTRUN fetch: %s" % e)
        return 3
    cur.close()
    conn.close()
    if rows != expected * passes:
        print("FAIL fetchmany gave %d rows of %d" % (rows, expected * passes))
        return 1
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print("RESULT %d %.0f %.0f %d" % (rows, cpu, wall, rss))
    return 0


sys.exit(main())
