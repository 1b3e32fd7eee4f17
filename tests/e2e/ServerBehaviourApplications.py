"""Cases of the server behaviour suite (ServerBehaviourPyodbc.py) for the
system tables as an ordinary login, nesting, the names' case, answers that
must not be silently wrong, and the SQL applications, procedures and
triggers write."""

import datetime
import decimal
import re

import pyodbc

from ServerBehaviourKinds import Cases, Cols, Count, Custom, Fails, Matches, Prints, Rows, Then

D = decimal.Decimal
DT = datetime.datetime

SETUP = []
CASES = Cases()

# System tables are every login's to read; the permission check looks only
# at the users' own tables and views.
SYSTEM_TABLES = ("sysobjects", "sysindexes", "syscolumns", "systypes", "syscomments", "sysusers", "sysprocesses",
                 "sysreferences", "sysconfigures")
CASES += [("%s read by an ordinary login" % t, [], "select count(*) - count(*) from %s" % t, (), Rows([(0,)]),
           "login:st_a") for t in SYSTEM_TABLES]
CASES += [
    ("the catalogue joined by an ordinary login", [],
     "select o.name, i.name, c.name from sysobjects o, sysindexes i, syscolumns c"
     " where o.id = i.id and o.id = c.id and o.name = 'so' and i.name = 'so_v' and c.name = 'v'", (),
     Rows([("so", "so_v", "v")]), "login:st_a"),
    ("the foreign keys and the texts read by an ordinary login", [],
     "select count(*) from sysreferences r, sysobjects o where r.tableid = o.id and o.name = 'fkc'"
     " select count(*) - count(*) from syscomments", (), Rows([(1,)]), "login:st_a"),
]

# Expressions nested past the server's bound are refused with its own
# message, and the server answers the next statement (of any session).
CASES += [
    ("10,000 nested parentheses", [], "select " + "(" * 10000 + "1" + ")" * 10000, (),
     Then(191, "select count(*) from oj_a", [(2,)])),
    ("16,000 unary minus signs", [], "select " + "- " * 16000 + "1", (),
     Then(191, "select count(*) from oj_a", [(2,)])),
    ("nesting of not and minus in a where clause", [],
     "select k from rc where " + "not (" * 5000 + "k = 1" + ")" * 5000, (), Fails(None, 191)),
    ("nesting within the bound", [], "select " + "(" * 40 + "- - 2" + ")" * 40 + " + " + "-(" * 20 + "1" + ")" * 20,
     (), Rows([(3,)])),
    ("a long flat expression is no nesting", [], "select " + " + ".join(["1"] * 900), (), Rows([(900,)])),
]

# Names are matched, in their case, against the columns of the tables the
# statement names.
SETUP += [
    "create table ic_up (UID int not null, Crdate int null)",
    "create table ic_lo (ID int not null)", "insert ic_lo values (4)",
]
CASES += [
    ("a system table's column spelled as created though a user table spells it otherwise", [],
     "select name from sysobjects where uid = 1 and name = 'ic_up'", (), Rows([("ic_up",)])),
    ("a column in another case than its table's though another table spells it so", [], "select id from ic_lo", (),
     Fails("42S22", 207)),
    ("a column spelled as its table has it", [], "select ID from ic_lo", (), Rows([(4,)])),
]

def help_text(cur, connect):
    """sp_helptext: the number of pieces, then the text in pieces."""
    cur.execute("exec sp_helptext ht_p")
    count = [tuple(r) for r in cur.fetchall()]
    if not cur.nextset():
        raise AssertionError("no text after %r" % (count,))
    text = "".join(r[0] for r in cur.fetchall())
    if count != [(1,)] or not text.startswith("create procedure ht_p @a int"):
        raise AssertionError("count %r text %r" % (count, text))


def help_parameters(cur, connect):
    """sp_help of a procedure: its row, then one row per parameter."""
    cur.execute("exec sp_help ht_p")
    sets = [[tuple(r) for r in cur.fetchall()] if cur.description else None]
    names = [[d[0] for d in cur.description]] if cur.description else [None]
    while cur.nextset():
        sets.append([tuple(r) for r in cur.fetchall()] if cur.description else None)
        names.append([d[0] for d in cur.description] if cur.description else None)
    params = [(n, s) for n, s in zip(names, sets) if n and "Parameter_name" in n]
    if not params:
        raise AssertionError("no parameter result: %r" % (names,))
    n, rows = params[0]
    got = [(r[n.index("Parameter_name")], r[n.index("Type")]) for r in rows]
    if got != [("@a", "int"), ("@b", "varchar")]:
        raise AssertionError("parameters %r" % (got,))


def holdlock_holds(cur, connect):
    """A shared lock taken with holdlock in a transaction keeps another
    session's update out until the transaction ends."""
    cur.execute("begin tran")
    cur.execute("select k from hl holdlock where k = 1").fetchall()
    other = connect().cursor()
    other.execute("set lock wait 1")
    try:
        other.execute("update hl set k = 2")
        raise AssertionError("the update went through while the lock was held")
    except pyodbc.Error as e:
        if "(12205)" not in str(e):
            raise AssertionError("failed otherwise: %s" % (e,))
    cur.execute("commit")
    other.execute("update hl set k = 2")
    if other.rowcount != 1:
        raise AssertionError("after the commit the update changed %d rows" % other.rowcount)


def varchar_into_int(cur, connect):
    """A varchar parameter into an int column follows the server's one rule
    (implicit conversion refused, 257) by a dynamic execute and by a
    language batch alike."""
    for dsn in ("direct", "defaults"):
        c = connect(dsn).cursor()
        try:
            c.execute("insert vp values (?)", "12")
            raise AssertionError("%s: stored" % dsn)
        except pyodbc.Error as e:
            if "(257)" not in str(e):
                raise AssertionError("%s: failed otherwise: %s" % (dsn, e))
    try:
        cur.execute("insert vp values ('12')")
        raise AssertionError("the literal was stored")
    except pyodbc.Error as e:
        if "(257)" not in str(e):
            raise AssertionError("literal: failed otherwise: %s" % (e,))


# Answers that were silently wrong.
SETUP += [
    "create table dl (i int not null, s smallint not null, t tinyint not null, f float not null, d datetime not null,"
    " u unichar(5) not null, v univarchar(5) not null)",
    "insert dl values (1, 2, 3, 4.5, '2020-01-02', 'ab', 'ab')",
    "create table iuc (id numeric(5,0) identity, v int null)", "insert iuc (v) values (1)",
    "create procedure nl_p as select @@nestlevel, object_name(@@procid)",
    "create procedure nl_outer as exec nl_p",
    "create table fe (v varchar(5) null)", "insert fe values ('x')",
    "create procedure fe_p as declare @v int declare c cursor for select v from fe open c"
    " fetch c into @v select @v, @@sqlstatus close c deallocate cursor c",
    "create table hl (k int not null)", "insert hl values (1)",
    "create table dfc (k int not null, v int default 5 null)",
    "create table vp (k int null)",
]
CASES += [
    ("a join of sysobjects and syscolumns on the object's type", [],
     "select c.name from sysobjects o, syscolumns c where o.id = c.id and o.type = 'U' and o.name = 'oj_a'"
     " order by c.colid", (), Rows([("id",), ("name",)])),
    ("set noexec on runs nothing until it is set off",
     ["create table ne (k int not null)", "insert ne values (1)", "set noexec on", "delete ne",
      "insert ne values (2) select 1/0", "set noexec off"],
     "select k from ne", (), Rows([(1,)])),
    ("set parseonly on runs nothing until it is set off",
     ["create table po (k int not null)", "set parseonly on", "drop table po", "set parseonly off"],
     "select count(*) from po", (), Rows([(0,)])),
    ("set showplan is not accepted and ignored", [], "set showplan on", (), Fails(None)),
    ("set statistics io is not accepted and ignored", [], "set statistics io on", (), Fails(None)),
    ("datalength of fixed-length values", [],
     "select datalength(i), datalength(s), datalength(t), datalength(f), datalength(d), datalength(getdate()),"
     " datalength(1), datalength(convert(smallint, 1)) from dl", (), Rows([(4, 2, 1, 8, 8, 8, 4, 2)])),
    ("datalength of unichar is its whole length, of univarchar what it holds", [],
     "select datalength(u), datalength(v) from dl", (), Rows([(10, 4)])),
    ("a fixed-length variable holds its whole length", [],
     "set nocount on declare @u unichar(5), @c char(5) select @u = 'ab', @c = 'ab'"
     " select datalength(@u), char_length(@u), datalength(@c), char_length(@c)", (), Rows([(10, 5, 5, 5)])),
    ("an update of an identity column is refused", [], "update iuc set id = 5", (), Fails(None)),
    ("the identity column stays as numbered", ["update iuc set v = 2"], "select id, v from iuc", (),
     Rows([(D(1), 2)])),
    ("@@nestlevel and object_name(@@procid) in a procedure", [], "exec nl_outer", (), Rows([(2, "nl_p")])),
    ("a fetch into a variable that fails sets @@sqlstatus 1", [], "exec fe_p", (), Rows([(None, 1)])),
    ("print of a variable prints its value", [], "set nocount on declare @v varchar(10) select @v = 'hi' print @v", (),
     Prints(["hi"])),
    ("print with an argument fills %1!", [], "set nocount on declare @v int select @v = 7 print 'x %1! y', @v", (),
     Prints(["x 7 y"])),
    ("holdlock in a transaction holds its lock", [], "", (), Custom(holdlock_holds)),
    ("alter table adds a numeric column", ["create table at1 (k int not null)", "alter table at1 add c numeric(10,2) null"],
     "select c from at1", (), Cols([(D, 10, 2, True)])),
    ("alter table adds several columns", ["create table at2 (k int not null)",
                                          "alter table at2 add a int null, b varchar(5) null",
                                          "insert at2 values (1, 2, 'x')"],
     "select a, b from at2", (), Rows([(2, "x")])),
    ("a scalar subquery's column has its select's type", [],
     "select (select d from sv where k = 4), (select price from oj_b), (select name from oj_a where id = 1)", (),
     Cols([(DT, None, None, None), (D, 8, 2, None), (str, 10, None, None)])),
    ("syscomments holds a column default's text", [],
     "select c.text from syscomments c, syscolumns s, sysobjects o"
     " where o.name = 'dfc' and s.id = o.id and s.name = 'v' and c.id = s.cdefault", (),
     Matches([(re.compile(r"(?i)default\s+5\s*"),)])),
    ("a view of select * keeps the columns it was made with",
     ["create table vs_t (a int null)", "insert vs_t values (1)", "create view vs_v as select * from vs_t",
      "alter table vs_t add b int null"],
     "select * from vs_v", (), Cols([(int, None, None, True)], [(1,)])),
    ("a varchar parameter into an int column: one rule", [], "", (), Custom(varchar_into_int)),
    ("use tempdb leaves master's tables", ["use tempdb"], "select count(*) from oj_a", (), Fails("42S02", 208)),
    ("master's table named with its database from tempdb", ["use tempdb"], "select count(*) from master..oj_a", (),
     Rows([(2,)])),
    ("a table made in tempdb is tempdb's", ["use tempdb", "create table ut_t (k int null)", "insert ut_t values (1)",
                                           "use master"],
     "select count(*) from tempdb..ut_t", (), Rows([(1,)])),
    ("a table made in tempdb is not master's", [], "select count(*) from ut_t", (), Fails("42S02", 208)),
]

def heading_names(sql, want=("total", "k"), want_rows=((3, 1),)):
    def check(cur, connect):
        cur.execute(sql)
        names = [d[0] for d in cur.description]
        rows = [tuple(r) for r in cur.fetchall()]
        if names != list(want) or rows != list(want_rows):
            raise AssertionError("columns %r rows %r" % (names, rows))
    return check


# What applications and procedures write.
SETUP += [
    "create table ck (k int not null check (k > 0))",
    "create table fkp2 (id int not null primary key)", "insert fkp2 values (1)",
    "create table fkc2 (id int not null, pid int null references fkp2 (id))", "insert fkc2 values (1, 1)",
    "create procedure ht_p @a int, @b varchar(10) = 'x' as select @a",
    "create table gba (k int not null)", "insert gba values (1)", "insert gba values (2)", "insert gba values (3)",
]
CASES += [
    ("select name = expression names the column", [], "", (), Custom(heading_names("select total = 1 + 2, k = id from oj_a where id = 1"))),
    ("a quoted alias names an expression, an expression alone has no name", [], "",
     (), Custom(heading_names("select 'x' as [b c;d], 1 + 1, 2 as [e_f]", ("b c;d", "", "e_f"), (("x", 2, 2),)))),
    ("a heading given as a string holds any characters; a string alone has no name", [], "",
     (), Custom(heading_names("select 2 as 'a b', 'a b', 3 'x:1'", ("a b", "", "x:1"), ((2, "a b", 3),)))),
    ("exec of a string", [], "exec ('select count(*) from oj_a')", (), Rows([(2,)])),
    ("execute of a string built of pieces", [], "set nocount on declare @t varchar(10) select @t = 'oj_a' execute ('select count(*) from ' + @t)",
     (), Rows([(2,)])),
    ("group by all keeps the groups the where clause leaves out", [],
     "select k, count(*), sum(k) from gba where k > 1 group by all k order by k", (), Rows([(1, 0, None), (2, 1, 2), (3, 1, 3)])),
    ("syb_identity names the identity column", [], "select syb_identity from iuc", (), Rows([(D(1),)])),
    ("db_id", [], "select db_id(), db_id('master'), db_id('tempdb'), db_id('nodb')", (), Rows([(1, 1, 2, None)])),
    ("col_name and col_length", [],
     "select col_name(object_id('oj_a'), 2), col_length('oj_a', 'name'), col_length('oj_b', 'price'),"
     " col_name(object_id('oj_a'), 9)", (), Rows([("name", 10, 5, None)])),
    ("newid", [], "select newid(), newid(1)", (),
     Matches([(re.compile(r"[0-9A-Fa-f]{32}"), re.compile(r"[0-9A-Fa-f]{8}-([0-9A-Fa-f]{4}-){3}[0-9A-Fa-f]{12}"))])),
    ("@@transtate", [], "select @@transtate begin tran select @@transtate rollback", (), Rows([(1,)])),
    ("@@transtate in a transaction", ["begin tran"], "select @@transtate", (), Rows([(0,)])),
    ("sp_helptext of a procedure", [], "", (), Custom(help_text)),
    ("sp_help of a procedure lists its parameters", [], "", (), Custom(help_parameters)),
    ("an ambiguous column", [], "select id from oj_a, oj_b", (), Fails(None, 209)),
    ("a check constraint", [], "insert ck values (-1)", (), Fails("23000", 548)),
    ("a referenced row", [], "delete fkp2 where id = 1", (), Fails("23000", 547)),
    ("a table made twice is named as written, blanks and all", [],
     "set quoted_identifier on create table \"tw b;c\" (k int null) create table \"tw b;c\" (k int null)", (),
     Fails(None, 2714, "object named 'tw b;c'")),
    ("a conversion overflow", [], "select convert(tinyint, 300)", (), Fails(None, 247)),
    ("a concatenation is as long as its parts, a case as its longest branch", [],
     "select name + 'x', 'p' + name, case when id = 1 then 'q' else name end, 'abc' from oj_a where id = 1", (),
     Cols([(str, 11, None, None), (str, 11, None, None), (str, 10, None, None), (str, 3, None, None)])),
    ("the parts of a character value are typed as the value", [],
     "select upper(name), substring(name, 9, 1), ltrim(name), right(name, 2) from oj_a where id = 1", (),
     Cols([(str, 10, None, None)] * 4, [("ONE", None, "one", "ne")])),
    ("host_name and the session's row of sysprocesses", [],
     "select count(*) from master..sysprocesses where spid = @@spid and hostname = host_name()"
     " and program_name is not null and datalength(host_name()) > 0", (), Rows([(1,)])),
]

# Triggers: once per statement, with the rows it inserted and deleted.
SETUP += [
    "create table tg (k int not null, v int null)",
    "create table tg_log (op varchar(5) not null, k int null, v int null)",
    "create trigger tg_ins on tg for insert as insert tg_log select 'ins', k, v from inserted",
    "create trigger tg_upd on tg for update as"
    " insert tg_log select 'new', k, v from inserted insert tg_log select 'old', k, v from deleted",
    "create trigger tg_del on tg for delete as insert tg_log select 'del', d.k, d.v from deleted d",
    "create table tgc (k int not null)", "create table tgc_n (n int not null)",
    "create trigger tgc_ins on tgc for insert as insert tgc_n select count(*) from inserted",
]
CASES += [
    ("triggers see the rows inserted, updated and deleted",
     ["insert tg values (1, 10)", "insert tg select 2, 20", "update tg set v = v + 1 where k = 1", "delete tg where k = 2"],
     "select op, k, v from tg_log order by op, k", (),
     Rows([("del", 2, 20), ("ins", 1, 10), ("ins", 2, 20), ("new", 1, 11), ("old", 1, 10)])),
    ("a trigger runs once for a statement of several rows",
     ["insert tgc values (1)", "insert tgc select k + 1 from tgc"], "select n from tgc_n order by n", (),
     Rows([(1,), (1,)])),
    ("the statement that fires a trigger keeps its own count", [], "insert tgc select k from tgc", (), Count(2)),
    ("a trigger is dropped", ["create table tgd (k int not null)", "create table tgd_n (n int not null)",
                              "create trigger tgd_t on tgd for insert as insert tgd_n values (1)",
                              "drop trigger tgd_t", "insert tgd values (1)"],
     "select count(*) from tgd_n", (), Rows([(0,)])),
]

def trigger_select(cur, connect):
    """A select in a trigger is a result of its own, before the firing
    statement's count, and the batch's next result follows."""
    cur.execute("insert tgs values (4) select 'next'")
    got = []
    while True:
        got.append([tuple(r) for r in cur.fetchall()] if cur.description else cur.rowcount)
        if not cur.nextset():
            break
    if got != [[(40,)], 1, [("next",)]]:
        raise AssertionError("results %r" % (got,))


# rollback trigger: the trigger's work and the statement that fired it
# are put back, the error (if any) raised; the transaction stays open and
# the batch goes on. In a trigger fired by a trigger, everything from the
# outermost firing statement on is put back.
SETUP += [
    "create table tgs (k int not null)",
    "create trigger tgs_t on tgs for insert as select k * 10 from inserted",
    "create table rbt (k int not null)", "create table rbt_log (k int not null)",
    "create trigger rbt_t on rbt for insert, update as insert rbt_log select k from inserted"
    " if exists (select 1 from inserted where k < 0) rollback trigger with raiserror 20002 'no negative keys'"
    " insert rbt_log values (100)",
    "create table rbd (k int not null)", "insert rbd values (1)", "insert rbd values (2)",
    "create trigger rbd_t on rbd for delete as rollback trigger",
    "create table rbn_a (k int not null)", "create table rbn_b (k int not null)",
    "create table rbn_l (k int not null)",
    "create trigger rbn_at on rbn_a for insert as insert rbn_b select k from inserted insert rbn_l values (1)",
    "create trigger rbn_bt on rbn_b for insert as if exists (select 1 from inserted where k < 0) rollback trigger",
]
CASES += [
    ("a select in a trigger is a result of its own", [], "", (), Custom(trigger_select)),
    ("rollback trigger puts back the insert that fired it, and the batch goes on", [],
     "insert rbt values (1) insert rbt values (-1) insert rbt values (2)", (),
     Then(20002, "select 'rbt', k from rbt union all select 'log', k from rbt_log order by 1, 2",
          [("log", 1), ("log", 2), ("log", 100), ("log", 100), ("rbt", 1), ("rbt", 2)])),
    ("rollback trigger puts back an update", ["insert rbt values (8)"], "update rbt set k = -k where k = 8", (),
     Then(20002, "select count(*) from rbt where k = 8", [(1,)])),
    ("rollback trigger without an error", [], "delete rbd", (), Then(None, "select count(*) from rbd", [(2,)])),
    ("rollback trigger leaves the transaction open with its earlier work", ["begin tran"],
     "insert rbt values (3) insert rbt values (-3)", (),
     Then(20002, "select @@trancount, count(*) from rbt where k in (3, -3)", [(1, 1)])),
    ("rollback trigger in a nested trigger puts back the outermost statement", [],
     "insert rbn_a values (-1) insert rbn_a values (5)", (),
     Then(None, "select (select count(*) from rbn_a), (select count(*) from rbn_b), (select count(*) from rbn_l)",
          [(1, 1, 1)])),
]

# update(column) in a trigger: the columns an update sets, every column of
# an insert. A trigger does not fire itself; triggers that fire each other
# stop at the nesting bound, their work and the statement's put back.
SETUP += [
    "create table tu (k int not null, v int null, w int null)", "create table tu_log (c varchar(5) not null)",
    "create trigger tu_t on tu for insert, update as if update(v) insert tu_log values ('v')"
    " if update(w) and not update(k) insert tu_log values ('w')",
    "create table tj (k int not null, w int not null)", "insert tj values (1, 0)",
    "create trigger tj_t on tj for update as update tj set w = tj.w + 100 from tj, inserted i where tj.k = i.k",
    "create table tr_a (k int not null)", "create table tr_b (k int not null)",
    "create trigger tr_at on tr_a for insert as insert tr_b select k + 1 from inserted",
    "create trigger tr_bt on tr_b for insert as insert tr_a select k + 1 from inserted",
]
CASES += [
    ("update(column) in a trigger", ["insert tu values (1, 1, 1)", "update tu set w = 2 where k = 1",
                                     "update tu set k = 2, w = 3"],
     "select c, count(*) from tu_log group by c order by c", (), Rows([("v", 1), ("w", 1)])),
    ("a trigger that writes its own table does not fire itself", [], "update tj set w = w + 1", (),
     Then(None, "select k, w from tj", [(1, 101)])),
    ("triggers that fire each other stop at the nesting bound", [], "insert tr_a values (1)", (),
     Then(217, "select (select count(*) from tr_a), (select count(*) from tr_b)", [(0, 0)])),
]

# Exact numbers stay exact: stored, summed, multiplied and compared as the
# decimals they are, at every scale, not as the doubles nearest them.
SETUP += [
    "create table xn (k int not null, a numeric(38,19) null, b numeric(20,10) null, c numeric(10,2) null)",
    "insert xn values (1, -123.456, 0.1, 0.10)",
    "insert xn values (2, 0.2, 0.2, 0.20)",
]
CASES += [
    ("an exact number at a wide scale reads back exactly", [], "select a from xn order by k", (),
     Rows([(D("-123.4560000000000000000"),), (D("0.2000000000000000000"),)])),
    ("an exact number parameter at a wide scale", ["create table xnp (a numeric(38,19) null)"],
     "set nocount on insert xnp values (?) select a from xnp", (D("-123.456"),), Rows([(D("-123.4560000000000000000"),)])),
    ("sums of exact numbers are exact", [], "select sum(a), sum(b), sum(c) from xn", (),
     Rows([(D("-123.2560000000000000000"), D("0.3000000000"), D("0.30"))])),
    ("products of exact numbers are exact", [], "select b * b, a * 3 from xn where k = 2", (),
     Rows([(D("0.04000000000000000000"), D("0.6000000000000000000"))])),
    ("exact numbers compare as decimals", [], "select k from xn where b + b = 0.4 and a < -123.4559", (),
     Rows([])),
]

# Past 38 digits a result keeps precision 38 and gives up scale for its
# integer digits, but keeps at least six places (or its own, when fewer);
# an integer part that then does not fit is an arithmetic overflow.
SETUP += [
    "create table xw (w numeric(38,10) not null)", "insert xw values (12345678901234567890.5)",
    "insert xw values (0.25)",
]
CASES += [
    ("a product past 38 digits keeps six places", [], "select a * a from xn where k = 2", (),
     Cols([(D, 38, 6, None)], [(D("0.040000"),)])),
    ("a quotient past 38 digits keeps six places", [],
     "select convert(numeric(38,19), 1.5) / convert(numeric(38,19), 2.5), w / convert(numeric(10,2), 2.25)"
     " from xw where w < 1", (),
     Cols([(D, 38, 6, None), (D, 38, 8, None)], [(D("0.600000"), D("0.11111111"))])),
    ("a sum past 38 digits keeps its scale", [], "select w + w, w - 0.0000000001 from xw where w > 1", (),
     Cols([(D, 38, 10, None), (D, 38, 10, None)],
          [(D("24691357802469135781.0000000000"), D("12345678901234567890.4999999999"))])),
    ("a literal of ten places in exact arithmetic", [], "select convert(numeric(12,10), 0.5) - 0.0000000001", (),
     Cols([(D, 13, 10, None)], [(D("0.4999999999"),)])),
    ("the sum of a column past 38 digits keeps its scale", [], "select sum(w) from xw", (),
     Cols([(D, 38, 10, None)], [(D("12345678901234567890.7500000000"),)])),
    ("a product whose integer part does not fit overflows", [],
     "select convert(numeric(38,19), 9999999999999999999.5) * convert(numeric(38,19), 9999999999999999999.5)", (),
     Fails("22003", 3606)),
]

# The storage engine's failures reach the client as the server's messages,
# never as an error of its own.
CASES += [
    ("a function with too few arguments", [], "select abs()", (), Fails(None, 174, "requires 1 arguments")),
    ("a function with arguments out of its range", [], "select str()", (),
     Fails(None, 189, "requires 1 to 3 arguments")),
    ("set operators with select lists of different lengths", [], "select 1 union select 1, 2", (),
     Fails(None, 205)),
    ("an order by position past the select list", [], "select 1 order by 3", (),
     Fails(None, 108, "position number 3")),
    ("an order by item outside a union's select list", [], "select k from xn union select k from xn order by a",
     (), Fails(None, 104)),
    ("an aggregate in a where clause", [], "select k from xn where sum(a) > 1", (), Fails(None, 147)),
    ("a subquery of two columns", [], "select k from xn where k in (select k, a from xn)", (), Fails(None, 116)),
    ("a select list of all columns of no table", [], "select *", (), Fails(None, 263)),
]

# datalength of a fixed-length type is its size, however the value is made.
SETUP += [
    "create table xd (t time null, bt bigtime null, d date null, sd smalldatetime null, dt datetime null,"
    " bdt bigdatetime null)",
    "insert xd values ('10:01:02', '10:01:02', '2020-01-02', '2020-01-02', '2020-01-02', '2020-01-02')",
]
CASES += [
    ("datalength of date and time columns", [],
     "select datalength(t), datalength(bt), datalength(d), datalength(sd), datalength(dt), datalength(bdt) from xd",
     (), Rows([(4, 8, 4, 4, 8, 8)])),
    ("datalength of date and time functions", [],
     "select datalength(getdate()), datalength(current_time()), datalength(current_date())", (),
     Rows([(8, 4, 4)])),
    ("datalength of isnull of a fixed type", [], "select datalength(isnull(t, t)), datalength(isnull(d, d)) from xd",
     (), Rows([(4, 4)])),
    ("datalength of a bigtime variable", [], "set nocount on declare @v bigtime select @v = '10:00' select datalength(@v)", (),
     Rows([(8,)])),
]
