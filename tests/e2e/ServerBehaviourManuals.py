"""Cases of the server behaviour suite (ServerBehaviourPyodbc.py) taken from
what the server's manuals document: the types of expressions, values as
stored and converted, and the errors the server gives where it refuses."""

import datetime
import decimal

import pyodbc

from ServerBehaviourKinds import Cases, Cols, Count, Custom, Fails, Prints, Rows, Then  # noqa: F401

D = decimal.Decimal
DT = datetime.datetime

SETUP = [
    "create table mt (k int not null, r real null, i int null, s smallint null, v varchar(10) null,"
    " dd date null, n numeric(5,2) null)",
    "insert mt values (1, 1.5, 2, 32767, '7', '2024-01-31', 1.25)",
]
CASES = Cases()

# Result types: numbers keep their kind; an integer literal beside an exact
# numeric counts its own digits.
CASES += [
    ("functions keep their argument's type", [],
     "select ceiling(1.5), floor(n), sign(-2.5), abs(n), power(2, 3), abs(-3) from mt", (),
     Cols([(D, 2, 1, None), (D, 5, 2, None), (D, 2, 1, None), (D, 5, 2, None), (int, 10, 0, None),
           (int, 10, 0, None)], [(D("2.0"), D("1.00"), D("-1.0"), D("1.25"), 8, 3)])),
    ("real with real and with an integer stays real", [], "select r * r, r + i, r + n from mt", (),
     Cols([(float, 24, None, None), (float, 24, None, None), (float, 24, None, None)], [(2.25, 3.5, 2.75)])),
    ("smallint with smallint is smallint", [], "select s - s from mt", (), Cols([(int, 5, 0, None)], [(0,)])),
    ("smallint with smallint overflows past 32767", [], "select s + s from mt", (), Fails("22003", 3606)),
    ("an int literal beside a numeric column", [], "select n * 2, n / 4 from mt", (),
     Cols([(D, 7, 2, None), (D, 9, 6, None)], [(D("2.50"), D("0.312500"))])),
]

# Values as the server holds and converts them.
CASES += [
    ("a bit holds 1 for any number but 0",
     ["create table mbit (b bit not null)", "insert mbit values (5)", "insert mbit values (0)",
      "insert mbit values (-2)"],
     "select convert(int, b), (select count(*) from mbit where b = 1) from mbit order by b", (),
     Rows([(0, 2), (1, 2), (1, 2)])),
    ("binary converted to an integer is its bytes' value", [],
     "select convert(int, 0x0000000a), convert(int, 0x0100), convert(smallint, 0xffff)", (), Rows([(10, 256, -1)])),
    ("binary joined with binary", [], "select 0x41 + 0x42 + 0x43", (), Rows([(b"ABC",)])),
    ("style 103 and 104 read the day first", [],
     "select convert(datetime, '05/03/2024', 103), convert(datetime, '05.03.2024', 104),"
     " convert(datetime, '05/03/2024', 101)", (),
     Rows([(DT(2024, 3, 5), DT(2024, 3, 5), DT(2024, 5, 3))])),
    ("dates with the month by name", [],
     "select convert(datetime, '5 March 2024'), convert(datetime, '2024 March 5'), convert(datetime, '5 Mar 24'),"
     " convert(datetime, 'March 5, 2024')", (), Rows([(DT(2024, 3, 5),) * 4])),
    ("a month name that is none", [], "select convert(datetime, '5 Marc 2024')", (), Fails(None, 249)),
    ("dateadd past 9999", [], "select dateadd(yy, 9000, '2024-01-01')", (), Fails(None, 517, "'datetime' field")),
    ("dateadd before 1753", [], "select dateadd(yy, -300, '2024-01-01')", (), Fails(None, 517)),
    ("dateadd on a date is a date", [], "select dateadd(dd, 1, dd), dateadd(mm, 1, dd) from mt", (),
     Cols([(datetime.date, None, None, None)] * 2, [(datetime.date(2024, 2, 1), datetime.date(2024, 2, 29))])),
    ("datediff in milliseconds past an int", [], "select datediff(ms, '1900-01-01', '2024-01-01')", (),
     Fails(None, 535)),
    ("datediff in milliseconds within an int", [], "select datediff(ms, '2024-01-01', '2024-01-02')", (),
     Rows([(86400000,)])),
    ("substring with too few arguments", [], "select substring('abc', 1)", (),
     Fails(None, 174, "'substring' requires 3 arguments")),
    ("sqrt of a negative number", [], "select sqrt(-1)", (), Fails(None, 3622)),
    ("sqrt is a float", [], "select sqrt(16)", (), Cols([(float, None, None, None)], [(4.0,)])),
    ("char outside 0 to 255 is NULL", [], "select char(-1), char(256), char(65)", (), Rows([(None, None, "A")])),
]

# A variable holds its type's range, as a column does; integer arithmetic
# past its type overflows.
CASES += [
    ("a smallint variable past its range", [], "declare @s smallint select @s = 40000", (),
     Fails("22003", 247, "to a SMALLINT field")),
    ("a tinyint variable past its range", [], "declare @t tinyint select @t = 256", (), Fails("22003", 247, "TINYINT")),
    ("a tinyint variable below 0", [], "declare @t tinyint select @t = -1", (), Fails("22003", 247)),
    ("an int variable past its range", [], "declare @i int select @i = 3000000000", (), Fails("22003", 247)),
    ("an int variable set past its range", [], "declare @i int set @i = -2147483649", (), Fails("22003", 247)),
    ("a smallint variable from an int variable", [],
     "declare @s smallint, @i int select @i = 40000 select @s = @i", (), Then(247, "select 1", [(1,)])),
    ("int variable arithmetic past an int", [],
     "declare @i int select @i = 2147483647 select @i = @i + 1", (), Then(3606, "select 1", [(1,)])),
    ("variables at the edges of their ranges",
     ["create table mve (t tinyint null, s smallint null, i int null, b bigint null)"],
     "declare @t tinyint, @s smallint, @i int, @b bigint"
     " select @t = 255, @s = -32768, @i = 2147483647, @b = -9223372036854775808 insert mve values (@t, @s, @i, @b)",
     (), Then(None, "select t, s, i, b from mve", [(255, -32768, 2147483647, -9223372036854775808)])),
    ("a procedure parameter past its range", [], "exec mp_two 1, 3000000000", (), Fails("22003", 247)),
]

# bigdatetime and bigtime keep their microseconds through arithmetic.
CASES += [
    ("dateadd on a bigdatetime variable keeps microseconds", ["create table mbd (d bigdatetime null)"],
     "declare @d bigdatetime select @d = '2024-01-02 03:04:05.123456'"
     " select @d = dateadd(us, 1, @d) insert mbd values (dateadd(dd, 1, @d))", (),
     Then(None, "select d from mbd", [(DT(2024, 1, 3, 3, 4, 5, 123457),)])),
    ("dateadd on bigdatetime and bigtime values", [],
     "select dateadd(us, 1, convert(bigdatetime, '2024-01-02 03:04:05.123456')),"
     " dateadd(ms, 1, convert(bigdatetime, '2024-01-02 03:04:05.123456')),"
     " dateadd(mm, 1, convert(bigdatetime, '2024-01-31 23:59:59.999999')),"
     " dateadd(us, 2, convert(bigtime, '23:59:59.999999')), dateadd(hh, 1, convert(bigtime, '10:11:12.123456'))", (),
     Rows([(DT(2024, 1, 2, 3, 4, 5, 123457), DT(2024, 1, 2, 3, 4, 5, 124456), DT(2024, 2, 29, 23, 59, 59, 999999),
            datetime.time(0, 0, 0, 1), datetime.time(11, 11, 12, 123456))])),
    ("dateadd on a bigdatetime past 9999", [],
     "select dateadd(yy, 1, convert(bigdatetime, '9999-06-01 00:00:00.000001'))", (), Fails(None, 517)),
]

# A procedure runs in the transaction mode it was made in, unless
# sp_procxmode says otherwise.
CASES += [
    ("a procedure made unchained run in chained mode", ["create procedure mp_unch as select 1", "set chained on"],
     "exec mp_unch", (), Fails(None, 7112, "'mp_unch' may be run only in unchained transaction mode")),
    ("a procedure made chained run unchained",
     ["set chained on", "create procedure mp_ch as select 2", "commit", "set chained off"], "exec mp_ch", (),
     Fails(None, 7113, "'mp_ch' may be run only in chained transaction mode")),
    ("sp_procxmode shows a procedure's mode", [], "exec sp_procxmode 'mp_ch'", (), Rows([("mp_ch", "dbo", "Chained")])),
    ("a procedure of any mode runs chained and unchained",
     ["create procedure mp_any as select 3", "exec sp_procxmode 'mp_any', 'anymode'", "set chained on", "exec mp_any",
      "commit", "set chained off"], "exec mp_any", (), Rows([(3,)])),
    ("sp_procxmode of a procedure that is none", [], "exec sp_procxmode 'mp_none', 'anymode'", (),
     Fails(None, 17461)),
]

# Writes through a view over one table go to the table; a view made with
# check option refuses rows it would not show (550).
SETUP += [
    "create table mvb (k int not null, v int null, name varchar(10) null)",
    "create view mvs as select k, v from mvb",
    "create view mvc as select k, v as val from mvb where v > 10 with check option",
    "create view mvn as select k, v from mvb where v > 10",
]
CASES += [
    ("insert through a simple view", [], "insert mvs values (1, 5)", (),
     Then(None, "select k, v, name from mvb where k = 1", [(1, 5, None)])),
    ("insert through a view naming its columns", [], "insert into mvs (v, k) values (6, 2)", (),
     Then(None, "select k, v from mvb where k = 2", [(2, 6)])),
    ("insert through a view counts its row", [], "insert mvs select 6, 6", (), Count(1)),
    ("insert through a checked view within it", [], "insert mvc (k, val) values (3, 20)", (),
     Then(None, "select v from mvb where k = 3", [(20,)])),
    ("insert through a checked view outside it", [], "insert mvc values (4, 5)", (),
     Then(550, "select count(*) from mvb where k = 4", [(0,)])),
    ("insert through a checked view of a null", [], "insert mvc (k) values (4)", (),
     Then(550, "select count(*) from mvb where k = 4", [(0,)])),
    ("insert through an unchecked view outside it", [], "insert mvn values (5, 5)", (),
     Then(None, "select count(*) from mvb where k = 5", [(1,)])),
    ("update through a checked view out of it", [], "update mvc set val = 1 where k = 3", (),
     Then(550, "select v from mvb where k = 3", [(20,)])),
    ("update through a checked view within it", [], "update mvc set val = val + 10 where k = 3", (),
     Then(None, "select v from mvb where k = 3", [(30,)])),
    ("update through a view changes the rows it shows", [], "update mvn set v = v + 1", (),
     Then(None, "select k, v from mvb order by k", [(1, 5), (2, 6), (3, 31), (5, 5), (6, 6)])),
    ("delete through a view keeps the rows it does not show", [], "delete mvn where k < 4", (),
     Then(None, "select k from mvb order by k", [(1,), (2,), (5,), (6,)])),
    ("insert through a view of two tables", ["create view mv2 as select mvb.k, mvb.v from mvb, mvs where mvb.k = mvs.k"],
     "insert mv2 values (9, 9)", (), Fails(None, 4405, "'mv2'")),
    ("insert through a view of aggregates", ["create view mvg as select k, count(*) as n from mvb group by k"],
     "insert mvg values (9, 9)", (), Fails(None, 4403, "'mvg'")),
    ("insert through a view of a computed column", ["create view mvx as select k, v + 1 as v1 from mvb"],
     "insert mvx (k) values (9)", (), Fails(None, 4406, "'mvx'")),
    ("insert through a view fires the table's trigger",
     ["create table mvt (k int not null)", "create table mvl (n int null)",
      "create trigger mvt_i on mvt for insert as insert mvl select count(*) from inserted",
      "create view mvtv as select k from mvt"],
     "insert mvtv values (1)", (), Then(None, "select n from mvl", [(1,)])),
]

# set cursor rows: the rows each fetch of a cursor gives.
SETUP += ["create table mcr (k int not null)"] + ["insert mcr values (%d)" % k for k in range(1, 6)]
CASES += [
    ("set cursor rows gives that many rows a fetch", [],
     "", (), Custom(lambda cur, connect: results_are(
         cur, "declare mcr_c cursor for select k from mcr order by k open mcr_c set cursor rows 3 for mcr_c"
         " fetch mcr_c fetch mcr_c", [[(1,), (2,), (3,)], [(4,), (5,)]]))),
    ("set cursor rows for a cursor that is none", [], "set cursor rows 3 for mcr_none", (), Fails(None, 557)),
]

# Labels and goto.
CASES += [
    ("goto back to a label makes a loop", ["create table mgo (v int null)"],
     "declare @i int select @i = 0 again: select @i = @i + 1 insert mgo values (@i) if @i < 3 goto again", (),
     Then(None, "select v from mgo order by v", [(1,), (2,), (3,)])),
    ("goto forward passes statements over", [], "goto past select 1 past: select 2", (), Rows([(2,)])),
    ("goto out of a loop", ["create table mgw (v int null)"],
     "declare @i int select @i = 0 while @i < 10 begin select @i = @i + 1 if @i = 4 goto out end"
     " out: insert mgw values (@i)", (), Then(None, "select v from mgw", [(4,)])),
    ("goto to a label that is none", [], "select 1 goto nowhere", (), Fails(None, 133, "'nowhere'")),
    ("a label declared twice", [], "a1: select 1 a1: select 2", (), Fails(None, 132, "'a1'")),
    ("labels and goto in a procedure",
     ["create procedure mp_goto @n int as declare @i int select @i = 0 top: select @i = @i + 1"
      " if @i < @n goto top select @i"], "exec mp_goto 4", (), Rows([(4,)])),
]

# One rule for literals, variables and parameters: character data meets a
# number only through convert.
CASES += [
    ("case mixing character and number results", [], "select case when k = 1 then 'a' else k end from mt", (),
     Fails(None, 257)),
    ("case mixing a character column and a number", [], "select case when k = 1 then v else 0 end from mt", (),
     Fails(None, 257)),
    ("case of numbers alone", [], "select case when k = 1 then 1.5 else k end from mt", (), Rows([(D("1.5"),)])),
    ("a character variable compared with an int column", [],
     "declare @s varchar(5) select @s = '1' select count(*) from mt where k = @s", (),
     Then(257, "select 1", [(1,)])),
    ("an int variable compared with an int column", [],
     "declare @s int select @s = 1 select count(*) from mt where k = @s", (), Then(None, "select 1", [(1,)])),
    ("a character parameter compared with an int column", [], "select count(*) from mt where k = ?", ("1",),
     Fails(None, 257)),
    ("character parameters in a list for an int column", [], "select count(*) from mt where k in (?, ?)",
     ("1", "2"), Fails(None, 257)),
    ("int parameters in a list for an int column", [], "select count(*) from mt where k in (?, ?)", (1, 2),
     Rows([(1,)])),
]


def results_are(cur, sql, results):
    """The results with rows of the statement, in order, are these."""
    got = []
    cur.execute(sql)
    while True:
        if cur.description:
            got.append([tuple(r) for r in cur.fetchall()])
        if not cur.nextset():
            break
    if got != results:
        raise AssertionError("results %r, wanted %r" % (got, results))


def rows_before_the_failing_one(sql):
    """The statement's rows are read one by one: those before the row that
    fails come, then the failure with its number."""
    def check(cur, connect):
        got = []
        try:
            cur.execute(sql)
            while True:
                row = cur.fetchone()
                if row is None:
                    break
                got.append(tuple(row))
        except pyodbc.Error as e:
            if "(249)" not in str(e):
                raise AssertionError("failed otherwise: %s" % (e,))
            if got != [(1, "A"), (2, "B")]:
                raise AssertionError("rows before the failure %r" % (got,))
            return
        raise AssertionError("no failure; rows %r" % (got,))
    return check


SETUP += [
    "create table mce (k int not null, v varchar(10) null)",
    "insert mce values (1, '1')", "insert mce values (2, '2')", "insert mce values (3, 'x')",
    "insert mce values (4, '4')",
]
CASES += [
    ("a conversion error after rows of a computed column", [], "", (),
     Custom(rows_before_the_failing_one("select k, char(convert(int, v) + 64) from mce"))),
    ("a conversion error after rows of a typed column", [], "", (),
     Custom(rows_before_the_failing_one("select k, convert(char(1), char(convert(int, v) + 64)) from mce"))),
]

# Numbers and times sent as parameters keep all of their digits.
SETUP += ["create procedure mpbd @d bigdatetime, @t bigtime as select @d, @t"]
CASES += [
    ("a numeric(38,38) parameter is held exactly", [], "select convert(varchar(50), ?)", (D("-1e-38"),),
     Rows([("-0.00000000000000000000000000000000000001",)])),
    ("bigdatetime and bigtime procedure parameters keep microseconds", [],
     "exec mpbd '2024-01-02 03:04:05.123456', '10:11:12.123456'", (),
     Rows([(DT(2024, 1, 2, 3, 4, 5, 123456), datetime.time(10, 11, 12, 123456))])),
    ("bigdatetime parameters of a call keep microseconds", [], "{call mpbd (?, ?)}",
     (DT(2024, 1, 2, 3, 4, 5, 123456), "10:11:12.123456"),
     Rows([(DT(2024, 1, 2, 3, 4, 5, 123456), datetime.time(10, 11, 12, 123456))])),
]

# Names and batches the server's compilation refuses, each with its own
# number; the rest of such a batch does not run.
CASES += [
    ("a table name of 256 characters", [], "create table " + "n" * 256 + " (k int null)", (), Fails(None, 103)),
    ("a table name of 255 characters", [], "create table " + "m" * 255 + " (k int null)", (),
     Then(None, "select count(*) from sysobjects where name like 'mmm%'", [(1,)])),
    ("a comment with no end", [], "select 1 /* no end", (), Fails(None, 113, "Missing end comment mark")),
    ("a variable declared twice in a batch", [], "declare @a int declare @a int select 1", (), Fails(None, 134)),
    ("a variable declared twice in one declare", [], "declare @a int, @b int, @a char(1)", (), Fails(None, 134)),
    ("a text variable", [], "declare @t text", (), Fails(None, 2739)),
    ("an image variable among others", [], "declare @a int, @i image", (), Fails(None, 2739)),
    ("a select that assigns and returns", [], "declare @a int select @a = 1, k from mt", (), Fails(None, 141)),
    ("a select that assigns two variables", [], "declare @a int, @b int select @a = 1, @b = k from mt", (),
     Then(None, "select 1", [(1,)])),
    ("a procedure reading a #table that does not exist", [], "create procedure mp_tmp as select * from #mp_none",
     (), Fails(None, 208)),
    ("a procedure reading the #table it makes", [],
     "create procedure mp_own as create table #mp_own (k int null) select k from #mp_own", (), Count(-1)),
    ("a syntax error later in a batch runs none of it", ["create table mse (k int null)"],
     "insert mse values (1) select 2 insert mse values (3) where 1 = 1", (),
     Then(156, "select count(*) from mse", [(0,)])),
    ("a syntax error later in a batch with parameters", ["create table msp (k int null)"],
     "insert msp values (?) insert msp values (?) where ? = ?", (1, 2, 3, 3),
     Then(156, "select count(*) from msp", [(0,)])),
    ("a batch using the table it makes compiles", [],
     "create table msm (k int null) insert msm values (1) select k from msm", (), Then(None, "select k from msm", [(1,)])),
    ("a procedure called with exec after a declare", ["create procedure mp_out @x int, @y int output as select @y = @x * 2"],
     "", (), Custom(lambda cur, connect: results_are(
         cur, "declare @b int exec mp_out 3, @b output select @b", [[(6,)]]))),
    ("a procedure called without exec after a declare", [], "declare @b int mp_out 3, @b output select @b", (),
     Fails(None, 102, "'mp_out'")),
    ("a procedure declaring a variable twice", [], "create procedure mp_twice as declare @a int declare @a int", (),
     Fails(None, 134)),
]

SETUP += [
    "create procedure mp_two @a int, @b int as select @a, @b",
    "create table mfp (id int not null primary key)",
    "create table mfc (id int not null, pid int null references mfp (id))",
    "create table mdu (k int not null)", "insert mdu values (1)", "insert mdu values (2)", "insert mdu values (2)",
    "create table mal (k int not null)", "insert mal values (1)",
]
CASES += [
    ("a positional parameter after a named one", [], "exec mp_two @a = 1, 2", (), Fails(None, 119)),
    ("a named parameter after a positional one", [], "exec mp_two 1, @b = 2", (), Rows([(1, 2)])),
    ("rollback to a savepoint that is none", [], "begin tran rollback tran mno_such_sp", (),
     Then(6401, "select @@trancount", [(1,)])),
    ("dropping a table a foreign key references", [], "drop table mfp", (),
     Then(3712, "select count(*) from sysobjects where name = 'mfp'", [(1,)])),
    ("adding a not null column without a default", [], "alter table mal add c int not null", (),
     Fails(None, 4997, "Default clause is required")),
    ("adding a not null column with a default", [], "alter table mal add d int default 7 not null", (),
     Then(None, "select k, d from mal", [(1, 7)])),
    ("a unique index over repeated keys", [], "create unique index mdu_k on mdu (k)", (),
     Fails(None, 1505, "Primary key is '2'")),
]

# What applications call.
SETUP += ["create table mci (k int not null, v int null)"]
CASES += [
    ("create unique clustered index", [], "create unique clustered index mci_k on mci (k)", (),
     Then(None, "select count(*) from sysindexes where name = 'mci_k'", [(1,)])),
    ("create nonclustered index", [], "create nonclustered index mci_v on mci (v)", (),
     Then(None, "select count(*) from sysindexes where name = 'mci_v'", [(1,)])),
    ("inttohex and hextoint", [], "select inttohex(255), hextoint('0xff'), hextoint('0x00000100')", (),
     Rows([("000000FF", 255, 256)])),
    ("valid_name", [], "select valid_name('abc'), valid_name('1 a'), valid_name('user'), valid_name('#t1')", (),
     Rows([(1, 0, 0, 1)])),
    ("suser_id and suser_name", [], "select suser_id(), suser_name()", (), Rows([(1, "sa")])),
    ("@@language and @@langid", [], "select @@language, @@langid", (), Rows([("us_english", 0)])),
]

SETUP += ["create table mid (id numeric(10,0) identity, k int not null)", "insert mid (k) values (5)",
          "insert mid (k) values (6)"]
CASES += [
    ("select into keeps the identity property", ["select * into mid2 from mid", "insert mid2 (k) values (7)"],
     "select id, k from mid2 order by k", (), Rows([(D(1), 5), (D(2), 6), (D(3), 7)])),
    ("identity() in select into numbers the rows",
     ["select n = identity(8), k into #mid3 from mid order by k", "insert #mid3 (k) values (9)"],
     "select n, k from #mid3 order by n", (), Cols([(D, 8, 0, False), (int, None, None, None)],
                                                     [(D(1), 5), (D(2), 6), (D(3), 9)])),
    ("identity() of a numeric type in select into",
     ["select identity(numeric(10,0)) as n, k into mid4 from mid where k > 5"],
     "select n, k from mid4", (), Cols([(D, 10, 0, False), (int, None, None, None)], [(D(1), 6)])),
]

CASES += [
    ("timestamp columns are filled on insert",
     ["create table mts (k int not null, ts timestamp)", "insert mts (k) values (1)", "insert mts (k) values (2)"],
     "select count(distinct ts), count(ts), (select count(*) from mts where ts = @@dbts) from mts", (),
     Rows([(2, 2, 1)])),
]

CASES += [
    ("ignore_dup_key ignores a repeated key with a warning",
     ["create table mig (k int not null, v int null)", "create unique index mig_k on mig (k) with ignore_dup_key",
      "insert mig values (1, 1)"],
     "set nocount on insert mig values (1, 2)", (), Prints(["Duplicate key was ignored."])),
    ("ignore_dup_key stores the first row alone",
     ["create table mih (k int not null, v int null)", "create unique index mih_k on mih (k) with ignore_dup_key",
      "insert mih values (1, 1)", "insert mih values (1, 2)"],
     "select k, v from mih", (), Rows([(1, 1)])),
]

CASES += [
    ("the exclusive or operator", ["create table mxo (a int null, b int null)", "insert mxo values (5, 3)"],
     "select 5 ^ 3, a ^ b, (a ^ b) * 2, a ^ null from mxo", (), Rows([(6, 6, 12, None)])),
]

# The storage engine's own texts never reach the client.
SETUP += ["create table msx (k int not null)"]
CASES += [
    ("dropping an index that does not exist", [], "drop index msx.nosuch", (), Fails(None, 3703, "'msx.nosuch'")),
    ("inserting into a column that does not exist", [], "insert msx (nosuch) values (1)", (),
     Fails("42S22", 207, "'nosuch'")),
]

# rollback transaction in a trigger puts back the transaction (with none
# open, the statement that fired the trigger) and ends the batch.
SETUP += [
    "create table mtr (k int not null)", "create table mtl (m varchar(10) null)",
    "create trigger mtr_i on mtr for insert as if exists (select 1 from inserted where k < 0) rollback transaction",
]
CASES += [
    ("rollback transaction in a trigger with no transaction open", [],
     "insert mtr values (-1) insert mtl values ('after')", (),
     Then(None, "select (select count(*) from mtr where k = -1), (select count(*) from mtl where m = 'after')",
          [(0, 0)])),
    ("rollback transaction in a trigger inside a transaction", [],
     "begin tran insert mtl values ('before') insert mtr values (-2) insert mtl values ('later')", (),
     Then(None, "select (select count(*) from mtl where m in ('before', 'later')), @@trancount", [(0, 0)])),
]
