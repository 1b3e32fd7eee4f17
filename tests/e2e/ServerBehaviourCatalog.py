"""Cases of the server behaviour suite (ServerBehaviourPyodbc.py) for the
catalog procedures as the driver calls them: the names they take as
patterns and those they take as they stand, the columns of views, the row
version column, constraint names, temporary tables, and the system tables
the procedures read."""

from ServerBehaviourKinds import Cases, Custom, Other, Rows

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
