"""Failover of a prepared statement through Debian's pyodbc and the unixODBC
Driver Manager: pyodbc prepares a text once and executes it again while the
text stays the same, so after the primary server goes away its next
execute meets the loss. That execute reports the re-established connection
(40001) without running; the ones after it run on the alternate server,
each once."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

pyodbc.pooling = False
check = odbcenv.check
INSERT = "insert into fo2 values ('p', ?)"


def servers_for(mode):
    """A primary and an alternate server, and a data source on the primary
    that fails over to the alternate (its ini beside the alternate, which
    outlives the primary)."""
    primary = odbcenv.Server()
    alternate = odbcenv.Server()
    name = "fo%d" % mode
    alternate.sources[name] = "\n".join([
        "[%s]" % name, "Driver = %s" % odbcenv.DRIVER_NAME,
        "NetworkAddress = 127.0.0.1,%d" % primary.port,
        'AlternateServers = (NetworkAddress="127.0.0.1,%d")' % alternate.port,
        "FailoverMode = %d" % mode]) + "\n"
    with open(alternate.odbcini, "w") as f:
        f.write("\n".join(alternate.sources.values()))
    return primary, alternate, "DSN=%s;UID=%s;PWD=%s" % (name, odbcenv.USER, odbcenv.PASSWORD)


def direct(server):
    return pyodbc.connect("DRIVER={%s};NetworkAddress=127.0.0.1,%d;UID=%s;PWD=%s" %
                          (odbcenv.DRIVER_NAME, server.port, odbcenv.USER, odbcenv.PASSWORD), autocommit=True)


def run_mode(mode):
    primary, alternate, text = servers_for(mode)
    try:
        for s in (primary, alternate):
            c = direct(s)
            c.cursor().execute("create table fo2 (name varchar(10) not null, n int not null)")
            c.close()
        c = pyodbc.connect(text, autocommit=True)
        cur = c.cursor()
        cur.execute(INSERT, 1)
        primary.stop()
        try:
            cur.execute(INSERT, 2)
            raise AssertionError("mode %d: an execute after the loss went on without a word" % mode)
        except pyodbc.Error as e:
            check(e.args[0] == "40001" and "re-established" in str(e), "mode %d: %r" % (mode, e.args))
        for n in (3, 4):
            cur.execute(INSERT, n)
        rows = [r[0] for r in cur.execute("select n from fo2 order by n").fetchall()]
        check(rows == [3, 4], "mode %d: the alternate holds %r" % (mode, rows))
        c.close()
    finally:
        primary.stop()
        alternate.stop()


def test_extended_connection_prepares_again_and_runs_once():
    run_mode(1)


def test_select_mode_prepares_again_and_runs_once():
    run_mode(2)


if __name__ == "__main__":
    sys.exit(odbcenv.run([(n, f) for n, f in sorted(globals().items()) if n.startswith("test_")]))
