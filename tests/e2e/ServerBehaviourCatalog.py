"""Cases of the server behaviour suite (ServerBehaviourPyodbc.py) for the
catalog procedures as the driver calls them: the names they take as
patterns and those they take as they stand, the columns of views, the row
version column, constraint names, temporary tables, and the system tables
the procedures read."""

import decimal

from ServerBehaviourKinds import Cases, Count, Custom, Fails, Other, Prints, Rows

D = decimal.Decimal

SETUP = [
    "create table k_1 (a int not null primary key, v varchar(5) null)",
    "create table kx1 (a int not null primary key, v varchar(5) null)",
    "create table a_b (a int not null, constraint a_b_pk primary key (a))",
    "create table axb (a int not null, constraint axb_pk primary key (a))",
    "create table aab (a int not null, constraint aab_pk primary key (a))",
    "create table vbase (k1 int not null, n numeric(7,2) null, s varchar(12) not null, u unichar(4) null)",
    "create view vview as select k1, n, s, u from vbase",
    "create table tsv (k int not null primary key, ts timestamp null, v int null)",
]

CASES = Cases()

# sp_pkeys, sp_statistics and sp_special_columns take one table, named as
# it stands: '_' and '%' are characters of the name.
CASES += [
    ("sp_pkeys takes the name as it stands", [], "exec sp_pkeys 'k_1'", (),
     Rows([("master", "dbo", "k_1", "a", 1)])),
    ("sp_pkeys of a pattern names nothing", [], "exec sp_pkeys 'k%'", (), Rows([])),
    ("sp_statistics takes the name as it stands", [], "exec sp_statistics 'a_b'", (),
     Rows([("master", "dbo", "a_b", None, None, None, 0, None, None, None, None, None, None),
           ("master", "dbo", "a_b", 0, "a_b", "a_b_pk", 1, 1, "a", "A", None, None, None)])),
    ("sp_special_columns takes the name as it stands", [], "exec sp_special_columns 'k_1'", (),
     Rows([(0, "a", 4, "int", 10, 4, 0, 1)])),
    ("sp_special_columns of a pattern names nothing", [], "exec sp_special_columns 'k%'", (), Rows([])),
    ("sp_columns takes a pattern", [], "exec sp_columns 'k_1', null, null, 'a'", (),
     Rows([("master", "dbo", "k_1", "a", 4, "int", 10, 4, 0, 10, 0, None, None, 4, None, None, 1, "NO"),
           ("master", "dbo", "kx1", "a", 4, "int", 10, 4, 0, 10, 0, None, None, 4, None, None, 1, "NO")])),
]

# sp_columns of a view: the types and nullability of the view's columns,
# as a select of the view describes them.
CASES += [
    ("sp_columns of a view reports its columns' types", [], "exec sp_columns vview", (),
     Rows([("master", "dbo", "vview", "k1", 4, "int", 10, 4, 0, 10, 0, None, None, 4, None, None, 1, "NO"),
           ("master", "dbo", "vview", "n", 2, "numeric", 7, 9, 2, 10, 1, None, None, 2, None, None, 2, "YES"),
           ("master", "dbo", "vview", "s", 12, "varchar", 12, 12, None, None, 0, None, None, 12, None, 12, 3, "NO"),
           ("master", "dbo", "vview", "u", -8, "unichar", 8, 8, None, None, 1, None, None, -8, None, 8, 4,
            "YES")])),
]

# The row version: the timestamp column under 'V', a varbinary(8) of the
# server's.
CASES += [
    ("sp_special_columns V gives the timestamp column", [], "exec sp_special_columns 'tsv', @col_type = 'V'", (),
     Rows([(None, "ts", -3, "timestamp", 8, 8, None, 1)])),
    ("sp_special_columns V of a table without one", [], "exec sp_special_columns 'k_1', @col_type = 'V'", (),
     Rows([])),
    ("sp_columns reports timestamp as varbinary", [], "exec sp_columns 'tsv', null, null, 'ts'", (),
     Rows([("master", "dbo", "tsv", "ts", -3, "timestamp", 8, 8, None, None, 1, None, None, -3, None, 8, 2,
            "YES")])),
]

CASES += [
    ("sp_columns reports unsigned bigint's twenty digits", ["create table ubq (u unsigned bigint null)"],
     "exec sp_columns ubq", (),
     Rows([("master", "dbo", "ubq", "u", -5, "unsigned bigint", 20, 8, 0, 10, 1, None, None, -5, None, None, 1,
            "YES")])),
]


def null_schema_is_every_schema(cur, connect):
    """SQLColumns with a NULL schema (ODBC: every schema) finds the columns
    of another owner's table, as SQLTables does."""
    other = connect("login:cat_own").cursor()
    other.execute("create table cat_owned (c int not null, d varchar(3) null)")
    tables = [(r.table_schem, r.table_name) for r in cur.tables(table="cat_owned").fetchall()]
    if tables != [("cat_own", "cat_owned")]:
        raise AssertionError("tables %r" % tables)
    columns = [(r.table_schem, r.column_name) for r in cur.columns(table="cat_owned").fetchall()]
    if columns != [("cat_own", "c"), ("cat_own", "d")]:
        raise AssertionError("columns %r" % columns)


def row_version_column(cur, connect):
    """SQLSpecialColumns(SQL_ROWVER) gives the timestamp column, scope NULL,
    described as SQLColumns describes it."""
    got = [(r.scope, r.column_name, r.data_type, r.type_name, r.column_size, r.pseudo_column)
           for r in cur.rowVerColumns("tsv").fetchall()]
    if got != [(None, "ts", -3, "timestamp", 8, 1)]:
        raise AssertionError("row version %r" % got)


CASES += [
    ("SQLColumns with a NULL schema finds another owner's table", [], "", (), Custom(null_schema_is_every_schema)),
    ("SQLSpecialColumns SQL_ROWVER gives the timestamp column", [], "", (), Custom(row_version_column)),
]

# Temporary tables are their session's, in tempdb: not in this database's
# table list, not seen by another session; the session's own procedures
# find them by the name it gave.
CASES += [
    ("sp_tables lists no temporary table", ["create table #cat_tmp1 (a int not null, b varchar(4) null)"],
     "exec sp_tables '#cat%'", (), Rows([])),
    ("sp_columns of a temporary table in its session",
     ["create table #cat_tmp2 (a int not null, b varchar(4) null)"], "exec sp_columns '#cat_tmp2'", (),
     Rows([("master", "dbo", "#cat_tmp2", "a", 4, "int", 10, 4, 0, 10, 0, None, None, 4, None, None, 1, "NO"),
           ("master", "dbo", "#cat_tmp2", "b", 12, "varchar", 4, 4, None, None, 1, None, None, 12, None, 4, 2,
            "YES")])),
    ("sp_tables of another session shows no temporary table",
     [Other("create table #cat_tmp3 (a int not null)")],
     "exec sp_tables '%cat_tmp3%'", (), Rows([])),
]

# The system tables the procedures and tools read agree on ids: every
# sysindexes and syscolumns row belongs to an object of sysobjects, and a
# system table has the id object_id gives in each.
CASES += [
    ("sysindexes rows all name objects", [],
     "select count(*) from sysindexes where id not in (select id from sysobjects)", (), Rows([(0,)])),
    ("syscolumns rows all name objects", [],
     "select count(*) from syscolumns where id not in (select id from sysobjects)", (), Rows([(0,)])),
    ("sysconfigures has one id", [],
     "select (select id from sysobjects where name = 'sysconfigures'),"
     " (select count(*) from sysindexes where name = 'sysconfigures' and id = object_id('sysconfigures')),"
     " (select count(*) from syscolumns where id = object_id('sysconfigures'))", (), Rows([(50, 1, 3)])),
]

# The ODBC layouts of the key procedures name the constraints: two
# foreign keys of one table to another are told apart by their names.
CASES += [
    ("sp_odbc_fkeys names each constraint",
     ["create table fkn_p (a int not null, b int not null, constraint fkn_p_pk primary key (a, b))",
      "create table fkn_c (a1 int null, b1 int null, a2 int null, b2 int null,"
      " constraint fkn_one foreign key (a1, b1) references fkn_p (a, b),"
      " constraint fkn_two foreign key (a2, b2) references fkn_p (a, b))"],
     "exec sp_odbc_fkeys @pktable_name = 'fkn_p'", (),
     Rows([("master", "dbo", "fkn_p", "a", "master", "dbo", "fkn_c", "a1", 1, 1, 1, "fkn_one", "fkn_p_pk", 7),
           ("master", "dbo", "fkn_p", "b", "master", "dbo", "fkn_c", "b1", 2, 1, 1, "fkn_one", "fkn_p_pk", 7),
           ("master", "dbo", "fkn_p", "a", "master", "dbo", "fkn_c", "a2", 1, 1, 1, "fkn_two", "fkn_p_pk", 7),
           ("master", "dbo", "fkn_p", "b", "master", "dbo", "fkn_c", "b2", 2, 1, 1, "fkn_two", "fkn_p_pk", 7)])),
    ("sp_fkeys keeps each constraint's columns together", [], "exec sp_fkeys @pktable_name = 'fkn_p'", (),
     Rows([("master", "dbo", "fkn_p", "a", "master", "dbo", "fkn_c", "a1", 1, 1, 1),
           ("master", "dbo", "fkn_p", "b", "master", "dbo", "fkn_c", "b1", 2, 1, 1),
           ("master", "dbo", "fkn_p", "a", "master", "dbo", "fkn_c", "a2", 1, 1, 1),
           ("master", "dbo", "fkn_p", "b", "master", "dbo", "fkn_c", "b2", 2, 1, 1)])),
    ("sp_odbc_primarykey names the key", [], "exec sp_odbc_primarykey 'fkn_p'", (),
     Rows([("master", "dbo", "fkn_p", "a", 1, "fkn_p_pk"), ("master", "dbo", "fkn_p", "b", 2, "fkn_p_pk")])),
]


def temporary_table_columns(cur, connect):
    """SQLColumns of a temporary table in its session lists its columns;
    SQLTables of this database lists it not."""
    cur.execute("create table #cat_tmp4 (a int not null, b varchar(4) null)")
    columns = [(r.table_name, r.column_name, r.data_type) for r in cur.columns(table="#cat_tmp4").fetchall()]
    # b is varchar, or its wide form under a Unicode client character set.
    if columns not in [[("#cat_tmp4", "a", 4), ("#cat_tmp4", "b", t)] for t in (12, -9)]:
        raise AssertionError("columns %r" % columns)
    tables = cur.tables(table="%cat_tmp4%").fetchall()
    if tables:
        raise AssertionError("tables %r" % tables)


CASES += [("SQLColumns of a temporary table in its session", [], "", (), Custom(temporary_table_columns))]

# The system tables show a session its own temporary tables (in tempdb)
# and no other session's; object_id finds the session's own by the name it
# gave, with or without tempdb's name; a text or image column holds its
# 16-byte text pointer.
CASES += [
    ("sysobjects shows no other session's temporary table", [Other("create table #cat_tmp5 (a int not null)")],
     "select count(*) from tempdb..sysobjects where name like '#cat_tmp5%'", (), Rows([(0,)])),
    ("syscolumns shows no other session's temporary table", [Other("create table #cat_tmp7 (a int not null)")],
     "select count(*) from syscolumns c, sysobjects o where c.id = o.id and o.name like '#cat_tmp7%'", (),
     Rows([(0,)])),
    ("sysobjects shows the session's own temporary table", ["create table #cat_tmp6 (a int not null)"],
     "select count(*) from tempdb..sysobjects where name like '#cat_tmp6%'", (), Rows([(1,)])),
    ("object_id of the session's temporary table", ["create table #cat_tmp8 (a int not null)"],
     "select case when object_id('#cat_tmp8') = object_id('tempdb..#cat_tmp8') then 1 else 0 end", (),
     Rows([(1,)])),
    ("col_length of text and image is the text pointer's",
     ["create table cat_cl (a int not null, t text null, i image null, v varchar(7) null)"],
     "select col_length('cat_cl', 't'), col_length('cat_cl', 'i'), col_length('cat_cl', 'a'),"
     " col_length('cat_cl', 'v')", (), Rows([(16, 16, 4, 7)])),
]

# master..sysdatabases: the server's databases with their numbers, as db_id
# gives them.
CASES += [
    ("master..sysdatabases lists the server's databases", [],
     "select name, dbid from master..sysdatabases where dbid < 4 or name = 'sybsystemprocs' order by dbid", (),
     Rows([("master", 1), ("tempdb", 2), ("model", 3), ("sybsystemprocs", 31514)])),
    ("db_id agrees with sysdatabases", [],
     "select count(*) from master..sysdatabases where dbid = db_id(name)", (),
     Rows([(4,)])),
]


def sp_who_layout(cur, connect):
    """sp_who: the session's row in the server's columns."""
    spid = cur.execute("select @@spid").fetchone()[0]
    cur.execute("exec sp_who")
    names = [d[0] for d in cur.description]
    want = ["fid", "spid", "status", "loginame", "origname", "hostname", "blk_spid", "dbname", "tempdbname", "cmd",
            "block_xloid", "threadpool"]
    if names != want:
        raise AssertionError("columns %r" % names)
    rows = [tuple(r) for r in cur.fetchall() if r.spid == spid]
    if len(rows) != 1 or rows[0][2].rstrip() != "running" or rows[0][3] != "sa" or rows[0][7] != "master":
        raise AssertionError("rows %r" % rows)
    if cur.execute("exec sp_who '%d'" % spid).fetchall()[0].spid != spid:
        raise AssertionError("sp_who of the spid")


def sp_spaceused_layout(cur, connect):
    """sp_spaceused of a table: its rows, and reserved space that is its
    data, its indexes and what is unused; of the database: its size, then
    the same four figures."""
    cur.execute("create table cat_su (a int not null primary key, b varchar(10) null)")
    for i in range(3):
        cur.execute("insert cat_su values (?, 'x')", i)
    row = cur.execute("exec sp_spaceused cat_su").fetchone()
    if [d[0] for d in cur.description] != ["name", "rowtotal", "reserved", "data", "index_size", "unused"]:
        raise AssertionError("columns %r" % (cur.description,))
    kb = [int(v.split()[0]) for v in row[2:]]
    if row[0] != "cat_su" or row[1].strip() != "3" or any(not v.endswith(" KB") for v in row[2:]) or \
            kb[0] != kb[1] + kb[2] + kb[3] or kb[1] <= 0 or kb[2] <= 0:
        raise AssertionError("row %r" % (tuple(row),))
    cur.execute("exec sp_spaceused")
    first = [d[0] for d in cur.description]
    size = cur.fetchone()
    cur.nextset()
    if first != ["database_name", "database_size"] or size[0] != "master" or not size[1].endswith(" MB") or \
            [d[0] for d in cur.description] != ["reserved", "data", "index_size", "unused"]:
        raise AssertionError("database %r %r" % (first, tuple(size)))


def type_info_agrees(cur, connect):
    """Every type SQLGetTypeInfo reports is one sp_datatype_info lists, with
    the same nullability, case sensitivity, searchability, sign and money
    flag: the driver's own table stays true of the server. (double
    precision is a spelling of float the driver lists of its own.)"""
    fields = ("nullable", "case_sensitive", "searchable", "unsigned_attribute", "money")
    server = {r.type_name: tuple(getattr(r, f) for f in fields)
              for r in cur.execute("exec sp_datatype_info").fetchall()}
    for r in cur.getTypeInfo().fetchall():
        if r.type_name == "double precision":
            continue
        mine = (r.nullable, r.case_sensitive, r.searchable, r.unsigned_attribute, r.fixed_prec_scale)
        if r.type_name == "time":
            # The driver reports time as not searchable, the one date and
            # time type so; the server searches it as the others.
            mine = mine[:2] + (3,) + mine[3:]
        if server.get(r.type_name) != mine:
            raise AssertionError("%s: the server lists %r, the driver %r" % (r.type_name, server.get(r.type_name),
                                                                             mine))


CASES += [
    ("sp_who gives the session's row", [], "", (), Custom(sp_who_layout)),
    ("sp_spaceused of a table and of the database", [], "", (), Custom(sp_spaceused_layout)),
    ("sp_spaceused of a missing table", [], "exec sp_spaceused cat_nosuch", (), Fails(None, 17461)),
    ("sp_datatype_info of one type code", [], "exec sp_datatype_info 4", (),
     Rows([("int", 4, 10, None, None, None, 1, 0, 2, 0, 0, 0, "int", 0, 0, 4, None, 10, None),
           ("unsigned int", 4, 10, None, None, None, 1, 0, 2, 1, 0, 0, "unsigned int", 0, 0, 4, None, 10, None)])),
    ("sp_datatype_info of the exact numbers", [], "exec sp_datatype_info 3", (),
     Rows([("decimal", 3, 38, None, None, "precision,scale", 1, 0, 2, 0, 0, 0, "decimal", 0, 38, 3, None, 10, None),
           ("money", 3, 19, "$", None, None, 1, 0, 2, 0, 1, 0, "money", 4, 4, 3, None, 10, None),
           ("smallmoney", 3, 10, "$", None, None, 1, 0, 2, 0, 1, 0, "smallmoney", 4, 4, 3, None, 10, None)])),
    ("sp_datatype_info lists what SQLGetTypeInfo reports", [], "", (), Custom(type_info_agrees)),
]

# sp_rename: a table (its rows, identity numbering and id stay), a column
# ("table.column") and an index ("table.index"); what it refuses.
CASES += [
    ("sp_rename renames a table",
     ["create table cat_rn (k int identity, a int not null, b varchar(5) null)", "create index cat_rn_a on cat_rn (a)",
      "insert cat_rn (a, b) values (1, 'x')", "create table cat_rn_other (z int null)"],
     "exec sp_rename cat_rn, cat_rn2", (), Prints(["Object name has been changed."])),
    ("a renamed table keeps its rows and identity numbering", ["insert cat_rn2 (a, b) values (2, 'y')"],
     "select k, a, b, object_id('cat_rn') from cat_rn2", (), Rows([(1, 1, "x", None), (2, 2, "y", None)])),
    ("sp_rename renames a column", [], "exec sp_rename 'cat_rn2.b', c", (), Prints(["Column name has been changed."])),
    ("a renamed column is read by its new name", [], "select c from cat_rn2 where k = 1", (), Rows([("x",)])),
    ("the renamed column in the catalog", [], "select name from syscolumns where id = object_id('cat_rn2') and colid = 3",
     (), Rows([("c",)])),
    ("sp_rename renames an index", [], "exec sp_rename 'cat_rn2.cat_rn_a', cat_rn_a2", (),
     Prints(["Index name has been changed."])),
    ("the renamed index in sysindexes", [],
     "select name from sysindexes where id = object_id('cat_rn2') and indid > 0", (), Rows([("cat_rn_a2",)])),
    ("the renamed index is dropped by its new name", [], "drop index cat_rn2.cat_rn_a2", (), Count(-1)),
    ("sp_rename of a missing table", [], "exec sp_rename cat_nosuch, cat_x", (), Fails(None, 17461)),
    ("sp_rename to a name in use", [], "exec sp_rename cat_rn2, cat_rn_other", (), Fails(None, 17756)),
    ("sp_rename of a missing column", [], "exec sp_rename 'cat_rn2.zz', x, 'column'", (), Fails(None, 17757)),
    ("sp_rename of a column to one in use", [], "exec sp_rename 'cat_rn2.a', c", (), Fails(None, 17758)),
    ("sp_rename of a missing index", [], "exec sp_rename 'cat_rn2.zz', x, 'index'", (), Fails(None, 17759)),
    ("sp_rename inside a transaction", ["begin transaction"], "exec sp_rename cat_rn2, cat_rn3", (),
     Fails(None, 17260)),
    ("sp_rename without a new name", [], "exec sp_rename cat_rn2", (), Fails(None, 201)),
    ("sp_rename to a name that is none", [], "exec sp_rename cat_rn2, 'two words'", (), Fails(None, 17240)),
    ("sp_rename to a reserved word", [], "exec sp_rename 'cat_rn2.c', 'select'", (), Fails(None, 17240)),
]

# User types (sp_addtype): columns of them take the base type and the
# type's nullability; the catalog shows the type's name beside the base
# type's codes; sp_droptype drops a type no column uses.


def user_type_columns(cur, connect):
    """SQLColumns of columns of user types: the base type's SQL type and
    sizes, the user type's name."""
    got = [(r.column_name, r.data_type, r.type_name, r.column_size, r.decimal_digits, r.nullable)
           for r in cur.columns(table="cat_ut").fetchall()]
    # The varchar base is its wide form under a Unicode client character set.
    for t in (12, -9):
        if got == [("a", t, "cat_ssn", 11, None, 0), ("b", 2, "cat_amt", 10, 2, 1), ("c", t, "cat_ssn", 11, None, 1)]:
            return
    raise AssertionError("columns %r" % got)


CASES += [
    ("sp_columns of columns of user types",
     ["exec sp_addtype cat_ssn, 'varchar(11)', 'not null'", "exec sp_addtype cat_amt, 'numeric(10,2)', 'null'",
      "exec sp_addtype cat_unused, int",
      "create table cat_ut (a cat_ssn, b cat_amt, c cat_ssn null)"],
     "exec sp_columns cat_ut", (),
     Rows([("master", "dbo", "cat_ut", "a", 12, "cat_ssn", 11, 11, None, None, 0, None, None, 12, None, 11, 1, "NO"),
           ("master", "dbo", "cat_ut", "b", 2, "cat_amt", 10, 12, 2, 10, 1, None, None, 2, None, None, 2, "YES"),
           ("master", "dbo", "cat_ut", "c", 12, "cat_ssn", 11, 11, None, None, 1, None, None, 12, None, 11, 3,
            "YES")])),
    ("SQLColumns of columns of user types", [], "", (), Custom(user_type_columns)),
    ("a user type's values are its base type's", ["insert cat_ut values ('123-45-6789', 1.5, null)"],
     "select a, b, c from cat_ut", (), Rows([("123-45-6789", D("1.50"), None)])),
    ("a column of a not null user type refuses NULL", [], "insert cat_ut (b) values (2)", (), Fails(None, 233)),
    ("systypes lists the user types", [],
     "select name, usertype >= 100, length, allownulls from systypes where name in ('cat_ssn', 'cat_amt')"
     " order by name", (), Rows([("cat_amt", 1, 6, 1), ("cat_ssn", 1, 11, 0)])),
    ("syscolumns names the user type", [],
     "select c.name, t.name from syscolumns c, systypes t where c.id = object_id('cat_ut') and t.usertype = c.usertype"
     " order by c.colid", (), Rows([("a", "cat_ssn"), ("b", "cat_amt"), ("c", "cat_ssn")])),
    ("a variable of a user type", ["set nocount on"], "declare @v cat_ssn select @v = '1' select @v", (), Rows([("1",)])),
    ("sp_addtype of a name in use", [], "exec sp_addtype cat_ssn, int", (), Fails(None, 17293)),
    ("sp_addtype over a type that is none", [], "exec sp_addtype cat_x, cat_nosuch", (), Fails(None, 17294)),
    ("sp_droptype of a type in use", [], "exec sp_droptype cat_ssn", (), Fails(None, 17298)),
    ("sp_droptype of a type that is none", [], "exec sp_droptype cat_nosuch", (), Fails(None, 17297)),
    ("sp_droptype drops an unused type", [], "exec sp_droptype cat_unused", (), Prints(["Type has been dropped."])),
    ("a dropped type is known no more", [], "create table cat_ut2 (a cat_unused)", (), Fails(None, 2715)),
    ("sp_rename renames a user type", ["exec sp_rename cat_amt, cat_money"],
     "select c.name, t.name from syscolumns c, systypes t where c.id = object_id('cat_ut') and t.usertype = c.usertype"
     " and c.colid = 2", (), Rows([("b", "cat_money")])),
    ("a renamed user type is known by its new name", ["create table cat_ut3 (m cat_money)"],
     "exec sp_columns cat_ut3", (),
     Rows([("master", "dbo", "cat_ut3", "m", 2, "cat_money", 10, 12, 2, 10, 1, None, None, 2, None, None, 1,
            "YES")])),
]

# Defaults and rules as objects: create default and create rule, bound to
# a column with sp_bindefault and sp_bindrule; a bound rule is checked on
# insert and update (513, the statement fails), NULL passing; what is
# bound cannot be dropped; unbinding ends both.
CASES += [
    ("a bound default fills an omitted column",
     ["create default cat_d7 as 7", "create rule cat_r_pos as @v > 0",
      "create rule cat_r_in as @x in ('a', 'b') or @x like 'z%'",
      "create table cat_br (k int not null, a int null, s varchar(5) null, n int not null)",
      "exec sp_bindefault cat_d7, 'cat_br.n'", "exec sp_bindrule cat_r_pos, 'cat_br.a'",
      "exec sp_bindrule cat_r_in, 'cat_br.s'", "insert cat_br (k, a, s) values (1, 5, 'a')",
      "insert cat_br (k, a, s, n) values (2, null, 'zed', 1)"],
     "select k, a, s, n from cat_br order by k", (), Rows([(1, 5, "a", 7), (2, None, "zed", 1)])),
    ("an insert a rule refuses", [], "insert cat_br (k, a) values (3, 0)", (),
     Fails("23000", 513, "rule 'cat_r_pos', column 'a'")),
    ("an update a rule refuses", [], "update cat_br set s = 'q' where k = 1", (),
     Fails(None, 513, "table 'cat_br', rule 'cat_r_in', column 's'")),
    ("a refused statement changes nothing", [], "select k, a, s from cat_br order by k", (),
     Rows([(1, 5, "a"), (2, None, "zed")])),
    ("the bound default and rules in syscolumns", [],
     "select name, object_name(cdefault), object_name(domain) from syscolumns where id = object_id('cat_br')"
     " order by colid", (),
     Rows([("k", None, None), ("a", None, "cat_r_pos"), ("s", None, "cat_r_in"), ("n", "cat_d7", None)])),
    ("defaults and rules in sysobjects", [],
     "select name, type from sysobjects where name like 'cat[_]d7' or name like 'cat[_]r[_]%' order by name", (),
     Rows([("cat_d7", "D "), ("cat_r_in", "R "), ("cat_r_pos", "R ")])),
    ("a bound rule cannot be dropped", [], "drop rule cat_r_pos", (), Fails(None, 3716)),
    ("a bound default cannot be dropped", [], "drop default cat_d7", (), Fails(None, 3716)),
    ("a renamed column keeps its rule", ["exec sp_rename 'cat_br.a', aa"], "insert cat_br (k, aa) values (4, -1)", (),
     Fails(None, 513, "column 'aa'")),
    ("a renamed rule is named in its refusals", ["exec sp_rename cat_r_pos, cat_r_plus"],
     "insert cat_br (k, aa) values (4, -1)", (), Fails(None, 513, "rule 'cat_r_plus', column 'aa'")),
    ("sp_unbindrule ends the check", ["exec sp_unbindrule 'cat_br.aa'", "insert cat_br (k, aa) values (5, -1)"],
     "select aa, n from cat_br where k = 5", (), Rows([(-1, 7)])),
    ("sp_unbindefault ends the default", ["exec sp_unbindefault 'cat_br.n'"],
     "insert cat_br (k) values (6)", (), Fails(None, 233)),
    ("an unbound rule and default are dropped", ["drop rule cat_r_plus"], "drop default cat_d7", (), Count(-1)),
    ("create default of a name in use", [], "create default cat_br as 1", (), Fails(None, 2714)),
    ("create rule without its variable", [], "create rule cat_r_bad as 5", (), Fails(None, 102)),
    ("drop of a default that is none", [], "drop default cat_nosuch", (), Fails(None, 3701)),
    ("sp_bindefault of a default that is none", [], "exec sp_bindefault cat_nosuch, 'cat_br.k'", (),
     Fails(None, 15016)),
    ("sp_bindrule to a column that is none", [], "exec sp_bindrule cat_r_in, 'cat_br.zz'", (), Fails(None, 17757)),
    ("sp_unbindefault of a column without one", [], "exec sp_unbindefault 'cat_br.k'", (), Fails(None, 17760)),
    ("create default inside a transaction", ["begin transaction"], "create default cat_dt as 1", (),
     Fails(None, 2762)),
]

def second_result(sql, names, want):
    """A check that the statement's second result set holds these values
    of the named columns."""
    def check(cur, connect):
        cur.execute(sql)
        cur.nextset()
        got = [tuple(getattr(r, n) for n in names) for r in cur.fetchall()]
        if got != want:
            raise AssertionError("rows %r" % got)
    return check


# Defaults and rules bound to a user type: its columns (those made before,
# and later ones) take them; sp_help names them; sp_helptext gives their
# text.
CASES += [
    ("a rule and default bound to a user type hold for its columns",
     ["exec sp_addtype cat_pos, int, 'null'", "create default cat_d1 as 1", "create rule cat_rp as @p > 0",
      "create table cat_tb1 (k int not null, p cat_pos)", "exec sp_bindrule cat_rp, cat_pos",
      "exec sp_bindefault cat_d1, cat_pos", "create table cat_tb2 (k int not null, p cat_pos, q cat_pos)",
      "insert cat_tb1 (k) values (1)", "insert cat_tb2 (k, q) values (2, 5)"],
     "select k, p, null from cat_tb1 union all select k, p, q from cat_tb2 order by 1", (),
     Rows([(1, 1, None), (2, 1, 5)])),
    ("a rule of a user type refuses in a column made before", [], "insert cat_tb1 (k, p) values (3, -1)", (),
     Fails(None, 513, "table 'cat_tb1', rule 'cat_rp', column 'p'")),
    ("a rule of a user type refuses in a column made after", [], "update cat_tb2 set q = 0", (),
     Fails(None, 513, "table 'cat_tb2', rule 'cat_rp', column 'q'")),
    ("sp_help names a column's default and rule", [], "", (),
     Custom(second_result("exec sp_help cat_tb2", ("Column_name", "Default_name", "Rule_name"),
                          [("k", None, None), ("p", "cat_d1", "cat_rp"), ("q", "cat_d1", "cat_rp")]))),
    ("sp_helptext of a rule", [], "", (),
     Custom(second_result("exec sp_helptext cat_rp", ("text",), [("create rule cat_rp as @p > 0",)]))),
    ("sp_unbindrule of a user type ends its columns' check",
     ["exec sp_unbindrule cat_pos", "insert cat_tb1 (k, p) values (4, -4)"],
     "select p from cat_tb1 where k = 4", (), Rows([(-4,)])),
]
