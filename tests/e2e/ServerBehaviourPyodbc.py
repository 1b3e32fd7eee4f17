"""The test server behaves as Adaptive Server does where an application can
tell, checked through Debian's pyodbc, the unixODBC Driver Manager and the
driver: one table of cases, each a statement (after its set-up) and what the
application sees, the rows, the column descriptions (type, precision, scale,
nullability) or the error's SQLSTATE and the server's message number.

Run with an argument to run only the cases whose name holds it, and with
--part=K/N first to run the K-th of N runs of them in order."""

import datetime
import decimal
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402
from ServerBehaviourKinds import Cases, Cols, Count, Custom, Fails, Matches, Other, Prints, Rows, Then  # noqa: E402,F401

D = decimal.Decimal

# Any login name is let in (with the password), so that cases can log in as
# a user other than sa.
SERVER = odbcenv.Server("--user", "")
SERVER.add_source("direct", SelectMethod="1", OptimizePrepare="2")
SERVER.add_source("defaults")

# Tables every case may read.
SETUP = [
    "create table oj_a (id int not null, name varchar(10) not null)",
    "create table oj_b (id int not null, qty int not null, price numeric(8,2) not null)",
    "insert oj_a values (1, 'one')",
    "insert oj_a values (2, 'two')",
    "insert oj_b values (1, 5, 2.50)",
    "create table utf (v varchar(20) null, t text null, u univarchar(20) null)",
    "insert utf values ('h\u00e9llo \u20ac', 'h\u00e9llo \u20ac', 'a\U0001F600b')",
    "create table sv (k int not null, a varchar(3) null, i int null, s smallint null, t tinyint null,"
    " d datetime null, sd smalldatetime null, r real null, f float null)",
    "insert sv (k, a) values (1, 'abcdef')",
    "insert sv (k, a) values (2, '')",
    "insert sv (k, a) values (3, 'x  ')",
    "insert sv (k, d) values (4, '2020-01-02 03:04:05.678')",
    "create table rc (k int not null)",
    "insert rc values (1)",
    "insert rc values (2)",
    "insert rc values (3)",
    "create procedure setout @o int output as set @o = 6 * 7",
    "create table so (id int not null primary key, v varchar(10) null)",
    "create index so_v on so (v)",
    "create table fkp (id int not null primary key)",
    "create table fkc (id int not null, pid int null references fkp (id))",
    "insert fkp values (1)",
    "create table dr (k int not null)",
    "insert dr values (1)", "insert dr values (2)", "insert dr values (3)", "insert dr values (4)",
]


# (name, set-up statements, statement, parameters, what the application sees)
CASES = Cases([
    # Outer joins: the missing side is NULL, and its columns nullable.
    ("left join missing side is null", [],
     "select a.id, b.qty from oj_a a left join oj_b b on a.id = b.id order by a.id", (),
     Cols([(int, None, None, False), (int, None, None, True)], [(1, 5), (2, None)])),
    ("left outer join of a star", [],
     "select * from oj_a a left outer join oj_b b on a.id = b.id where a.id = 2", (),
     Cols([(int, None, None, False), (str, None, None, False), (int, None, None, True),
           (int, None, None, True), (D, 8, 2, True)], [(2, "two", None, None, None)])),
    ("right join keeps the right side", [],
     "select a.name, b.qty from oj_b b right join oj_a a on a.id = b.id order by a.name", (),
     Cols([(str, None, None, False), (int, None, None, True)], [("one", 5), ("two", None)])),
    # Exact numerics stay exact, with the precision and scale the server
    # derives.
    ("numeric literal", [], "select 1.50", (), Cols([(D, 3, 2, None)], [(D("1.50"),)])),
    ("bracketed owner and table", [], "select name from [dbo].[oj_a] where id = 1", (), Rows([("one",)])),
    ("bracketed database, owner and table", [], "select count(*) from [master].[dbo].[oj_a]", (), Rows([(2,)])),
    ("bracketed database and table", [], "select count(*) from [master]..[oj_a]", (), Rows([(2,)])),
    ("bracketed names hold quotes, semicolons and comment marks",
     ["create table [b q\"x' --;] ([c ;-- /*] int null)", "insert [b q\"x' --;] values (1)"],
     "select [c ;-- /*] from [b q\"x' --;]", (), Rows([(1,)])),
    ("numeric sum of literals", [], "select 1.5 + 2.25", (), Cols([(D, 4, 2, None)], [(D("3.75"),)])),
    ("numeric product", [], "select 1.5 * 2.25", (), Cols([(D, 6, 3, None)], [(D("3.375"),)])),
    ("numeric times int", [], "select 0.1 * 3", (), Cols([(D, 3, 1, None)], [(D("0.3"),)])),
    ("numeric quotient", [], "select 1.0 / 3", (), Cols([(D, 7, 6, None)], [(D("0.333333"),)])),
    ("numeric column arithmetic", [], "select price * qty from oj_b", (),
     Cols([(D, 19, 2, None)], [(D("12.50"),)])),
    ("numeric parameter", [], "select ?", (D("12.345"),), Cols([(D, None, 3, None)], [(D("12.345"),)])),
    ("float stays float", [], "select 1.5e0 * 2", (), Cols([(float, None, None, None)], [(3.0,)])),
    # A UTF-8 value cut to a byte length ends on a whole character.
    ("utf8 cut by convert", [], "select convert(varchar(2), v) from utf", (), Rows([("h",)])),
    ("utf8 cut by textsize", ["set textsize 2"], "select t from utf", (), Rows([("h",)])),
    ("utf16 cut keeps surrogate pairs", [], "select convert(univarchar(2), u) from utf", (), Rows([("a",)])),
    # Names are case-sensitive, and so are comparisons.
    ("table name in another case", [], "select id from OJ_A", (), Fails("42S02", 208)),
    ("column name in another case", [], "select ID from oj_a", (), Fails("42S22", 207)),
    ("column name in another case in where", [], "select id from oj_a where NAME = 'one'", (),
     Fails("42S22", 207)),
    ("alias after as keeps its case", [], "select id as ID from oj_a where id = 1", (), Rows([(1,)])),
    ("alias without as keeps its case", [], "select A.id ID from oj_a A where A.id = 1", (), Rows([(1,)])),
    ("equals compares case", [], "select count(*) from oj_a where name = 'ONE'", (), Rows([(0,)])),
    ("like compares case", [], "select count(*) from oj_a where name like 'O%'", (), Rows([(0,)])),
    ("like in the same case", [], "select count(*) from oj_a where name like 'o%'", (), Rows([(1,)])),
    ("system procedure name in another case", [], "exec SP_SERVER_INFO", (), Fails("42000", 2812)),
    ("catalog pattern in another case", [], "exec sp_tables 'OJ_%'", (), Rows([])),
    ("catalog pattern in the same case", [], "exec sp_tables 'oj_a'", (),
     Rows([("master", "dbo", "oj_a", "TABLE", None)])),
    # Values as the server stores them.
    ("varchar keeps its declared length", [], "select a, datalength(a) from sv where k = 1", (),
     Rows([("abc", 3)])),
    ("empty text is one blank", [], "select datalength(a) from sv where k = 2", (), Rows([(1,)])),
    ("trailing blanks are not stored", [], "select a, datalength(a) from sv where k = 3", (), Rows([("x", 1)])),
    ("datetime held in 1/300 seconds", [], "select d from sv where k = 4", (),
     Rows([(datetime.datetime(2020, 1, 2, 3, 4, 5, 676000),)])),
    # ... whichever way the value is written: a column's default, the rows
    # of INSERT ... SELECT, the values of UPDATE ... SET.
    ("defaults are held as their columns store them",
     ["create table wdf (k int not null, c char(4) default 'ab' not null,"
      " d datetime default '2020-01-02 03:04:05.678' null, n numeric(5,2) default 1.5 null)",
      "insert wdf (k) values (1)"],
     "select datalength(c), d, n from wdf", (),
     Rows([(4, datetime.datetime(2020, 1, 2, 3, 4, 5, 676000), D("1.50"))])),
    ("default beyond its column's scale", ["create table wdn (k int not null, n numeric(5,2) default 1.239 null)"],
     "insert wdn (k) values (1)", (), Fails(None, 241)),
    ("insert select holds its rows as stored",
     ["create table wis (a varchar(3) null, c char(4) not null, d datetime null)",
      "insert wis select a, 'x', d from sv where k in (1, 4)"],
     "select a, datalength(c), d from wis order by a", (),
     Rows([(None, 4, datetime.datetime(2020, 1, 2, 3, 4, 5, 676000)), ("abc", 4, None)])),
    ("insert select into a column too small", ["create table wio (s smallint null, n numeric(5,2) null)"],
     "insert wio select 40000, 1", (), Fails("22003", 247)),
    ("insert select beyond a column's scale", ["create table wiq (s smallint null, n numeric(5,2) null)"],
     "insert wiq select 1, 1.239", (), Fails(None, 241)),
    ("update holds its values as stored",
     ["create table wup (k int not null, a varchar(3) null, c char(4) not null, d datetime null)",
      "insert wup values (1, 'x', 'y', null)",
      "update wup set a = 'abcdef', c = 'z', d = '2020-01-02 03:04:05.678' where k = 1"],
     "select a, datalength(c), c, d from wup", (),
     Rows([("abc", 4, "z   ", datetime.datetime(2020, 1, 2, 3, 4, 5, 676000))])),
    # A SET column may be named with its table, and a FROM clause may name
    # the updated table again: that name stands for the rows updated.
    ("update sets columns named with their table",
     ["create table uq (k int not null, c int null, v varchar(10) null)",
      "insert uq values (1, 0, 'a')", "insert uq values (2, 0, 'b')",
      "update uq set uq.c = uq.c + 1, dbo.uq.v = 'z' where uq.k = 1"],
     "select k, c, v from uq order by k", (), Rows([(1, 1, "z"), (2, 0, "b")])),
    ("update from the updated table",
     ["create table uf (k int not null, c int null)", "insert uf values (1, 0)", "insert uf values (2, 0)",
      "create table ug (k int not null, c int not null)", "insert ug values (1, 5)",
      "update uf set uf.c = g.c from uf, ug g where uf.k = g.k",
      "update uf set c = 7 from uf where k = 2"],
     "select k, c from uf order by k", (), Rows([(1, 5), (2, 7)])),
    ("update into a column too small", ["create table wuo (k int not null, s smallint null, n numeric(5,2) null)",
                                        "insert wuo values (1, 1, 1)"],
     "update wuo set s = 40000", (), Fails("22003", 247)),
    ("update beyond a column's scale", ["create table wuq (k int not null, n numeric(5,2) null)",
                                        "insert wuq values (1, 1)"],
     "update wuq set n = 2.346", (), Fails(None, 241)),
    ("int column overflow", [], "insert sv (k, i) values (5, 2147483648)", (), Fails("22003", 247)),
    ("smallint column overflow", [], "insert sv (k, s) values (5, 40000)", (), Fails("22003", 247)),
    ("tinyint column overflow", [], "insert sv (k, t) values (5, 256)", (), Fails("22003", 247)),
    ("int arithmetic overflow", [], "select 2147483647 + 1", (), Fails("22003", 3606)),
    ("text into an int", [], "insert sv (k, i) values (5, 'a')", (), Fails(None, 257)),
    ("smalldatetime below its range", [], "insert sv (k, sd) values (5, '1899-12-31')", (), Fails("22003", 247)),
    ("no such day", [], "insert sv (k, d) values (5, '2020-02-30')", (), Fails(None, 249)),
    ("float beyond range", [], "insert sv (k, f) values (5, 1e308 * 10)", (), Fails("22003", 3606)),
    ("real beyond range", [], "insert sv (k, r) values (5, 1e308)", (), Fails("22003", 3606)),
    ("nan parameter", [], "insert sv (k, f) values (5, ?)", (float("nan"),), Fails("22003", 3606)),
    ("convert honours its style", [],
     "select convert(varchar(10), convert(datetime, '2020-01-02 15:04:05'), 101),"
     " convert(varchar(8), convert(datetime, '2020-01-02 15:04:05'), 112),"
     " convert(varchar(8), convert(datetime, '2020-01-02 15:04:05'), 108),"
     " convert(varchar(8), convert(datetime, '2020-01-02 15:04:05'), 3)", (),
     Rows([("01/02/2020", "20200102", "15:04:05", "02/01/20")])),
    ("getdate is a datetime", [], "select getdate()", (), Cols([(datetime.datetime, None, None, None)])),
    # A date or time converted to character data without a style takes the
    # server's default one: "mon dd yyyy hh:miAM", day and hour padded with
    # a blank; a date its date part, a time its time part.
    ("date and time to text in the default style",
     ["create table dts (k int not null, d datetime null, sd smalldatetime null, dd date null, tt time null,"
      " v varchar(30) null)",
      "insert dts values (1, '2026-12-19 07:28:29.248', '2026-12-09 19:05', '2026-12-09', '07:28:29',"
      " '2026-12-19 07:28:29.248')"],
     "select convert(varchar, d), cast(d as varchar(30)), convert(char(20), sd), convert(varchar, dd),"
     " cast(tt as varchar), convert(varchar(30), v), convert(varchar(10), d, 101), convert(varchar, x.d)"
     " from dts x", (),
     Rows([("Dec 19 2026  7:28AM", "Dec 19 2026  7:28AM", "Dec  9 2026  7:05PM ", "Dec  9 2026", " 7:28AM",
            "2026-12-19 07:28:29.248", "12/19/2026", "Dec 19 2026  7:28AM")])),
    ("datetime expressions to text in the default style", [],
     "select convert(varchar, dateadd(dd, 1, convert(datetime, '2026-01-02 12:30'))),"
     " convert(varchar, convert(datetime, '2026-01-02 00:00')), cast(dateadd(mi, 5, '2026-01-02 23:00') as varchar),"
     " convert(varchar, (convert(smalldatetime, '2026-01-02 12:30'))), convert(varchar, '2026-01-02')",
     (), Rows([("Jan  3 2026 12:30PM", "Jan  2 2026 12:00AM", "Jan  2 2026 11:05PM", "Jan  2 2026 12:30PM",
                "2026-01-02")])),
    # A date or time stored into a character column is converted as
    # convert() without a style converts it.
    ("dates stored into character columns take the default style",
     ["create table dsrc (d datetime not null, dd date not null, tt time not null)",
      "insert dsrc values ('2026-12-19 07:28:29.248', '2026-12-09', '19:05:00')",
      "create table dtc (k int not null, v varchar(30) null, c char(20) not null)",
      "insert dtc (k, v, c) select 1, d, dd from dsrc",
      "insert dtc (k, v, c) select 2, x.tt, 'x' from dsrc x",
      "update dtc set v = d from dsrc where k = 2",
      "declare @d datetime select @d = '2001-02-03 14:05' insert dtc (k, v, c) values (3, @d, @d)"],
     "select k, v, c from dtc order by k", (),
     Rows([(1, "Dec 19 2026  7:28AM", "Dec  9 2026         "), (2, "Dec 19 2026  7:28AM", "x" + " " * 19),
           (3, "Feb  3 2001  2:05PM", "Feb  3 2001  2:05PM ")])),
    ("a date parameter stored into a character column takes the default style",
     ["create table dpl (k int not null, v varchar(30) null)", "set nocount on"],
     "insert dpl (k, v) values (1, ?) select v from dpl", (datetime.datetime(2026, 12, 19, 7, 28, 29),),
     Rows([("Dec 19 2026  7:28AM",)])),
    ("a date marker stored into a character column takes the default style",
     ["create table dpm (k int not null, v varchar(30) null)", "set nocount on"],
     "insert dpm (k, v) values (1, ?) update dpm set v = ? where k = 1 select v from dpm",
     (datetime.datetime(2026, 12, 19, 7, 28, 29), datetime.datetime(2001, 2, 3, 14, 5)),
     Rows([("Feb  3 2001  2:05PM",)]), "defaults"),
    ("getdate to text in the default style", [], "select convert(varchar, getdate()), cast(getdate() as varchar)",
     (), Matches([(re.compile(r"[A-Z][a-z]{2} [ 123]\d \d{4} [ 1]\d:[0-5]\d[AP]M"),) * 2])),
    ("text plus null is the text", [], "select 'a' + null", (), Rows([("a",)])),
    ("parenthesised texts join", [], "select (('a')+('b'))", (), Rows([("ab",)])),
    ("replicate stops at 16384 bytes", [], "select replicate('x', 20000), replicate('abc', 6000)", (),
     Rows([("x" * 16384, "abc" * 5461)])),
    # Syntax and options.
    ("unknown set option", [], "set no_such_option on", (), Fails("42000", 102)),
    # A prepared batch's markers take the values in order through all of
    # its statements.
    ("markers count through the statements of a prepared batch",
     ["create table mkb (k int not null, v varchar(10) null, w varchar(10) null)", "set nocount on"],
     "insert mkb (k, v) values (1, ?) update mkb set w = ? where k = 1 select v, w from mkb where k = ?",
     ("first", "second", 1), Rows([("first", "second")]), "defaults"),
    ("rowcount limits update", ["set rowcount 2"], "update rc set k = k + 10", (), Count(2)),
    ("rowcount limits delete", ["set rowcount 1"], "delete rc where k > 0", (), Count(1)),
    # System tables and functions.
    ("object_id and object_name", [],
     "select object_name(object_id('so')), object_id('no_such'), object_name(-5), object_id('dbo.so') - object_id('so')",
     (), Rows([("so", None, None, 0)])),
    ("user_id and user_name", [], "select user_id(), user_name(), user_id('dbo'), user_name(1), user_id('nobody'), user_name(99)",
     (), Rows([(1, "dbo", 1, "dbo", None, None)])),
    ("sysobjects type codes", ["create procedure sop as select 1"],
     "select name, type from sysobjects where name in ('so', 'sop', 'sysobjects', 'oj_a') order by name", (),
     Rows([("oj_a", "U "), ("so", "U "), ("sop", "P "), ("sysobjects", "S ")])),
    ("syscolumns of a table", [],
     "select c.name, c.type, c.length, c.status & 8 from syscolumns c, sysobjects o"
     " where o.id = c.id and o.name = 'so' order by c.colid", (), Rows([("id", 56, 4, 0), ("v", 39, 10, 8)])),
    ("systypes", [], "select name, type, usertype from systypes where name in ('int', 'varchar') order by name", (),
     Rows([("int", 56, 7), ("varchar", 39, 2)])),
    ("sysusers", [], "select uid, name from sysusers where name = 'dbo'", (), Rows([(1, "dbo")])),
    ("sysindexes and index_col", [],
     "select i.indid, index_col('so', i.indid, 1) from sysindexes i where i.id = object_id('so') order by i.indid", (),
     Rows([(1, "id"), (2, "v")])),
    ("sysprocesses answers", [], "select count(*) from master..sysprocesses where spid = @@spid", (), Rows([(1,)])),
    # The server's own message numbers.
    ("syntax error at a keyword", [], "select id from oj_a where", (), Fails("42000", 156)),
    ("foreign key enforced", [], "insert fkc values (1, 2)", (), Fails("23000", 546)),
    ("foreign key met", [], "insert fkc values (1, 1)", (), Count(1)),
    ("index exists", [], "create index so_v on so (v)", (), Fails(None, 1913)),
    ("column named twice", [], "create table dupc (a int not null, a int not null)", (), Fails(None, 2705)),
    ("table exists", [], "create table so (x int not null)", (), Fails("42S01", 2714)),
    # "..." is a character string while quoted_identifier is off (the
    # default), an identifier after set quoted_identifier on; [...] is an
    # identifier whatever the setting.
    ("double quotes give a string", [], 'select "name" from oj_a where id = 1', (), Rows([("name",)])),
    ("double quotes compare as a string", [], 'select count(*) from oj_a where name = "one"', (), Rows([(1,)])),
    ("double-quoted table name refused", [], 'create table "qi t" (a int null)', (), Fails("42000", 102)),
    ("double-quoted column name refused", [], 'create table qi_c ("a b" int null)', (), Fails("42000", 102)),
    ("double-quoted insert target refused", [], "insert \"oj_a\" values (3, 'x')", (), Fails("42000", 102)),
    ("double-quoted from refused", [], 'select id from "oj_a"', (), Fails("42000", 102)),
    ("double-quoted column update refused", [], 'update oj_a set "name" = \'z\' where id = 9', (),
     Fails("42000", 102)),
    ("double quotes name a column under quoted_identifier", ["set quoted_identifier on"],
     'select "name" from oj_a where id = 1', (), Rows([("one",)])),
    ("double-quoted names under quoted_identifier",
     ["set quoted_identifier on", 'create table "qi q" ("a b" int null)', 'insert "qi q" values (7)'],
     'select "a b" from "qi q"', (), Rows([(7,)])),
    ("brackets name a table whatever the setting",
     ["set quoted_identifier off", "create table [qi b] ([a b] int null)", "insert [qi b] values (3)"],
     "select [a b] from [qi b]", (), Rows([(3,)])),
    # What the server's SQL does not have is refused.
    ("returning refused", [], "insert oj_a values (9, 'nine') returning id", (), Fails("42000", 102)),
    ("limit refused", [], "select id from oj_a limit 1", (), Fails("42000", 102)),
    ("insert or replace refused", [], "insert or replace into oj_a values (1, 'z')", (), Fails("42000", 156)),
    # The functions the driver's escape clauses become.
    ("string escapes", [],
     "select {fn ascii('A')}, {fn lcase('AB')}, {fn ucase('ab')}, {fn left('abcd', 2)}, {fn right('abcd', 2)},"
     " {fn repeat('ab', 3)}, {fn length('abc')}, {fn concat('a', 'b')}, {fn soundex('Robert')},"
     " {fn difference('Robert', 'Rupert')}, {fn space(2)} + 'x'", (),
     Rows([(65, "ab", "AB", "ab", "cd", "ababab", 3, "ab", "R163", 4, "  x")])),
    ("numeric escapes", [],
     "select {fn mod(7, 3)}, {fn abs(-2)}, round({fn atan2(1, 1)} * 4, 6), round({fn log(10)}, 6),"
     " round({fn log10(100)}, 6), round({fn cot(1)}, 6), {fn sign(-3)}, {fn power(2, 10)}", (),
     Rows([(1, 2, 3.141593, 2.302585, 2.0, 0.642093, -1, 1024.0)])),
    ("date escapes", [],
     "select {fn year({d '2024-01-15'})}, {fn month({d '2024-01-15'})}, {fn dayofmonth({d '2024-01-15'})},"
     " {fn dayofweek({d '2024-01-15'})}, {fn dayofyear({d '2024-02-01'})}, {fn quarter({d '2024-05-01'})},"
     " {fn week({d '2024-01-15'})}, {fn dayname({d '2024-01-15'})}, {fn monthname({d '2024-01-15'})},"
     " {fn hour({ts '2024-01-15 13:14:15'})}, {fn minute({ts '2024-01-15 13:14:15'})},"
     " {fn second({ts '2024-01-15 13:14:15'})}", (),
     Rows([(2024, 1, 15, 2, 32, 2, 3, "Monday", "January", 13, 14, 15)])),
    ("date arithmetic escapes", [],
     "select {fn timestampadd(SQL_TSI_MONTH, 1, {d '2024-01-31'})},"
     " {fn timestampdiff(SQL_TSI_DAY, {d '2024-01-01'}, {d '2024-03-01'})},"
     " {fn seconds_since_midnight({ts '2024-01-01 01:00:01'})}, {fn julian_day({d '2024-01-01'})}", (),
     Rows([(datetime.datetime(2024, 2, 29), 60, 3601, 2460311)])),
    ("text converted to a date", [], "select convert(date, 'Jan 15 2024'), convert(datetime, '2024-01-15')", (),
     Rows([(datetime.date(2024, 1, 15), datetime.datetime(2024, 1, 15))])),
    # Procedures.
    ("set assigns in a procedure", [], "declare @r int exec setout @r output select @r", (), Rows([(42,)])),
    # Sessions: a temporary table belongs to the session that made it.
    ("temporary table of another session is not seen",
     [Other("create table #priv (a int not null)"), Other("insert #priv values (1)")],
     "select a from #priv", (), Fails("42S02", 208, "#priv not found")),
    ("each session makes its own temporary table",
     [Other("create table #mine (a int not null)"), "create table #mine (b varchar(5) not null)",
      "insert #mine values ('own')"],
     "select b from #mine", (), Rows([("own",)])),
    ("rowcount limits a cursor", ["set rowcount 2"], "select k from dr order by k", (), Rows([(1,), (2,)]),
     "defaults"),
    # The test server's own faults.
    ("drop after rows counts cursor rows", ["exec sp_testserver 'fault', 'drop_after_rows', 2"],
     "select k from dr order by k", (), Fails("08S01"), "defaults"),
    ("a session's fault stays with it", [Other("exec sp_testserver 'fault', 'drop_after_rows', 1")],
     "select k from dr order by k", (), Rows([(1,), (2,), (3,), (4,)])),
    ("create procedure after blanks", ["  \n\t create procedure afterblanks @a int as select @a + 1"],
     "exec afterblanks 4", (), Rows([(5,)])),
    ("drop of a missing procedure", [], "drop procedure no_such_proc", (),
     Fails(None, 3701, "Cannot drop the procedure 'no_such_proc'")),
    # waitfor delay holds the batch for its time, given as text or in a
    # character variable, and the batch goes on after it.
    ("waitfor delay, then the batch goes on", [], "waitfor delay '00:00:00.300' select 1", (), Rows([(1,)])),
    ("waitfor delay from a variable", [],
     "declare @d varchar(12) set @d = '00:00:00.200' waitfor delay @d select 2", (), Rows([(2,)])),
] + [
    # The catalogue: a login other than sa is a database user of its own,
    # and both ways of asking name it.
    ("a login is a user of its own", [],
     "select user_name(), user_name(user_id()), user_id() = user_id('cat_login'), user_id() > 2,"
     " (select count(*) from sysusers where name = user_name() and uid = user_id())", (),
     Rows([("cat_login", "cat_login", 1, 1, 1)]), "login:cat_login"),
    ("sa is the owner", [], "select user_name(), user_name(user_id()), user_id()", (), Rows([("dbo", "dbo", 1)])),
    # Words of the storage engine's grammar are names in the server's SQL.
    ("storage words are names", [],
     "select 1 as autoincrement, 2 as glob, 3 as pragma, 4 as regexp, 5 as conflict, 6 as notnull, 7 as strict,"
     " 8 as limit, 9 as returning", (), Rows([(1, 2, 3, 4, 5, 6, 7, 8, 9)])),
    ("storage words as table and column names",
     ["create table pragma (limit int not null, glob varchar(5) null)", "insert pragma (limit, glob) values (1, 'a')"],
     "select p.limit, glob from pragma p where limit = 1", (), Rows([(1, "a")])),
    # System tables as the server has them.
    ("syscolumns names its default", ["create table cdef (a int default 5 not null, b int null)"],
     "select c.name, c.cdefault > 0, object_name(c.cdefault) is not null from syscolumns c"
     " where c.id = object_id('cdef') order by c.colid", (), Rows([("a", 1, 1), ("b", 0, 0)])),
    ("systypes holds each user type once", [],
     "select usertype, count(*) from systypes group by usertype having count(*) > 1", (), Rows([])),
    ("systypes has the nullable types syscolumns uses", ["create table nt (i int null, n numeric(5,2) null,"
     " f float null, d datetime null, m money null, x decimal(4,1) null)"],
     "select c.name, t.name from syscolumns c, systypes t where c.id = object_id('nt') and t.type = c.type"
     " and t.name like '%n' order by c.colid", (),
     Rows([("i", "intn"), ("n", "numericn"), ("f", "floatn"), ("d", "datetimn"), ("m", "moneyn"),
           ("x", "decimaln")])),
    # syscolumns.usertype is the declared type, nullable or not.
    ("syscolumns usertype is the declared type", [],
     "select c.name, c.usertype, t.name from syscolumns c, systypes t where c.id = object_id('nt')"
     " and t.usertype = c.usertype order by c.colid", (),
     Rows([("i", 7, "int"), ("n", 10, "numeric"), ("f", 8, "float"), ("d", 12, "datetime"), ("m", 11, "money"),
           ("x", 26, "decimal")])),
    ("syscolumns usertype of not null columns", ["create table nt2 (i int not null, d datetime not null)"],
     "select c.usertype from syscolumns c where c.id = object_id('nt2') order by c.colid", (),
     Rows([(7,), (12,)])),
    ("sysindexes status, names and key counts",
     ["create table ix (a int not null, b int not null, c int null, constraint ix_pk primary key (a),"
      " unique (b))", "create index ix_c on ix (c)", "create unique index ix_bc on ix (b, c)"],
     "select indid, case when name in ('ix_pk', 'ix_c', 'ix_bc') then name else 'unnamed' end,"
     " status & 2, status & 2048, status & 16, keycnt from sysindexes where id = object_id('ix') order by indid", (),
     Rows([(1, "ix_pk", 2, 2048, 16, 1), (2, "unnamed", 2, 0, 0, 2), (3, "ix_c", 0, 0, 0, 2),
           (4, "ix_bc", 2, 0, 0, 3)])),
    ("an unnamed unique constraint is named after its table",
     ["create table ixu (a int not null unique)"],
     "select substring(name, 1, 4), status & 2, status2 & 2, keycnt from sysindexes"
     " where id = object_id('ixu') and indid = 2", (), Rows([("ixu_", 2, 2, 2)])),
    ("a heap has its row of id 0", [], "select name from sysindexes where id = object_id('rc') and indid = 0", (),
     Rows([("rc",)])),
    ("duplicate key names the index", ["create table dk (a int not null, b int not null)",
                                       "create unique index dk_ab on dk (a, b)", "insert dk values (1, 2)"],
     "insert dk values (1, 2)", (), Fails("23000", 2601, "unique index 'dk_ab'")),
    ("duplicate primary key names the constraint",
     ["create table dp (a int not null, constraint dp_key_a primary key (a))", "insert dp values (1)"],
     "insert dp values (1)", (), Fails("23000", 2601, "unique index 'dp_key_a'")),
    ("sysobjects type is char(2)", [], "select type from sysobjects where name = 'oj_a' and type = 'U'", (),
     Cols([(str, 2, None, None)], [("U ",)])),
    ("sysconfigures is a system table", [],
     "select type, (select value from sysconfigures where name = 'enable DTM') from sysobjects"
     " where name = 'sysconfigures'", (), Rows([("S ", 1)])),
    ("sp_tables lists the system tables", [], "exec sp_tables 'sysobjects'", (),
     Rows([("master", "dbo", "sysobjects", "SYSTEM TABLE", None)])),
    ("sp_tables orders by type", [], "exec sp_tables 'sysusers'", (),
     Rows([("master", "dbo", "sysusers", "SYSTEM TABLE", None)])),
    # Rules and messages.
    ("ddl in a transaction", ["begin tran"], "create table ddl_in_tran (a int not null)", (),
     Fails(None, 2762, "'CREATE TABLE' command is not allowed within a multi-statement transaction")),
    ("a temporary table in a transaction", ["begin tran"], "create table #in_tran (a int not null)", (), Count(-1)),
    ("procedure made in a transaction", ["begin tran"], "create procedure p_in_tran as select 1", (),
     Fails(None, 2762, "CREATE PROCEDURE")),
    ("explicit identity value", ["create table idv (id numeric(10,0) identity, v varchar(5) null)"],
     "insert idv (id, v) values (5, 'a')", (), Fails(None, 584, "'idv'")),
    ("identity values with identity_insert on",
     ["create table idw (id numeric(10,0) identity, v varchar(5) null)", "insert idw values ('a')",
      "set identity_insert idw on", "insert idw (id, v) values (10, 'b')", "set identity_insert idw off",
      "insert idw values ('c')"],
     "select id, v from idw order by id", (), Rows([(D(1), "a"), (D(10), "b"), (D(11), "c")])),
    ("version has the server's fields", [],
     "select substring(@@version, charindex('/', @@version) + 1, 4)", (), Rows([("15.7",)])),
    ("at isolation levels", [],
     "select (select count(*) from rc at isolation 0) + (select count(*) from rc at isolation read committed)", (),
     Fails("42000", 102)),
    ("at isolation of a select", [], "select count(*) from oj_a at isolation read uncommitted", (), Rows([(2,)])),
    ("at isolation serializable", [], "select count(*) from oj_a at isolation serializable", (), Rows([(2,)])),
    ("at isolation 3", [], "select count(*) from oj_a at isolation 3", (), Rows([(2,)])),
    ("at isolation of no level", [], "select count(*) from oj_a at isolation 7", (), Fails("42000", 102)),
    ("str_replace", [], "select str_replace('abcabc', 'b', 'XY'), str_replace('abc', 'b', null), str_replace(null, 'b', 'c')",
     (), Rows([("aXYcaXYc", "ac", None)])),
    ("str", [], "select str(123.456, 8, 2), str(3.7), str(12345678.9, 5), str(-1.5, 4, 1)", (),
     Rows([("  123.46", "         4", "*****", "-1.5")])),
    ("sp_helpindex", ["create table hix (a int not null primary key, b int null)", "create index hix_b on hix (b)"],
     "exec sp_helpindex hix", (), Cols([(str, None, None, None)] * 3 + [(int, None, None, None)] * 3 +
                                       [(str, None, None, None)] * 2)),
    ("sp_helpindex keys and kinds", ["create table hiy (a int not null, b int null, constraint hiy_pk primary key (a))",
                                     "create unique index hiy_b on hiy (b)"],
     "exec sp_helpindex hiy", (),
     Cols([(str, None, None, None)] * 3 + [(int, None, None, None)] * 3 + [(str, None, None, None)] * 2,
          [("hiy_pk", " a", "clustered, unique", 0, 0, 0, "Jan  3 2026 12:00AM", "Global Index"),
           ("hiy_b", " b", "nonclustered, unique", 0, 0, 0, "Jan  3 2026 12:00AM", "Global Index")])),
    # sp_statistics: the table's statistic row, then every index's key
    # columns under the index's own name, unique ones first, clustered
    # (type 1) before the others (3), descending keys as D.
    ("sp_statistics lists every index",
     ["create table stx (a int not null, b varchar(10) null, c int not null, constraint stx_pk primary key (a),"
      " constraint stx_c unique nonclustered (c))", "create index stx_b on stx (b desc, a)"],
     "exec sp_statistics stx", (),
     Rows([("master", "dbo", "stx", None, None, None, 0, None, None, None, None, None, None),
           ("master", "dbo", "stx", 0, "stx", "stx_pk", 1, 1, "a", "A", None, None, None),
           ("master", "dbo", "stx", 0, "stx", "stx_c", 3, 1, "c", "A", None, None, None),
           ("master", "dbo", "stx", 1, "stx", "stx_b", 3, 1, "b", "D", None, None, None),
           ("master", "dbo", "stx", 1, "stx", "stx_b", 3, 2, "a", "A", None, None, None)])),
    ("sp_statistics unique only", [], "exec sp_statistics stx, @is_unique = 'Y'", (),
     Rows([("master", "dbo", "stx", None, None, None, 0, None, None, None, None, None, None),
           ("master", "dbo", "stx", 0, "stx", "stx_pk", 1, 1, "a", "A", None, None, None),
           ("master", "dbo", "stx", 0, "stx", "stx_c", 3, 1, "c", "A", None, None, None)])),
    ("sp_help of a table", [], "exec sp_help oj_a", (),
     Rows([("oj_a", "dbo", "user table", "-- none --", "Jan  3 2026 12:00AM")])),
    ("sp_help of no such object", [], "exec sp_help no_such_object", (), Fails(None, 17461)),
    # Locks: a reader at isolation 1 waits for another session's
    # uncommitted rows, and gives up when its lock wait runs out.
    ("reader waits for an uncommitted writer",
     ["create table lk1 (k int not null)", Other("begin tran"), Other("insert lk1 values (1)"), "set lock wait 1"],
     "select count(*) from lk1", (), Fails(None, 12205)),
    ("reader of another table goes on",
     ["create table lk2 (k int not null)", "create table lk3 (k int not null)", "insert lk3 values (3)",
      Other("begin tran"), Other("insert lk2 values (1)"), "set lock wait 1"],
     "select k from lk3", (), Rows([(3,)])),
    ("writer of another table goes on",
     ["create table lk4 (k int not null)", "create table lk5 (k int not null)",
      Other("begin tran"), Other("insert lk4 values (1)"), "set lock wait 1"],
     "insert lk5 values (5)", (), Count(1)),
    ("isolation 0 reads an uncommitted row",
     ["create table lk6 (k int not null)", Other("begin tran"), Other("insert lk6 values (6)"), "set lock wait 1"],
     "select k from lk6 at isolation 0", (), Rows([(6,)])),
    ("set isolation 0 reads an uncommitted update",
     ["create table lk7 (k int not null)", "insert lk7 values (1)", Other("begin tran"),
      Other("update lk7 set k = 7"), "set transaction isolation level 0"],
     "select k from lk7", (), Rows([(7,)])),
    # A rollback puts back what the transaction inserted, updated and
    # deleted, as another session reads it.
    ("rollback restores the rows",
     ["create table rb1 (k int not null, v varchar(5) null)", "insert rb1 values (1, 'a')",
      "insert rb1 values (2, 'b')", Other("begin tran"), Other("update rb1 set v = 'z' where k = 1"),
      Other("delete rb1 where k = 2"), Other("insert rb1 values (3, 'c')"), Other("rollback")],
     "select k, v from rb1 order by k", (), Rows([(1, "a"), (2, "b")])),
    ("rollback by the transaction's name rolls it back whole",
     ["create table rb2 (k int not null)", "insert rb2 values (1)", Other("begin tran outer_t"),
      Other("insert rb2 values (2)"), Other("save tran inner_s"), Other("delete rb2"),
      Other("rollback tran outer_t"), Other("insert rb2 values (3)")],
     "select k from rb2 order by k", (), Rows([(1,), (3,)])),
    ("select into a temporary table goes with the rollback",
     ["begin tran", "select k into #rb3 from rc", "rollback"],
     "select count(*) from #rb3", (), Fails(None, 208)),
    # A delete of every row whose statement the session ran (and the server
    # kept) before its transaction began: the rollback puts the rows back,
    # whether it is the transaction's, a savepoint's, or the delete is a
    # trigger's.
    ("a delete of every row kept from outside the transaction goes with the rollback",
     ["create table dz1 (k int not null)", "insert dz1 values (1)", "delete dz1", "insert dz1 values (2)",
      "begin tran delete dz1 rollback"],
     "select k from dz1", (), Rows([(2,)])),
    ("a delete of every row kept from outside the transaction goes with a savepoint's rollback",
     ["create table dz2 (k int not null)", "insert dz2 values (1)", "delete dz2", "insert dz2 values (2)",
      "begin tran insert dz2 values (3) save tran dz2_s delete dz2 rollback tran dz2_s commit"],
     "select k from dz2 order by k", (), Rows([(2,), (3,)])),
    ("a trigger's delete of every row kept from outside the transaction goes with the rollback",
     ["create table dz3 (k int not null)", "create table dz3_log (k int not null)",
      "create trigger dz3_t on dz3_log for insert as delete dz3", "insert dz3 values (1)", "delete dz3",
      "insert dz3 values (2)", "begin tran insert dz3_log values (2) rollback"],
     "select (select k from dz3), (select count(*) from dz3_log)", (), Rows([(2, 0)])),
    ("a trigger's rollback puts back the rows of its delete of every row",
     ["create table dz4 (k int not null)", "create table dz4_log (k int not null)",
      "create trigger dz4_t on dz4_log for insert as delete dz4 rollback trigger", "insert dz4 values (1)",
      "delete dz4", "insert dz4 values (2)"],
     "insert dz4_log values (1)", (), Then(None, "select (select k from dz4), (select count(*) from dz4_log)",
                                          [(2, 0)])),
])

# Typing and storage: the values and types the server gives, where a wrong
# one would pass unnoticed.
SETUP += [
    "create table cst (k int not null, c char(5) not null, cn char(5) null, v varchar(5) not null,"
    " b binary(4) not null, vb varbinary(2) null)",
    "insert cst values (1, 'ab', 'ab', 'ab  ', 0x01, 0x01)",
    "insert cst values (2, '', '', '', 0x, 0x)",
    "insert cst values (3, 'abcdefgh', 'abcdefgh', 'abcdefgh', 0x0102030405, 0x010203)",
    "create table dtl (k int not null, d datetime not null, dd date null)",
    "insert dtl values (1, '19980514', '1998-05-14')",
    "insert dtl values (2, '19980515 10:00', '1998-05-15')",
    "create table nty (k int not null, i int null, m money null, f float null)",
    "create table big (b bigint not null, u unsigned int not null, us unsigned smallint not null)",
    "insert big values (9223372036854775807, 4294967295, 65535)",
    "create table exn (n numeric(30,10) not null, p numeric(8,2) not null, q int not null)",
    "insert exn values (12345678901234567890.0123456789, 2.50, 4)",
    "create table grp (a int not null, b int not null)",
    "insert grp values (1, 10)", "insert grp values (1, 20)", "insert grp values (2, 30)",
    "create table bdt (k int not null, a bigdatetime null, b bigtime null)",
    "insert bdt values (1, '0500-06-07 01:02:03.123456', '13:14:15.654321')",
]
CASES += [
    ("char is stored blank-padded", [], "select c, datalength(c), c + 'x' from cst where k = 1", (),
     Rows([("ab   ", 5, "ab   x")])),
    ("empty char is all blanks", [], "select datalength(c), datalength(cn), datalength(v) from cst where k = 2", (),
     Rows([(5, 1, 1)])),
    ("nullable char is held as varchar", [], "select datalength(cn) from cst where k = 1", (), Rows([(2,)])),
    ("values cut to their column", [],
     "select c, v, datalength(b), datalength(vb) from cst where k = 3", (), Rows([("abcde", "abcde", 4, 2)])),
    ("binary padded with zeros", [], "select b from cst where k = 1", (), Rows([(b"\x01\x00\x00\x00",)])),
    ("comparison ignores trailing blanks", [],
     "select k from cst where c = 'ab' and v = 'ab   ' and cn = 'ab ' and 'ab' = 'ab   '", (), Rows([(1,)])),
    ("convert to varchar without length is 30", [],
     "select convert(varchar, 'abcdefghijklmnopqrstuvwxyz0123456789'), convert(varchar, 1234567)", (),
     Cols([(str, 30, None, None), (str, 30, None, None)], [("abcdefghijklmnopqrstuvwxyz0123", "1234567")])),
    ("cast to char without length is 30", [], "select cast('ab' as char), cast('x' as varchar)", (),
     Cols([(str, 30, None, None), (str, 30, None, None)], [("ab" + " " * 28, "x")])),
    ("cast of a literal to date", [], "select cast('2026-02-05' as date), cast('12.5' as numeric(5,2))", (),
     Rows([(datetime.date(2026, 2, 5), D("12.50"))])),
    ("text plus a number is refused", [], "select 1 + '1'", (), Fails(None, 257, "'VARCHAR' to 'INT'")),
    ("text plus a number column is refused", [], "select i + '1' from nty", (), Fails(None, 257)),
    ("digits as text into an int column", [], "insert nty (k, i) values (1, '5')", (),
     Fails(None, 257, "'VARCHAR' to 'INT'")),
    ("text set into a money column", [], "update nty set m = '5' where k = 0", (), Fails(None, 257)),
    ("datetime equals a character literal", [], "select k from dtl where d = '19980514'", (), Rows([(1,)])),
    ("qualified datetime compared with a literal", [], "select x.k from dtl x where '19980514' = x.d", (),
     Rows([(1,)])),
    ("datetime in another written form", [], "select k from dtl where d = 'May 14 1998'", (), Rows([(1,)])),
    ("datetime between character literals", [],
     "select k from dtl where d between '1998-05-15' and 'May 16 1998' order by k", (), Rows([(2,)])),
    ("date in a list of literals", [], "select k from dtl where dd in ('19980515', '2000-01-01')", (), Rows([(2,)])),
    ("like bracket range", [], "select count(*) from cst where v like '[a-c]%'", (), Rows([(2,)])),
    ("like negated bracket range", [], "select count(*) from cst where v like '[^a-c]%'", (), Rows([(1,)])),
    ("like bracketed wildcard is itself", [],
     "select count(*) from cst where 'a_b' like 'a[_]b' and 'axb' not like 'a[_]b' and '5%' like '5[%]'", (),
     Rows([(3,)])),
    ("union holds every branch", [], "select 1 union all select 2.5", (),
     Cols([(D, 11, 1, None)], [(D("1.0"),), (D("2.5"),)])),
    ("union of an int and a numeric column", [],
     "select k from cst where k = 1 union all select convert(numeric(5,2), 123.45)", (),
     Cols([(D, 12, 2, None)], [(D("1.00"),), (D("123.45"),)])),
    ("union of money and int", [], "select convert(money, 1.5) union all select 2", (),
     Cols([(D, 19, 4, None)], [(D("1.5000"),), (D("2.0000"),)])),
    ("union with a float", [], "select 1 union all select 2.5e0", (), Cols([(float, None, None, None)], [(1.0,), (2.5,)])),
    ("money divided by an int stays money", [], "select convert(money, 10) / 3, convert(money, 2) / 3", (),
     Cols([(D, 19, 4, None), (D, 19, 4, None)], [(D("3.3333"), D("0.6667"))])),
    ("numeric division keeps its fraction", [],
     "select convert(numeric(10,2), 15) / convert(numeric(10,2), 10)", (), Cols([(D, 23, 13, None)],
                                                                               [(D("1.5000000000000"),)])),
    ("numeric arithmetic exact to 38 digits", [], "select n + 1, n * 2, p / q, (p + 1) * q from exn", (),
     Cols([(D, 31, 10, None), (D, 32, 10, None), (D, 19, 13, None), (D, 20, 2, None)],
          [(D("12345678901234567891.0123456789"), D("24691357802469135780.0246913578"), D("0.6250000000000"),
            D("14.00"))])),
    ("update with exact arithmetic", ["create table exu (n numeric(30,10) not null)",
                                      "insert exu values (12345678901234567890.0123456789)",
                                      "update exu set n = n + 1"],
     "select n from exu", (), Rows([(D("12345678901234567891.0123456789"),)])),
    ("numeric product of 38 digits", [],
     "select convert(numeric(20,0), 12345678901234567890) * convert(numeric(18,0), 123456789012345678)", (),
     Rows([(D("1524157875323883663907940987639079420"),)])),
    ("numeric beyond 38 digits overflows", [],
     "select convert(numeric(38,0), 99999999999999999999999999999999999999) + 1", (), Fails("22003", 3606)),
    ("bigint overflow", [], "select b + 1 from big", (), Fails("22003", 3606)),
    ("bigint overflow in an update", ["create table bu (b bigint not null)", "insert bu values (9223372036854775807)"],
     "update bu set b = b + 1", (), Fails("22003", 3606)),
    ("int overflow in an update", ["create table iu (i int not null)", "insert iu values (2147483647)"],
     "update iu set i = i + 1", (), Fails("22003", 3606)),
    ("bigint converted overflow", [], "select convert(bigint, 9223372036854775807) + 1", (), Fails("22003", 3606)),
    ("unsigned int holds its maximum", [], "select convert(varchar, u + 0), convert(varchar, us + 0) from big", (),
     Rows([("4294967295", "65535")])),
    ("unsigned int above its maximum", [], "select u + 1 from big", (), Fails("22003", 3606)),
    ("group by keeps a column outside the groups", [], "select a, b, sum(b) from grp group by a order by b", (),
     Rows([(1, 10, 30), (1, 20, 30), (2, 30, 30)])),
    ("group by outside column with a where", [],
     "select a, b, count(*) n from grp where b > 10 group by a order by b", (), Rows([(1, 20, 1), (2, 30, 1)])),
    ("group by outside column with a having", [],
     "select a, b, sum(b) from grp group by a having count(*) > 1 order by b", (), Rows([(1, 10, 30), (1, 20, 30)])),
    ("group by of its own columns collapses", [], "select a, sum(b) from grp group by a order by a", (),
     Rows([(1, 30), (2, 30)])),
    ("datetime before 1753 refused by convert", [], "select convert(datetime, '1700-01-01')", (),
     Fails("22003", 247, "DATETIME")),
    ("datetime before 1753 refused by a variable", [],
     "declare @d datetime select @d = '1752-12-31' select @d", (), Fails("22003", 247)),
    ("datetime before 1753 refused in a column", [], "insert dtl values (9, '1752-12-31 23:59', null)", (),
     Fails("22003", 247)),
    ("smalldatetime below 1900 refused by convert", [], "select convert(smalldatetime, '1800-01-01')", (),
     Fails("22003", 247)),
    ("text that is no date refused by convert", [], "select convert(datetime, 'no date')", (), Fails(None, 249)),
    ("bigdatetime and bigtime keep microseconds", [],
     "select k, convert(varchar(30), a), convert(varchar(20), b) from bdt"
     " where a > '0500-06-07 01:02:03.123455' and a < '0500-06-07 01:02:03.123457' and b > '13:14:15.654320'", (),
     Rows([(1, "Jun  7 0500  1:02AM", " 1:14PM")])),
    ("bigdatetime refuses what is no date", [], "insert bdt values (2, 'garbage', null)", (), Fails(None, 249)),
    ("like escape", [], "select count(*) from cst where 'a%b' like 'a!%b' escape '!' and 'axb' not like 'a!%b' escape '!'",
     (), Rows([(3,)])),
]


# unichar and univarchar count UTF-16 code units: a character outside the
# Basic Multilingual Plane takes two, datalength two bytes a unit.
SETUP += [
    "create table uni (k int not null, c unichar(5) not null, cn unichar(5) null, v univarchar(5) not null)",
    "insert uni values (1, 'ab', 'ab', 'ab  ')",
    "insert uni values (2, 'a\U0001F600b', 'a\U0001F600b', 'a\U0001F600b ')",
    "insert uni values (3, 'abcdefgh', 'abcd\U0001F600', 'abcd\U0001F600')",
    "insert uni values (4, '', '', '')",
]
CASES += [
    ("unichar is stored padded, univarchar without trailing blanks", [],
     "select c, datalength(c), datalength(cn), v, datalength(v) from uni where k = 1", (),
     Rows([("ab   ", 10, 4, "ab", 4)])),
    ("unicode lengths count a surrogate pair as two units", [],
     "select c, datalength(c), datalength(cn), v, datalength(v) from uni where k = 2", (),
     Rows([("a\U0001F600b ", 10, 8, "a\U0001F600b", 8)])),
    ("unicode values cut to their column on a whole character", [],
     "select c, datalength(c), datalength(cn), v, datalength(v) from uni where k = 3", (),
     Rows([("abcde", 10, 8, "abcd", 8)])),
    ("empty unicode values", [],
     "select datalength(c), datalength(cn), datalength(v), datalength(convert(univarchar(4), 'x\U0001F600'))"
     " from uni where k = 4", (),
     Rows([(10, 2, 2, 6)])),
]

# Character data compared with, or copied into, numbers is refused (257);
# compared with dates it is converted.
SETUP += [
    "create table icv (k int not null, i int null, n numeric(8,2) null, c varchar(5) null, d datetime null)",
    "insert icv values (1, 5, 5.00, '5', '20200101')",
]
CASES += [
    ("int column equals a character literal", [], "select k from icv where i = '5'", (),
     Fails(None, 257, "'VARCHAR' to 'INT'")),
    ("character literal on the left of a number column", [], "select k from icv where '5' < n", (),
     Fails(None, 257, "'VARCHAR' to 'NUMERIC'")),
    ("character column compared with a number", [], "select k from icv x where x.c = 5", (),
     Fails(None, 257, "'VARCHAR' to 'INT'")),
    ("character column compared with a number column", [], "select k from icv where c >= i", (), Fails(None, 257)),
    ("number column in a list of characters", [], "select k from icv where i in (1, '5')", (), Fails(None, 257)),
    ("number column between characters", [], "select k from icv where n between '1' and '9'", (), Fails(None, 257)),
    ("comparison refused in an update and a delete", [], "delete icv where k = 1 and c = 5", (), Fails(None, 257)),
    ("character column copied into an int column", ["create table icw (i int null)"],
     "insert icw select c from icv", (), Fails(None, 257, "'VARCHAR' to 'INT'")),
    ("character literal copied into a number column", ["create table icx (k int not null, n numeric(5,1) null)"],
     "insert icx (k, n) select k, '1.5' from icv", (), Fails(None, 257)),
    ("numbers and dates still compare", [],
     "select k from icv where i = 5 and n = 5 and n > 4.5 and d = '2020-01-01' and c = '5 ' and k in (1, 2)", (),
     Rows([(1,)])),
    ("numbers copied into number columns", ["create table icy (n numeric(8,2) null, f float null)"],
     "insert icy select i, n from icv", (), Count(1)),
]


# Exact numerics stay exact to 38 digits wherever they are computed,
# compared, sorted or summed (a float keeps about 15 digits, and the
# storage engine orders a number held as text after every other number).
SETUP += [
    "create table exw (k int not null, n numeric(30,10) not null)",
    "insert exw values (1, 12345678901234567890.0123456789)",
    "insert exw values (2, -12345678901234567890.0123456789)",
    "insert exw values (3, 1.5)",
    "insert exw values (4, 99999999999999999999.9999999999)",
]
CASES += [
    ("exact comparisons in where", [],
     "select k from exw where n + 1 > 12345678901234567891.0123456788 or (n > 0 and n < 2) order by k", (),
     Rows([(1,), (3,), (4,)])),
    ("exact values between bounds", [],
     "select k from exw where n between 12345678901234567890.0123456789 and 99999999999999999999.9999999998"
     " or n not between -12345678901234567890.0123456788 and 99999999999999999999.9999999999 order by k", (),
     Rows([(1,), (2,)])),
    ("exact equality and a negative value", [],
     "select k from exw where n = -12345678901234567890.0123456789 or 12345678901234567890.0123456789 = n order by k",
     (), Rows([(1,), (2,)])),
    ("exact comparison in an update",
     ["create table exz (n numeric(30,10) not null)", "insert exz values (12345678901234567890.0123456789)",
      "insert exz values (-5)"],
     "update exz set n = n + 1 where n > 12345678901234567890.0123456788", (), Count(1)),
    ("order by exact values", [], "select k from exw order by n", (), Rows([(2,), (3,), (1,), (4,)])),
    ("order by an exact expression descending", [], "select k from exw order by n * 2 desc, k", (),
     Rows([(4,), (1,), (3,), (2,)])),
    ("exact arithmetic in case", [],
     "select case when n > 12345678901234567890.0123456788 then n + 1 else n - 1 end from exw where k = 1", (),
     Cols([(D, 31, 10, None)], [(D("12345678901234567891.0123456789"),)])),
    ("exact arithmetic stored by insert values and insert select",
     ["create table exv (k int not null, n numeric(38,10) not null)",
      "insert exv values (1, 12345678901234567890.0123456789 + 1)",
      "insert exv select k + 1, n + 1 from exw where k = 1"],
     "select n from exv order by k", (),
     Rows([(D("12345678901234567891.0123456789"),), (D("12345678901234567891.0123456789"),)])),
    ("sum and avg of exact numerics", [], "select sum(n), avg(n) from exw where k in (1, 4)", (),
     Cols([(D, 38, 10, None), (D, 38, 10, None)],
          [(D("112345678901234567890.0123456788"), D("56172839450617283945.0061728394"))])),
    ("having compares an exact sum", [],
     "select k from exw group by k having sum(n) > 12345678901234567890.0123456788 order by k", (),
     Rows([(1,), (4,)])),
]


# unsigned bigint holds 0 to 2^64 - 1 whole (above 2^63 - 1 the storage
# engine's integers end).
SETUP += [
    "create table ubg (k int not null, u unsigned bigint not null, un unsigned bigint null)",
    "insert ubg values (1, 18446744073709551615, null)",
    "insert ubg values (2, 9223372036854775808, 9223372036854775808)",
    "insert ubg values (3, 5, 5)",
    "insert ubg values (4, 9223372036854775807, null)",
]
CASES += [
    ("unsigned bigint above 2^63 - 1 read back and sorted", [], "select k, u, un from ubg order by u", (),
     Rows([(3, 5, 5), (4, 9223372036854775807, None), (2, 9223372036854775808, 9223372036854775808),
           (1, 18446744073709551615, None)])),
    ("unsigned bigint converted to text", [],
     "select convert(varchar(20), u), cast(un as varchar(20)) from ubg where k = 2", (),
     Rows([("9223372036854775808", "9223372036854775808")])),
    ("unsigned bigint compared", [],
     "select k from ubg where u > 9223372036854775807 and (u = 18446744073709551615"
     " or u between 9223372036854775808 and 9223372036854775809) order by k", (), Rows([(1,), (2,)])),
    ("unsigned bigint arithmetic", [], "select u - 1, u * 1 from ubg where k = 1", (),
     Rows([(18446744073709551614, 18446744073709551615)])),
    ("unsigned bigint sum", [], "select sum(u) from ubg where k in (2, 3)", (), Rows([(9223372036854775813,)])),
    ("unsigned bigint beyond its maximum", [], "select u + 1 from ubg where k = 1", (), Fails("22003", 3606)),
    ("unsigned bigint stored past 2^63 - 1 by an update",
     ["create table ubu (u unsigned bigint not null)", "insert ubu values (9223372036854775807)",
      "update ubu set u = u + 1"], "select u from ubu", (), Rows([(9223372036854775808,)])),
    ("unsigned bigint column refuses what is beyond it", [],
     "insert ubg values (5, 18446744073709551616, null)", (), Fails("22003", 247, "UNSIGNED BIGINT")),
    ("unsigned bigint column refuses a negative value", [], "insert ubg values (5, -1, null)", (),
     Fails("22003", 247)),
]

# Objects belong to the login that made them: its uid in sysobjects, found
# by "owner.name" and, unqualified, by their owner; "dbo.name" names only
# the database owner's objects. The catalog procedures report the owner.
CASES += [
    ("a table belongs to the login that made it", ["create table own_t1 (k int not null)"],
     "select user_name(uid) from sysobjects where name = 'own_t1' and uid = user_id() and uid > 2", (),
     Rows([("own_a",)]), "login:own_a"),
    ("dbo.name does not name another user's table", ["create table own_t2 (k int null)"],
     "select * from dbo.own_t2", (), Fails("42S02", 208, "dbo.own_t2"), "login:own_b"),
    ("owner.name names the owner's table", ["create table own_t3 (k int not null)", "insert own_t3 values (1)"],
     "select own_c.own_t3.k, t.k from own_c.own_t3, master.own_c.own_t3 t", (), Rows([(1, 1)]), "login:own_c"),
    ("another owner's name does not name the table", ["create table own_t9 (k int not null)"],
     "select * from own_a.own_t9", (), Fails("42S02", 208), "login:own_c"),
    ("object_id by owner", ["create table own_t4 (k int not null)"],
     "select object_id('own_t4') is not null, object_id('dbo.own_t4'), object_id('own_d.own_t4') = object_id('own_t4'),"
     " object_id('master.own_d.own_t4') = object_id('own_t4')", (),
     Rows([(1, None, 1, 1)]), "login:own_d"),
    ("sp_tables reports and filters the owner", ["create table own_t5 (k int not null)"],
     "exec sp_tables 'own_t5', 'own_e'", (), Rows([("master", "own_e", "own_t5", "TABLE", None)]), "login:own_e"),
    ("sp_tables of another owner", [], "exec sp_tables 'own_t5', 'dbo'", (), Rows([]), "login:own_e"),
    ("sp_columns reports the owner", [], "exec sp_columns own_t5", (),
     Rows([("master", "own_e", "own_t5", "k", 4, "int", 10, 4, 0, 10, 0, None, None, 4, None, None, 1, "NO")]),
     "login:own_e"),
    ("sp_columns finds no other user's table", [], "exec sp_columns own_t5", (), Rows([]), "login:own_f"),
    ("drop of dbo.name leaves another user's table", ["create table own_t6 (k int not null)"],
     "drop table dbo.own_t6", (), Fails(None, 3701, "dbo.own_t6"), "login:own_f"),
    ("drop by owner.name", ["create table own_t7 (k int not null)", "drop table own_f.own_t7"],
     "select object_id('own_t7'), (select count(*) from sysobjects where name = 'own_t7')", (), Rows([(None, 0)]),
     "login:own_f"),
    ("sp_help reports the owner", ["create table own_t8 (k int not null)"], "exec sp_help own_t8", (),
     Rows([("own_t8", "own_f", "user table", "-- none --", "Jan  3 2026 12:00AM")]), "login:own_f"),
    ("a view belongs to the login that made it", ["create view own_v1 as select 1 as one"],
     "select user_name(uid) from sysobjects where name = 'own_v1'", (), Rows([("own_f",)]), "login:own_f"),
    ("select into makes a table of the login", [Other("grant select on rc to own_f"), "select k into own_t10 from rc"],
     "select user_name(uid) from sysobjects where name = 'own_t10'", (), Rows([("own_f",)]), "login:own_f"),
    ("an unqualified name does not name another user's table", [], "select * from own_t1", (),
     Fails("42S02", 208, "own_t1"), "login:own_b"),
    ("an unqualified insert into another user's table", [], "insert own_t1 values (1)", (),
     Fails("42S02", 208, "own_t1"), "login:own_b"),
    ("the database owner names another user's table with its owner",
     ["insert own_a.own_t1 values (5)"], "select k from own_a.own_t1", (), Rows([(5,)])),
    ("the database owner's unqualified name is its own", [], "select k from own_t1", (), Fails("42S02", 208)),
    ("a procedure belongs to the login that made it", ["create procedure own_p1 as select 1"],
     "select user_name(uid) from sysobjects where name = 'own_p1'", (), Rows([("own_h",)]), "login:own_h"),
    ("owner.procedure calls the owner's procedure", [], "exec own_h.own_p1", (), Rows([(1,)]), "login:own_h"),
    ("dbo.procedure does not name another user's procedure", [], "exec dbo.own_p1", (), Fails(None, 2812),
     "login:own_h"),
    ("another user calls a procedure by its owner's name", [], "exec own_h.own_p1", (), Rows([(1,)])),
    ("another user's procedure is not found unqualified", [], "exec own_p1", (), Fails(None, 2812)),
    ("sp_stored_procedures reports the owner", [], "exec sp_stored_procedures 'own_p1'", (),
     Rows([("master", "own_h", "own_p1;1", -1, -1, -1, None, 2)]), "login:own_h"),
    ("drop procedure by owner", ["create procedure own_p2 as select 2", "drop procedure own_h.own_p2"],
     "select count(*) from sysobjects where name = 'own_p2'", (), Rows([(0,)]), "login:own_h"),
    ("drop procedure of dbo.name leaves another user's procedure", ["create procedure own_p3 as select 3"],
     "drop procedure dbo.own_p3", (), Fails(None, 3701), "login:own_h"),
    # How an application's dialect finds a table and its columns: by owner
    # = user_name(), columns joined to systypes by usertype.
    ("a table found by owner = user_name()", ["create table own_t12 (k int null, n numeric(5,2) not null)"],
     "select o.name, u.name from sysobjects o join sysusers u on o.uid = u.uid where u.name = user_name()"
     " and o.name = 'own_t12' and o.type in ('U', 'V')", (), Rows([("own_t12", "own_i")]), "login:own_i"),
    ("a table's columns joined to systypes by usertype", [],
     "select c.name, t.name, c.status & 8 from syscolumns c, systypes t where c.usertype = t.usertype"
     " and c.id = object_id('own_t12') order by c.colid", (), Rows([("k", "int", 8), ("n", "numeric", 0)]),
     "login:own_i"),
    ("sa's tables stay the database owner's", ["create table own_t11 (k int not null)"],
     "select uid, user_name(uid), object_id('dbo.own_t11') = object_id('own_t11') from sysobjects"
     " where name = 'own_t11'", (), Rows([(1, "dbo", 1)])),
]

# sysreferences: one row per foreign key, its tables by id and its key
# columns by colid; sp_fkeys answers from it.
CASES += [
    ("sysreferences fills from references", [],
     "select keycnt, fokey1, refkey1, fokey2, refkey2, object_name(tableid), object_name(reftabid), constrid > tableid"
     " from sysreferences where tableid = object_id('fkc')", (), Rows([(1, 2, 1, 0, 0, "fkc", "fkp", 1)])),
    ("sysreferences fills from a foreign key constraint",
     ["create table fk2p (a int not null, b int not null, primary key (a, b))",
      "create table fk2c (x int not null, b int null, a int null,"
      " constraint fk2c_ref foreign key (a, b) references fk2p (a, b))"],
     "select keycnt, fokey1, fokey2, refkey1, refkey2, fokey3 from sysreferences where tableid = object_id('fk2c')",
     (), Rows([(2, 3, 2, 1, 2, 0)])),
    ("sysreferences of a reference to the primary key", ["create table fk3c (p int null references fkp)"],
     "select keycnt, fokey1, refkey1 from sysreferences"
     " where tableid = object_id('fk3c') and reftabid = object_id('fkp')", (), Rows([(1, 1, 1)])),
    ("sysreferences is a system table", [], "select type from sysobjects where name = 'sysreferences'", (),
     Rows([("S ",)])),
    ("sp_fkeys answers from sysreferences", [], "exec sp_fkeys @pktable_name = 'fk2p'", (),
     Rows([("master", "dbo", "fk2p", "a", "master", "dbo", "fk2c", "a", 1, 1, 1),
           ("master", "dbo", "fk2p", "b", "master", "dbo", "fk2c", "b", 2, 1, 1)])),
    ("sp_fkeys of a foreign key table", [], "exec sp_fkeys @fktable_name = 'fk3c'", (),
     Rows([("master", "dbo", "fkp", "id", "master", "dbo", "fk3c", "p", 1, 1, 1)])),
    ("sp_fkeys reports the owners",
     ["create table own_fp (id int not null primary key)",
      "create table own_fc (k int not null, pid int null references own_fp (id))"],
     "exec sp_fkeys @pktable_name = 'own_fp', @pktable_owner = 'own_g'", (),
     Rows([("master", "own_g", "own_fp", "id", "master", "own_g", "own_fc", "pid", 1, 1, 1)]), "login:own_g"),
    ("sp_fkeys of another owner", [], "exec sp_fkeys @pktable_name = 'own_fp', @pktable_owner = 'dbo'", (),
     Rows([]), "login:own_g"),
]

# Messages in the server's wording, with the names as the user wrote them.
CASES += [
    ("an object that exists", ["create table msg_t (k int not null)"], "create table msg_t (k int not null)", (),
     Fails("42S01", 2714, "There is already an object named 'msg_t' in the database.")),
    ("a quoted name that exists, quotes inside", ["set quoted_identifier on", 'create table "msg ""q""; t" (k int null)'],
     'create table "msg ""q""; t" (k int null)', (),
     Fails("42S01", 2714, "There is already an object named 'msg \"q\"; t' in the database.")),
    ("a temporary table that exists", ["create table #msg_t (k int not null)"], "create table #msg_t (k int null)",
     (), Fails("42S01", 2714, "There is already an object named '#msg_t' in the database.")),
    ("a view named as a table", ["create table msg_vt (k int null)"], "create view msg_vt as select 1 as one", (),
     Fails("42S01", 2714, "There is already an object named 'msg_vt' in the database.")),
    ("select into a table that exists", ["create table msg_st (k int null)"], "select k into msg_st from rc", (),
     Fails("42S01", 2714, "There is already an object named 'msg_st' in the database.")),
    ("a duplicate key row",
     ["create table msg_u (k int not null, v int not null)", "create unique index msg_u_v on msg_u (v)",
      "insert msg_u values (1, 1)"], "insert msg_u values (2, 1)", (),
     Fails("23000", 2601, "Attempt to insert duplicate key row in object 'msg_u' with unique index 'msg_u_v'")),
    ("a duplicate key row of a temporary table",
     ["create table #msg_u (k int not null primary key)", "insert #msg_u values (1)"], "insert #msg_u values (1)",
     (), Fails("23000", 2601, "duplicate key row in object '#msg_u' with unique index '#msg_u_")),
]

# Procedures: a temporary table made in one is dropped when it exits; a
# transaction count at its exit other than at its start is reported (266).
CASES += [
    ("a temporary table made in a procedure is dropped at its exit",
     ["create procedure prt_make as create table #prt (k int not null) insert #prt values (1) select count(*) from #prt",
      "exec prt_make"], "select count(*) from sysobjects where name like '#prt%'", (), Rows([(0,)])),
    ("a procedure's temporary table is gone for its caller", ["exec prt_make"], "select * from #prt", (),
     Fails("42S02", 208)),
    ("a procedure reads its temporary table until it exits",
     ["create procedure prt_read as create table #prr (k int not null) insert #prr values (7) select k from #prr"],
     "exec prt_read", (), Rows([(7,)])),
    ("a temporary table made before the call stays",
     ["create table #prt_keep (k int not null)", "create procedure prt_use as insert #prt_keep values (1)",
      "exec prt_use"], "select count(*) from #prt_keep", (), Rows([(1,)])),
    ("a rollback inside a procedure reports 266",
     ["create table prt_t (k int not null)", "create procedure prt_rb as rollback tran", "begin tran",
      "insert prt_t values (1)"], "exec prt_rb", (), Fails(None, 266, "Previous count = 1, Current count = 0")),
    ("the rollback inside the procedure took the caller's work back", [], "select count(*) from prt_t", (),
     Rows([(0,)])),
    ("a procedure that leaves a transaction open reports 266",
     ["create procedure prt_open as begin tran"], "exec prt_open", (),
     Fails(None, 266, "Previous count = 0, Current count = 1")),
    ("a balanced transaction in a procedure reports nothing",
     ["create procedure prt_bal as begin tran commit tran select 1"], "exec prt_bal", (), Rows([(1,)])),
]

# A set option a procedure changes holds inside it and is the caller's again
# when it exits.
CASES += [
    ("nocount set in a procedure ends with it",
     ["create table prs_t (k int not null)", "create procedure prs_nc as set nocount on select 1", "exec prs_nc"],
     "insert prs_t values (1)", (), Count(1)),
    ("rowcount set in a procedure holds inside it",
     ["insert prs_t values (2)", "create procedure prs_rc as set rowcount 1 select k from prs_t order by k"],
     "exec prs_rc", (), Rows([(1,)])),
    ("rowcount set in a procedure ends with it", ["exec prs_rc"], "select k from prs_t order by k", (),
     Rows([(1,), (2,)])),
]


def prepared_temporary_tables(cur, connect):
    """A text prepared on the server runs as a procedure of its own: a
    temporary table its execution makes is read inside it and dropped when
    it ends; one made before it stays."""
    def gone(table):
        try:
            cur.execute("select count(*) from " + table)
        except pyodbc.Error as e:
            if server_number(e) != 208:
                raise AssertionError("%s: %s" % (table, e))
            return
        raise AssertionError("%s outlived the prepared text: %r" % (table, cur.fetchall()))

    cur.execute("select ? as k into #dyn_into", 1)
    gone("#dyn_into")
    cur.execute("create table #dyn_made (k int not null) insert #dyn_made values (?) select k from #dyn_made", 5)
    while cur.description is None and cur.nextset():
        pass
    rows = [tuple(r) for r in cur.fetchall()]
    while cur.nextset():
        pass
    if rows != [(5,)]:
        raise AssertionError("rows inside the execution %r" % rows)
    gone("#dyn_made")
    cur.execute("create table #dyn_kept (k int not null)")
    cur.execute("insert #dyn_kept values (?)", 3)
    rows = [tuple(r) for r in cur.execute("select k from #dyn_kept").fetchall()]
    if rows != [(3,)]:
        raise AssertionError("#dyn_kept %r" % rows)


CASES += [("a prepared text's temporary tables go when its execution ends", [], "", (),
           Custom(prepared_temporary_tables), "defaults")]

# Identity values: a value once given is not given again (a rollback or a
# delete leaves a gap); @@identity is the last value an insert gave, kept
# across a rollback, 0 after an insert into a table without identity.
CASES += [
    ("identity values are not given again after a rollback",
     ["create table idr (id numeric(10,0) identity, v int not null)", "insert idr (v) values (1)", "begin tran",
      "insert idr (v) values (2)", "rollback tran", "insert idr (v) values (3)"],
     "select id, v from idr order by id", (), Rows([(D(1), 1), (D(3), 3)])),
    ("@@identity keeps its value after a rollback",
     ["create table idr2 (id numeric(10,0) identity, v int not null)", "insert idr2 (v) values (1)", "begin tran",
      "insert idr2 (v) values (2)", "rollback tran"], "select @@identity", (), Rows([(2,)])),
    ("@@identity after a delete of the last row",
     ["create table idr3 (id int identity, v int not null)", "insert idr3 (v) values (1)",
      "insert idr3 (v) values (2)", "delete idr3 where id = 2", "insert idr3 (v) values (3)"],
     "select @@identity, max(id) from idr3", (), Rows([(3, 3)])),
    ("@@identity is 0 after an insert into a table without identity",
     ["create table idr4 (id int identity, v int not null)", "create table idr5 (v int not null)",
      "insert idr4 (v) values (1)", "insert idr5 values (1)"], "select @@identity", (), Rows([(0,)])),
    ("@@identity is the identity value, not the row's number",
     ["create table idr6 (id numeric(10,0) identity, v int not null)", "set identity_insert idr6 on",
      "insert idr6 (id, v) values (40, 1)", "set identity_insert idr6 off"], "select @@identity", (), Rows([(40,)])),
    ("identity values go on above an explicit one",
     ["insert idr6 (v) values (2)"], "select @@identity, max(id) from idr6", (), Rows([(41, D(41))])),
    ("@@identity of a procedure's insert",
     ["create table idr7 (id int identity, v int not null)", "insert idr7 (v) values (1)",
      "create procedure idr7_add as insert idr7 (v) values (2)", "exec idr7_add"], "select @@identity", (),
     Rows([(2,)])),
]

# What the server refuses of text and image columns: sorting, grouping,
# DISTINCT, comparisons other than LIKE and IS NULL, index keys.
SETUP += [
    "create table txr (k int not null, t text null, im image null, v varchar(10) null)",
    "insert txr values (1, 'one', 0x01, 'a')",
    "insert txr values (2, 'two', null, 'b')",
]
CASES += [
    ("text in order by", [], "select k from txr order by t", (), Fails(None, 420, "ORDER BY")),
    ("text in order by with a direction", [], "select k from txr x order by k, x.t desc", (), Fails(None, 420)),
    ("image in order by", [], "select k from txr order by im", (), Fails(None, 420)),
    ("text in group by", [], "select count(*) from txr group by t", (), Fails(None, 420, "GROUP BY")),
    ("text selected as distinct", [], "select distinct t from txr", (), Fails(None, 421)),
    ("text compared with =", [], "select k from txr where t = 'one'", (), Fails(None, 306)),
    ("text compared on the right", [], "select k from txr where 'one' <> t", (), Fails(None, 306)),
    ("text in an in list", [], "select k from txr where t in ('one')", (), Fails(None, 306)),
    ("text compared with like", [], "select k from txr where t like 'o%' order by k", (), Rows([(1,)])),
    ("text compared with is null", [], "select k from txr where t is not null and im is null", (), Rows([(2,)])),
    ("a function of text may be sorted and compared", [],
     "select k from txr where substring(t, 1, 3) = 'two' order by substring(t, 1, 2), datalength(t)", (),
     Rows([(2,)])),
    ("text set by an update", ["create table txu (k int not null, t text null)", "insert txu values (1, 'a')",
                               "update txu set t = 'b' where k = 1"], "select k from txu where t like 'b'", (),
     Rows([(1,)])),
    ("a column of another type by the same name", ["create table txo (t int not null)", "insert txo values (3)"],
     "select t from txo where t = 3 order by t", (), Rows([(3,)])),
    ("an index on text", [], "create index txr_t on txr (t)", (), Fails(None, 1919, "'t'")),
    ("a key of text", [], "create table txk (t text not null primary key)", (), Fails(None, 1919)),
]


# Expressions as the server computes them: an empty character literal is
# one blank, round keeps an exact number exact, a conversion to char(n)
# holds n characters, a subquery used as a value gives one row.
STYLED = "convert(datetime, '2020-01-02 15:04:05.123')"
SETUP += ["create table sqv (k int not null)", "insert sqv values (1)", "insert sqv values (2)",
          "insert sqv values (3)"]
CASES += [
    ("an empty literal is one blank", ["set nocount on"],
     "declare @v varchar(10) select @v = ''"
     " select datalength(''), char_length(''), '[' + '' + ']', datalength(@v), '[' + @v + ']'", (),
     Rows([(1, 1, "[ ]", 1, "[ ]")])),
    ("blanks converted to a date are the first moment of 1900",
     ["create table ebd (d datetime null, dt date null)", "insert ebd values ('', '  ')"],
     "select d, dt, convert(datetime, ''), (select count(*) from ebd where d = '') from ebd", (),
     Rows([(datetime.datetime(1900, 1, 1), datetime.date(1900, 1, 1), datetime.datetime(1900, 1, 1), 1)])),
    ("round of an exact number stays exact, to negative places", [],
     "select round(55.55, -2), round(55.55, -3), round(55.55, -1), round(55.55, 1), round(-2.5, 0)", (),
     Cols([(D, 5, 2, None)] * 4 + [(D, 3, 1, None)],
          [(D("100.00"), D("0.00"), D("60.00"), D("55.60"), D("-3.0"))])),
    ("round of an integer and of a float", [], "select round(1250, -2), round(-1249, -2), round(123.45e0, -1)",
     (), Cols([(int, None, None, None), (int, None, None, None), (float, None, None, None)], [(1300, -1200, 120.0)])),
    ("convert to char pads to its length", [],
     "select convert(char(5), 'a') + ']', cast('ab' as char(4)), datalength(convert(char(10), 12)),"
     " convert(varchar(5), 'a') + ']'", (), Rows([("a    ]", "ab  ", 10, "a]")])),
    ("a subquery used as a value that gives two rows", [], "select (select k from sqv where k < 3)", (),
     Fails(None, 512)),
    ("a subquery compared that gives two rows", [], "select count(*) from sqv where k = (select k from sqv where k > 1)",
     (), Fails(None, 512)),
    ("a subquery assigned that gives two rows", [], "declare @k int select @k = (select k from sqv) select @k", (),
     Fails(None, 512)),
    ("subqueries of one row or of none are values", [],
     "select (select k from sqv where k = 2), (select max(k) from sqv), (select k from sqv where k = 9),"
     " (select count(*) from sqv r where r.k <= o.k) from sqv o where o.k = (select min(k) + 1 from sqv)"
     " and exists (select k from sqv) and o.k in (select k from sqv)", (), Rows([(2, 3, None, 2)])),
    ("coalesce of NULL constants alone", [], "select coalesce(null, null)", (), Fails(None, 11409)),
    ("a case of NULL results alone", [], "select case when 1 = 1 then null else null end", (), Fails(None, 11409)),
    ("a case with a NULL result beside others", [],
     "select case when 1 = 1 then null else 2 end, case when 1 = 2 then 'a' end", (), Rows([(None, None)])),
    ("coalesce of character data and a number", [], "select coalesce('a', 1)", (), Fails(None, 257)),
    ("coalesce of a character column and a number", [], "select coalesce(name, 2) from oj_a", (), Fails(None, 257)),
    ("coalesce of one type", [], "select coalesce(null, 'a'), coalesce(null, 2, 3)", (), Rows([("a", 2)])),
    ("string functions give NULL where nothing is left", [],
     "select rtrim('   '), ltrim('  '), substring('abc', 4, 1), right('abc', 0), left('abc', 0),"
     " str_replace('aaa', 'a', null), stuff('abc', 1, 3, null), rtrim(' x '), substring('abc', 0, 2),"
     " substring('h\u00e9llo', 2, 2)", (), Rows([(None,) * 7 + (" x", "a", "\u00e9l")])),
    # Built-ins the manuals list.
    ("stuff", [],
     "select stuff('abcdef', 2, 3, null), stuff('abc', 2, 3, 'xyz'), stuff('abcdef', 2, 3, 'Z'),"
     " stuff('abc', 5, 1, 'x'), stuff('abc', -1, 1, 'x'), stuff('h\u00e9llo', 2, 1, 'e')", (),
     Rows([("aef", "axyz", "aZef", None, None, "hello")])),
    ("patindex", [],
     "select patindex('%cd%', 'abcdef'), patindex('ab%', 'abc'), patindex('%xx%', 'abc'), patindex('%[0-9]%', 'ab7'),"
     " patindex('%c', 'abc'), patindex('%l%', 'h\u00e9llo'), patindex('%l%', 'h\u00e9llo' using bytes),"
     " patindex('%a%', null)", (), Rows([(3, 1, 0, 3, 3, 3, 4, None)])),
    ("the microsecond date part", [],
     "select datepart(us, convert(bigdatetime, '2020-01-02 15:04:05.123456')), datepart(microsecond, " + STYLED + "),"
     " datediff(us, convert(bigdatetime, '2020-01-02 15:04:05.000001'), convert(bigdatetime, '2020-01-02 15:04:06'))",
     (), Rows([(123456, 123000, 999999)])),
    ("the ISO calendar date parts", [],
     "select datepart(cwk, '2021-01-03'), datepart(cyr, '2021-01-03'), datepart(cdw, '2021-01-03'),"
     " datepart(calweekofyear, '2020-12-31')", (), Rows([(53, 2020, 7, 53)])),
    ("upper and lower of letters beyond ASCII", [],
     "select upper('h\u00e9llo \u00ff \u0101 \u03b1\u03b2\u03c2 \u0436\u0451'),"
     " lower('\u00c0\u00c9 \u0178 \u0141 \u03a3\u0386 \u0416\u0401'), upper('stra\u00dfe')", (),
     Rows([("H\u00c9LLO \u0178 \u0100 \u0391\u0392\u03a3 \u0416\u0401",
            "\u00e0\u00e9 \u00ff \u0142 \u03c3\u03ac \u0436\u0451", "STRA\u00dfE")])),
    ("date, string and character built-ins the manuals list", [],
     "select day('2020-01-02'), month('2020-01-02'), year('2020-01-02'), reverse('abc\u00e9'), to_unichar(233),"
     " uscalar('\u00e9'), case when current_date() is not null and current_time() is not null"
     " and current_bigdatetime() is not null and current_bigtime() is not null and getutcdate() is not null then 1 end",
     (), Rows([(2, 1, 2020, "\u00e9cba", "\u00e9", 233, 1)])),
    ("money literals", [], "select $1234.5678, -$5, $2 + $1.25", (),
     Cols([(D, 19, 4, None)] * 3, [(D("1234.5678"), D("-5"), D("3.25"))])),
    # convert's date styles, each as the manuals' table writes it.
    ("convert date styles 0 to 12 and 100 to 112", [],
     "select " + ", ".join("convert(varchar(30), %s, %d)" % (STYLED, n) for n in (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                     11, 12, 100, 101, 106, 109, 112)),
     (), Rows([("Jan  2 2020  3:04PM", "01/02/20", "20.01.02", "02/01/20", "02.01.20", "02-01-20", "02 Jan 20",
                "Jan 02, 20", "15:04:05", "Jan  2 2020  3:04:05:123PM", "01-02-20", "20/01/02", "200102",
                "Jan  2 2020  3:04PM", "01/02/2020", "02 Jan 2020", "Jan  2 2020  3:04:05:123PM", "20200102")])),
    ("convert date styles 13 to 23 and of microseconds", [],
     "select " + ", ".join("convert(varchar(30), %s, %d)" % (STYLED, n) for n in (13, 113, 14, 15, 16, 116, 17, 18,
                                                                                     19, 20, 21, 22, 23, 37, 40)) +
     ", convert(varchar(30), convert(bigdatetime, '2020-01-02 15:04:05.123456'), 140)"
     ", convert(varchar(30), convert(bigdatetime, '2020-01-02 15:04:05.123456'), 36)", (),
     Rows([("20/02/01", "2020/02/01", "01/20/02", "02/20/01", "Jan  2 2020 15:04:05", "Jan  2 2020 15:04:05",
            " 3:04PM", "15:04", " 3:04:05:123PM", "15:04:05:123", "20/01/02 15:04:05", "20/01/02  3:04 PM",
            "2020-01-02T15:04:05", "15:04:05.123000", "2020-01-02 15:04:05.123000", "2020-01-02 15:04:05.123456",
            " 3:04:05.123456PM")])),
]


# The session's options: each is built as the server has it.
DT = datetime.datetime
CASES += [
    ("set dateformat dmy reads the day first", ["set dateformat dmy"],
     "select convert(datetime, '01/02/2020'), datepart(mm, '03/04/2020'), convert(datetime, '2020-01-02')", (),
     Rows([(DT(2020, 2, 1), 4, DT(2020, 1, 2))])),
    ("set dateformat ydm and myd", ["set dateformat ydm"],
     "select convert(datetime, '20/02/01') set dateformat myd select convert(datetime, '01/2020/02')", (),
     Rows([(DT(2020, 1, 2),)])),
    ("set dateformat of another order", [], "set dateformat xyz", (), Fails("42000", 102)),
    ("set datefirst numbers the weekdays from that day", ["set datefirst 1"],
     "select datepart(dw, '2021-01-03'), datepart(dw, '2021-01-04'), datename(dw, '2021-01-04'), datepart(cdw, '2021-01-04')",
     (), Rows([(7, 1, "Monday", 1)])),
    ("set datefirst beyond a week", [], "set datefirst 8", (), Fails("42000", 102)),
    ("arithabort arith_overflow off: the batch goes on after 3607",
     ["create table ab1 (k int not null)", "set arithabort arith_overflow off"],
     "select 1 / 0 insert ab1 values (2)", (), Then(3607, "select k from ab1", [(2,)])),
    ("arithabort arith_overflow off keeps the transaction",
     ["create table ab2 (k int not null)", "set arithabort arith_overflow off", "begin tran", "insert ab2 values (1)"],
     "insert ab2 values (2147483647 + 1)", (), Then(247, "select @@trancount, count(*) from ab2", [(1, 1)])),
    ("arithabort on: 3607 ends the batch and rolls the transaction back",
     ["create table ab3 (k int not null)", "begin tran", "insert ab3 values (1)"],
     "select 1 / 0 insert ab3 values (2)", (), Then(3607, "select @@trancount, count(*) from ab3", [(0, 0)])),
    ("arithignore with arithabort off: a division by zero or an overflow is NULL",
     ["set arithabort arith_overflow off", "set arithignore arith_overflow on"], "select 1 / 0, 2147483647 + 1, 2", (),
     Rows([(None, None, 2)])),
    ("arithignore alone changes nothing", ["set arithignore on"], "select 1 / 0", (), Fails(None, 3607)),
    ("arithabort numeric_truncation off cuts the fraction",
     ["create table ant (k int not null, n numeric(5,2) null)", "set arithabort numeric_truncation off",
      "insert ant values (1, 1.239)", "insert ant select 2, -2.555", "update ant set n = 3.339 where k = 1",
      "declare @n numeric(5,2) select @n = 4.449 insert ant values (3, @n)"],
     "select n from ant order by k", (), Rows([(D("3.33"),), (D("-2.55"),), (D("4.44"),)])),
    ("a numeric variable takes no digits beyond its scale", [],
     "declare @n numeric(5,2) select @n = 1.239", (), Fails(None, 241)),
    ("string_rtruncation on refuses what does not fit",
     ["create table srt (c varchar(3) null, u univarchar(2) null)", "set string_rtruncation on"],
     "insert srt (c) values ('abcdef')", (), Fails(None, 9502)),
    ("string_rtruncation on: trailing blanks may be cut",
     ["create table srb (c varchar(3) null)", "set string_rtruncation on", "insert srb values ('abc   ')",
      "set string_rtruncation off", "insert srb values ('xyzw')"],
     "select c from srb order by c", (), Rows([("abc",), ("xyz",)])),
    ("rowcount limits a joined update and a delete with a second from",
     ["create table rcu (k int not null, c int null)", "insert rcu values (1, 0)", "insert rcu values (2, 0)",
      "insert rcu values (3, 0)", "insert rcu values (4, 0)", "set rowcount 2",
      "update rcu set c = 1 from rcu, sqv where rcu.k = sqv.k", "set rowcount 1",
      "delete rcu from rcu, sqv where rcu.k = sqv.k and rcu.c = 1", "set rowcount 0"],
     "select count(*), sum(c) from rcu", (), Rows([(3, 1)])),
    ("rowcount limits insert select, select into and an assignment",
     ["set nocount on", "create table rci (k int not null)", "set rowcount 2", "insert rci select k from sqv",
      "select k into #rcs from sqv", "set rowcount 0"],
     "declare @n int select @n = 1 set rowcount @n declare @v int select @v = k from sqv order by k set rowcount 0"
     " select (select count(*) from rci), (select count(*) from #rcs), @v", (), Rows([(2, 2, 1)])),
]

# Text pointers.
SETUP += [
    "create table rtx (k int not null, t text null, i image null)",
    "insert rtx values (1, 'hello w\u00f6rld', 0x0102030405)",
    "insert rtx values (2, null, null)",
]
CASES += [
    ("readtext reads a part of a text", ["set nocount on"],
     "declare @p varbinary(16) select @p = textptr(t) from rtx where k = 1 readtext rtx.t @p 6 5", (),
     Cols([(str, None, None, None)], [("w\u00f6rl",)])),
    ("readtext in characters", ["set nocount on"],
     "declare @p varbinary(16) select @p = textptr(x.t) from rtx x where k = 1 readtext rtx.t @p 7 3 using chars",
     (), Rows([("\u00f6rl",)])),
    ("readtext of an image", ["set nocount on"],
     "declare @p varbinary(16) select @p = textptr(i) from rtx where k = 1 readtext rtx.i @p 1 2", (),
     Rows([(b"\x02\x03",)])),
    ("readtext to the end", ["set nocount on"],
     "declare @p varbinary(16) select @p = textptr(t) from rtx where k = 1 readtext dbo.rtx.t @p 0 0", (),
     Rows([("hello w\u00f6rld",)])),
    ("textptr of a NULL text is NULL", [], "select k, textptr(t) from rtx where k = 2", (), Rows([(2, None)])),
    ("readtext of a pointer that is none", [], "readtext rtx.t 0x0102 0 5", (), Fails(None, 7123)),
]


# Transact-SQL's FROM clause: table hints, outer joins in WHERE, a second
# FROM of delete.
SETUP += [
    "create table tja (id int not null, v varchar(5) null)",
    "create table tjb (id int not null, w int null)",
    "create table tjc (w int not null, z varchar(3) null)",
    "insert tja values (1, 'a')", "insert tja values (2, 'b')",
    "insert tjb values (1, 10)",
    "insert tjc values (10, 'zz')",
]
CASES += [
    ("outer join of a where clause, left and right", [],
     "select a.id, b.w from tja a, tjb b where a.id *= b.id order by a.id", (),
     Cols([(int, None, None, False), (int, None, None, True)], [(1, 10), (2, None)])),
    ("outer join written right", [], "select a.id, b.w from tjb b, tja a where b.id =* a.id order by a.id", (),
     Rows([(1, 10), (2, None)])),
    ("outer joins in a chain", [],
     "select a.id, b.w, c.z from tja a, tjb b, tjc c where a.id *= b.id and b.w *= c.w order by a.id", (),
     Rows([(1, 10, "zz"), (2, None, None)])),
    ("an inner table's restriction keeps the outer rows", [],
     "select a.id, b.w from tja a, tjb b where a.id *= b.id and b.w > 50 and a.id < 9 order by a.id", (),
     Rows([(1, None), (2, None)])),
    ("table hints", [],
     "select a.id from tja a holdlock, tjb b noholdlock where a.id = b.id"
     " select id from tja (index tja_i prefetch 16 lru) readpast shared where id = 2", (), Rows([(1,)])),
    ("table hints after an alias and after a name", [],
     "select x.v from tja x (index tja_i) holdlock where x.id = 2", (), Rows([("b",)])),
    ("delete with a second from",
     ["create table tjd (id int not null)", "insert tjd values (1)", "insert tjd values (2)", "insert tjd values (3)",
      "delete tjd from tjd, tjb where tjd.id = tjb.id", "delete from tjd from tjd d, tja a where d.id = a.id and a.v = 'b'",
      "delete tjd from tja where tja.id = tjd.id"],
     "select id from tjd", (), Rows([(3,)])),
]


# Permissions: a user other than the database owner reads and writes
# another user's objects (the database owner's too) only with the privilege
# granted to it or to public (229 otherwise); the owner and the database
# owner need none. A view or procedure reaches its owner's objects without a
# check of them. sp_table_privileges and sp_column_privileges list the
# grants.
SETUP += [
    "create table pm_t (k int not null)", "insert pm_t values (1)",
    "create table pm_vt (k int not null)", "insert pm_vt values (5)",
    "create view pm_v as select k from pm_vt",
    "create procedure pm_p as select k from pm_vt",
    "create table pm_c (k int not null, v int null)",
]
CASES += [
    ("a select not granted is refused", [], "select k from pm_t", (),
     Fails(None, 229, "SELECT permission denied on object pm_t, database master, owner dbo."), "login:pm_a"),
    ("a select granted to the user", [Other("grant select on pm_t to pm_a")], "select k from pm_t", (),
     Rows([(1,)]), "login:pm_a"),
    ("an insert not granted beside a select granted", [], "insert pm_t values (2)", (),
     Fails(None, 229, "INSERT permission denied on object pm_t"), "login:pm_a"),
    ("an insert, update and delete granted", [Other("grant insert, update, delete on pm_t to pm_a"),
                                              "insert pm_t values (2)", "update pm_t set k = 3 where k = 2"],
     "delete pm_t where k = 3", (), Count(1), "login:pm_a"),
    ("a privilege revoked is refused again", [Other("revoke select on pm_t from pm_a")], "select k from pm_t", (),
     Fails(None, 229, "SELECT permission denied"), "login:pm_a"),
    ("a select granted to public", [Other("grant select on pm_t to public")], "select k from pm_t", (),
     Rows([(1,)]), "login:pm_b"),
    ("a view reaches its owner's table unchecked", [Other("grant select on pm_v to pm_a")], "select k from pm_v", (),
     Rows([(5,)]), "login:pm_a"),
    ("the view's table named itself is checked", [], "select k from pm_vt", (), Fails(None, 229, "object pm_vt"),
     "login:pm_a"),
    ("an execute not granted is refused", [], "exec pm_p", (),
     Fails(None, 229, "EXECUTE permission denied on object pm_p"), "login:pm_a"),
    ("a procedure granted reaches its owner's table unchecked", [Other("grant execute on pm_p to pm_a")], "exec pm_p",
     (), Rows([(5,)]), "login:pm_a"),
    ("only the owner grants", [], "grant select on pm_vt to pm_a", (),
     Fails(None, 229, "GRANT permission denied on object pm_vt"), "login:pm_b"),
    ("a grant to no such user", [], "grant select on pm_t to pm_nobody", (), Fails(None, 11110, "pm_nobody")),
    ("a grant on no such object", [], "grant select on pm_none to pm_a", (), Fails("42S02", 208, "pm_none")),
    ("execute does not apply to a table", [], "grant execute on pm_t to pm_a", (), Fails(None, 4626)),
    ("a user grants on its own table", ["create table pm_own (k int not null)", "insert pm_own values (7)",
                                        "grant select on pm_own to pm_b"], "select k from pm_own", (), Rows([(7,)]),
     "login:pm_a"),
    ("another user's table read by its grant", [], "select k from pm_a.pm_own", (), Rows([(7,)]), "login:pm_b"),
    ("another user's table not granted", [], "insert pm_a.pm_own values (8)", (),
     Fails(None, 229, "INSERT permission denied on object pm_own, database master, owner pm_a."), "login:pm_b"),
    ("sp_table_privileges lists the grants",
     [Other("grant select, update on pm_c to pm_a"), Other("grant select on pm_c to public")],
     "exec sp_table_privileges 'pm_c'", (),
     Rows([("master", "dbo", "pm_c", "dbo", "dbo", "ALL", "YES"), ("master", "dbo", "pm_c", "dbo", "public", "SELECT", "NO"),
           ("master", "dbo", "pm_c", "dbo", "pm_a", "SELECT", "NO"), ("master", "dbo", "pm_c", "dbo", "pm_a", "UPDATE", "NO")])),
    ("sp_column_privileges lists the grants on each column", [], "exec sp_column_privileges 'pm_c'", (),
     Rows([("master", "dbo", "pm_c", c, "dbo", g, p, o) for c in ("k", "v")
           for g, p, o in (("dbo", "ALL", "YES"), ("public", "SELECT", "NO"), ("pm_a", "SELECT", "NO"),
                           ("pm_a", "UPDATE", "NO"))])),
]

# The cases of the system tables, nesting, silent answers and what
# applications write, in a module of their own.
import ServerBehaviourApplications  # noqa: E402

SETUP += ServerBehaviourApplications.SETUP
CASES += ServerBehaviourApplications.CASES
import ServerBehaviourManuals  # noqa: E402

SETUP += ServerBehaviourManuals.SETUP
CASES += ServerBehaviourManuals.CASES

# The catalog procedures as the driver calls them.
import ServerBehaviourCatalog  # noqa: E402

SETUP += ServerBehaviourCatalog.SETUP
CASES += ServerBehaviourCatalog.CASES


def connect(dsn="direct"):
    """dsn "login:NAME" logs in as NAME through the direct source."""
    user = odbcenv.USER
    if dsn.startswith("login:"):
        dsn, user = "direct", dsn[len("login:"):]
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (dsn, user, odbcenv.PASSWORD), autocommit=True)


def server_number(err):
    """The server's message number of a driver error, when the text has it."""
    m = re.search(r"\((\d+)\)", str(err.args[-1]) if err.args else "")
    return int(m.group(1)) if m else None


def failures(cur):
    """The error records (not class 01) that came with the cursor's last
    call, as one text."""
    return " ".join("%s %s" % m for m in cur.messages if not m[0].startswith("[01"))


def check_case(name, setup, sql, params, want, dsn="direct"):
    conn = connect(dsn)
    cur = conn.cursor()
    other = None  # a second session, open while the statement runs
    for s in setup:
        if isinstance(s, Other):
            other = other or connect()
            other.cursor().execute(s.sql)
        else:
            cur.execute(s)
    if isinstance(want, Custom):
        want.fn(cur, connect)
        return
    if isinstance(want, Prints):
        cur.execute(sql, *params) if params else cur.execute(sql)
        texts = [re.sub(r" \(\d+\)$", "", m[1]).split("]")[-1] for m in cur.messages]
        if texts[-len(want.texts):] != want.texts:
            raise AssertionError("messages %r, wanted %r" % (texts, want.texts))
        return
    if isinstance(want, Then):
        try:
            cur.execute(sql, *params) if params else cur.execute(sql)
            said = failures(cur)
            while cur.nextset():
                said += failures(cur)
            if want.number is not None and ("(%d)" % want.number) not in said:
                raise AssertionError("succeeded; wanted message %d" % want.number)
        except pyodbc.Error as e:
            if want.number is None or ("(%d)" % want.number) not in str(e):
                raise AssertionError("failed: %s" % (e,))
        rows = [tuple(r) for r in cur.execute(want.sql).fetchall()]
        if rows != want.rows:
            raise AssertionError("then %r, wanted %r" % (rows, want.rows))
        return
    try:
        cur.execute(sql, *params) if params else cur.execute(sql)
        said = failures(cur)
        if said and isinstance(want, Fails):
            # A statement of a batch that failed, with results after it:
            # the call succeeds with the failure's records (ODBC's rule).
            raise pyodbc.Error(said.split(" ", 1)[0][1:6], said)
        rows = [tuple(r) for r in cur.fetchall()] if cur.description else None
    except pyodbc.Error as e:
        if not isinstance(want, Fails):
            raise AssertionError("failed: %s" % (e,))
        state = e.args[0] if e.args else ""
        if want.sqlstate is not None and state != want.sqlstate:
            raise AssertionError("SQLSTATE %s, not %s: %s" % (state, want.sqlstate, e))
        if want.number is not None and ("(%d)" % want.number) not in str(e):
            raise AssertionError("message number not %d: %s" % (want.number, e))
        # The message as the server wrote it (str(e) shows the args' repr,
        # which escapes a quote where the text holds both kinds).
        if want.text is not None and want.text not in " ".join(str(a) for a in e.args):
            raise AssertionError("message without %r: %s" % (want.text, e))
        return
    if isinstance(want, Fails):
        raise AssertionError("succeeded with %r; wanted %s" % (rows if rows is not None else cur.rowcount,
                                                               want.sqlstate))
    if isinstance(want, Count):
        if cur.rowcount != want.count:
            raise AssertionError("changed %d rows, wanted %d" % (cur.rowcount, want.count))
        return
    if isinstance(want, Cols):
        desc = cur.description
        if len(desc) != len(want.cols):
            raise AssertionError("columns %r" % (desc,))
        for i, (d, w) in enumerate(zip(desc, want.cols)):
            got = (d[1], d[4], d[5], bool(d[6]))
            for part, (g, x) in enumerate(zip(got, w)):
                if x is not None and g != x:
                    raise AssertionError("column %d described %r, wanted %r" % (i + 1, got, w))
        if want.rows is not None and rows != want.rows:
            raise AssertionError("rows %r, wanted %r" % (rows, want.rows))
    elif isinstance(want, Matches):
        ok = rows is not None and len(rows) == len(want.rows) and all(
            len(r) == len(w) and all(x.fullmatch(g) if isinstance(x, re.Pattern) and isinstance(g, str) else g == x
                                     for g, x in zip(r, w))
            for r, w in zip(rows, want.rows))
        if not ok:
            raise AssertionError("rows %r, wanted %r" % (rows, want.rows))
    elif rows != want.rows:
        raise AssertionError("rows %r, wanted %r" % (rows, want.rows))


def main():
    # "--part=K/N": the K-th of N runs of the cases one after another (a
    # case may use what the one before it left), so that the suite runs as
    # several tests of their own.
    args = sys.argv[1:]
    part, parts = 1, 1
    if args and args[0].startswith("--part="):
        part, parts = (int(x) for x in args.pop(0)[len("--part="):].split("/"))
    only = args[0] if args else ""
    cur = connect().cursor()
    for s in SETUP:
        cur.execute(s)
    tests = []
    first = CASES.edge_at_or_after(len(CASES) * (part - 1) // parts)
    end = CASES.edge_at_or_after(len(CASES) * part // parts)
    for index, case in enumerate(CASES):
        if only in case[0] and first <= index < end:
            tests.append((case[0], lambda c=case: check_case(*c)))
    return odbcenv.run(tests)


if __name__ == "__main__":
    try:
        status = main()
    finally:
        SERVER.stop()
    sys.exit(status)
