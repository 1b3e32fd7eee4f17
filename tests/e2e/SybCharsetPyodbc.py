"""Text in the session's character set, through Debian's pyodbc, the unixODBC
Driver Manager and the driver against test servers whose default character
set is iso_1 and utf8, with no Charset keyword, Charset=iso_1 and
Charset=utf8: the characters the server holds (char_length, and the bytes
of convert to varbinary in the server's own character set) are those the
application sent, by parameter and by literal, and a second connection
reads them equal; column names and the server's messages read as written."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

check = odbcenv.check

# Letters every one of the character sets holds.
WORDS = ["\u00e9t\u00e9", "M\u00fcller", "Stra\u00dfe", "na\u00efve \u00e7a", "plain"]
SERVERS = {}
for charset in ("iso_1", "utf8"):
    server = odbcenv.Server("--charset", charset)
    server.add_source("none")
    server.add_source("iso", Charset="iso_1")
    server.add_source("utf8", Charset="utf8")
    SERVERS[charset] = server


def connect(charset, dsn):
    server = SERVERS[charset]
    # Each server has its own ini files: the data source is named by its
    # keywords in the connection string.
    keywords = {"none": "", "iso": "Charset=iso_1;", "utf8": "Charset=utf8;"}[dsn]
    return pyodbc.connect("DRIVER={%s};NetworkAddress=127.0.0.1,%d;%sUID=%s;PWD=%s"
                          % (odbcenv.DRIVER_NAME, server.port, keywords, odbcenv.USER, odbcenv.PASSWORD),
                          autocommit=True)


def stored_bytes(charset, word):
    # What the server holds: its own character set's bytes.
    return word.encode("latin-1" if charset == "iso_1" else "utf-8")


def test_text_stored_in_the_servers_character_set():
    failures = []
    for charset in SERVERS:
        for dsn in ("none", "iso", "utf8"):
            cn = connect(charset, dsn)
            cur = cn.cursor()
            table = "words_%s_%s" % (charset, dsn)
            cur.execute("create table %s (k int not null, how varchar(8) not null, v varchar(30) null)" % table)
            for k, word in enumerate(WORDS):
                cur.execute("insert into %s values (?, 'param', ?)" % table, k, word)
                cur.execute("insert into %s values (%d, 'literal', '%s')" % (table, k, word))
            cur.execute("select k, how, v, char_length(v), convert(varbinary(40), v) from %s order by k, how"
                        % table)
            got = [tuple(r) for r in cur.fetchall()]
            # A second connection reads what the first one stored.
            other = connect(charset, dsn).cursor()
            again = [tuple(r) for r in other.execute("select v from %s order by k, how" % table).fetchall()]
            for k, how, v, length, raw in got:
                word = WORDS[k]
                case = "%s server, %s, %s %r" % (charset, dsn, how, word)
                if v != word or length != len(word) or bytes(raw) != stored_bytes(charset, word):
                    failures.append("%s: read %r, char_length %r, bytes %r" % (case, v, length, bytes(raw)))
            if again != [(w,) for w in WORDS for _ in range(2)]:
                failures.append("%s server, %s: second connection read %r" % (charset, dsn, again))
            # A filter on the text finds the row: the server compares
            # what it holds with the parameter it is sent.
            cur.execute("select count(*) from %s where v = ?" % table, WORDS[0])
            if cur.fetchone()[0] != 2:
                failures.append("%s server, %s: filter on %r" % (charset, dsn, WORDS[0]))
            other.connection.close()
            cn.close()
    check(not failures, "; ".join(failures))


def test_names_and_messages_in_the_sessions_character_set():
    # Column names, literals in statement texts of every kind (language
    # text and server cursors) and the server's messages come back as the
    # characters the application wrote.
    failures = []
    word = "caf\u00e9"
    for charset in SERVERS:
        for dsn in ("none", "iso", "utf8"):
            cur = connect(charset, dsn).cursor()
            for q in ["select 1 as %s" % word, "select 1 as [%s]" % word, "select '%s' as v" % word]:
                cur.execute(q)
                got = ([d[0] for d in cur.description], [tuple(r) for r in cur.fetchall()])
                want = ([word], [(1,)]) if "as v" not in q else (["v"], [(word,)])
                if got != want:
                    failures.append("%s server, %s, %r: %r" % (charset, dsn, q, got))
            try:
                cur.execute("raiserror 50001 '%s ferm\u00e9'" % word)
                failures.append("%s server, %s: raiserror did not fail" % (charset, dsn))
            except pyodbc.Error as e:
                if ("%s ferm\u00e9" % word) not in str(e):
                    failures.append("%s server, %s: message %s" % (charset, dsn, e))
            cur.connection.close()
    check(not failures, "; ".join(failures))


def test_lengths_count_the_servers_bytes():
    # An iso_1 server holds a character in a byte: a varchar(3) holds three
    # letters whatever their code, and datalength and ascii count its bytes;
    # a utf8 server holds 'é' in two.
    failures = []
    for charset, size in (("iso_1", 1), ("utf8", 2)):
        cur = connect(charset, "utf8" if charset == "utf8" else "iso").cursor()
        cur.execute("create table cut_%s (v varchar(3) null, c char(3) not null)" % charset)
        cur.execute("insert cut_%s values ('\u00e9\u00e9\u00e9\u00e9', '\u00e9')" % charset)
        cur.execute("insert cut_%s values (?, ?)" % charset, "\u00e9\u00e9\u00e9\u00e9", "\u00e9")
        got = [tuple(r) for r in cur.execute(
            "select v, datalength(v), c, datalength(c) from cut_%s" % charset).fetchall()]
        kept = 3 // size
        want = [("\u00e9" * kept, kept * size, "\u00e9" + " " * (3 - size), 3)] * 2
        if got != want:
            failures.append("%s server, stored: %r, wanted %r" % (charset, got, want))
        got = tuple(cur.execute("select datalength('\u00e9'), ascii('\u00e9'), convert(varchar(2), "
                                "'\u00e9\u00e9\u00e9'), datalength(?)", "\u00e9").fetchone())
        want = (size, 233 if size == 1 else 0xC3, "\u00e9" * (2 // size), size)
        if got != want:
            failures.append("%s server, functions: %r, wanted %r" % (charset, got, want))
        cur.connection.close()
    check(not failures, "; ".join(failures))


if __name__ == "__main__":
    status = 1
    try:
        status = odbcenv.run([(n, f) for n, f in sorted(globals().items()) if n.startswith("test_")])
    finally:
        for s in SERVERS.values():
            s.stop()
    sys.exit(status)
