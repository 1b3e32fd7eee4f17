"""The catalog functions through Debian's pyodbc, the unixODBC Driver Manager
and the driver against the project's test server: tables, views, columns,
primary and foreign keys, statistics, special columns, procedures,
privileges and type info; the enumerations of SQLTables; isql's table
listing."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("direct", SelectMethod="1", OptimizePrepare="2")
DSN = "direct"


def connect(**kw):
    return pyodbc.connect("DSN=%s;UID=%s;PWD=%s" % (DSN, odbcenv.USER, odbcenv.PASSWORD), autocommit=True, **kw)


check = odbcenv.check


def setup():
    c = connect()
    cur = c.cursor()
    cur.execute("create table cat_parent (id int not null primary key, name varchar(40) null, "
                "amount numeric(10,2) null, stamp datetime null)")
    cur.execute("create table cat_child (cid int not null primary key, pid int null references cat_parent(id), "
                "note varchar(20) null)")
    cur.execute("create view cat_view as select id, name from cat_parent")
    cur.execute("create procedure cat_proc @a int as select @a")
    c.close()


def test_tables():
    cur = connect().cursor()
    rows = cur.tables(table="cat%").fetchall()
    names = [(r.table_name, r.table_type) for r in rows]
    # ODBC order: TABLE_TYPE, then catalog, schema, name.
    check(names == [("cat_child", "TABLE"), ("cat_parent", "TABLE"), ("cat_view", "VIEW")], "tables %r" % names)
    check(rows[0].table_schem == "dbo", "schema %r" % rows[0].table_schem)
    views = [r.table_name for r in cur.tables(table="cat%", tableType="VIEW").fetchall()]
    check(views == ["cat_view"], "views %r" % views)
    quoted = [r.table_name for r in cur.tables(table="cat%", tableType="'TABLE'").fetchall()]
    check(quoted == ["cat_child", "cat_parent"], "quoted types %r" % quoted)
    # An empty schema names nothing.
    check(cur.tables(table="cat%", schema="").fetchall() == [], "empty schema")


def test_enumerations():
    cur = connect().cursor()
    types = [r.table_type for r in cur.tables(catalog="", schema="", table="", tableType="%").fetchall()]
    check(types == ["SYSTEM TABLE", "TABLE", "VIEW"], "types %r" % types)
    schemas = [(r.table_cat, r.table_schem) for r in cur.tables(catalog="", schema="%", table="").fetchall()]
    check(schemas == [(None, "dbo")], "schemas %r" % schemas)
    cats = [r.table_cat for r in cur.tables(catalog="%", schema="", table="").fetchall()]
    check("master" in cats and cats == sorted(set(cats)), "catalogs %r" % cats)


def test_columns():
    cur = connect().cursor()
    rows = cur.columns(table="cat_parent").fetchall()
    check([r.column_name for r in rows] == ["id", "name", "amount", "stamp"], "columns %r" % rows)
    check([r.ordinal_position for r in rows] == [1, 2, 3, 4], "ordinals")
    check(rows[0].data_type == 4 and rows[0].nullable == 0 and rows[0].is_nullable == "NO", "id %r" % (rows[0],))
    check(rows[2].data_type == 2 and rows[2].column_size == 10 and rows[2].decimal_digits == 2 and
          rows[2].buffer_length == 12, "numeric %r" % (rows[2],))
    # datetime reported with its ODBC 3 code.
    check(rows[3].data_type == 93 and rows[3].sql_data_type == 9 and rows[3].sql_datetime_sub == 3,
          "datetime %r" % (rows[3],))
    one = cur.columns(table="cat_parent", column="am%").fetchall()
    check([r.column_name for r in one] == ["amount"], "pattern %r" % one)
    both = cur.columns(table="cat_p%").fetchall()
    check(len(both) == 4, "table pattern %r" % both)
    # A view's columns with the types and nullability of its query.
    view = [(r.column_name, r.data_type, r.nullable) for r in cur.columns(table="cat_view").fetchall()]
    check(view == [("id", 4, 0), ("name", rows[1].data_type, 1)], "view %r" % view)


def test_keys():
    cur = connect().cursor()
    pk = cur.primaryKeys("cat_parent").fetchall()
    check([(r.column_name, r.key_seq) for r in pk] == [("id", 1)], "pk %r" % pk)
    # The connection fell back from the alternate procedure once; again works.
    pk2 = cur.primaryKeys("cat_child").fetchall()
    check([r.column_name for r in pk2] == ["cid"], "pk2 %r" % pk2)
    fk = cur.foreignKeys(table="cat_parent").fetchall()
    check([(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq) for r in fk] ==
          [("cat_parent", "id", "cat_child", "pid", 1)], "fk %r" % fk)
    # SQL_RESTRICT of the server is reported as SQL_NO_ACTION to ODBC 3.
    check(fk[0].update_rule == 3 and fk[0].delete_rule == 3, "rules %r" % (fk[0],))
    # A key of two columns, named from either side, its columns in key order.
    cur.execute("create table kpair (a int not null, b int not null, primary key (a, b))")
    cur.execute("create table kpair_ref (x int not null, b int null, a int null,"
                " constraint kpair_fk foreign key (a, b) references kpair (a, b))")
    want = [("kpair", "a", "kpair_ref", "a", 1), ("kpair", "b", "kpair_ref", "b", 2)]
    for kw in ({"table": "kpair"}, {"foreignTable": "kpair_ref"}):
        got = [(r.pktable_name, r.pkcolumn_name, r.fktable_name, r.fkcolumn_name, r.key_seq)
               for r in cur.foreignKeys(**kw).fetchall()]
        check(got == want, "two-column fk by %r: %r" % (kw, got))
    # Two keys of one table to another, told apart by their names; each
    # names the key it references.
    cur.execute("create table kpair_two (a1 int null, b1 int null, a2 int null, b2 int null,"
                " constraint kp_one foreign key (a1, b1) references kpair (a, b),"
                " constraint kp_two foreign key (a2, b2) references kpair (a, b))")
    pk_name = cur.primaryKeys("kpair").fetchall()[0].pk_name
    check(pk_name, "pk name %r" % pk_name)
    got = sorted((r.fk_name, r.key_seq, r.fkcolumn_name, r.pk_name)
                 for r in cur.foreignKeys(foreignTable="kpair_two").fetchall())
    check(got == [("kp_one", 1, "a1", pk_name), ("kp_one", 2, "b1", pk_name),
                  ("kp_two", 1, "a2", pk_name), ("kp_two", 2, "b2", pk_name)], "two keys %r" % got)


def test_statistics_and_special():
    cur = connect().cursor()
    st = cur.statistics("cat_parent", unique=True).fetchall()
    check(st[0].type == 0 and st[0].index_name is None and st[0].non_unique is None, "stat row %r" % (st[0],))
    check([r.column_name for r in st[1:]] == ["id"], "index rows %r" % st)
    sp = cur.rowIdColumns("cat_parent").fetchall()
    check([(r.column_name, r.scope, r.pseudo_column) for r in sp] == [("id", 2, 1)], "rowid %r" % sp)


def test_procedures_and_privileges():
    cur = connect().cursor()
    procs = cur.procedures(procedure="cat%").fetchall()
    check([(r.procedure_name, r.procedure_type, r.num_input_params) for r in procs] == [("cat_proc", 2, None)],
          "procedures %r" % procs)
    cols = cur.procedureColumns(procedure="cat_proc").fetchall()
    # The return value first with ordinal 0, then the parameters from 1; the
    # direction of @a comes from the procedure's source text.
    check([(r.column_name, r.column_type, r.ordinal_position) for r in cols] == [("RETURN_VALUE", 5, 0), ("@a", 1, 1)],
          "procedure columns %r" % cols)
    cp = connect().cursor().execute("select 1").fetchall()  # a plain query after catalog calls
    check(tuple(cp[0]) == (1,), "select after catalog %r" % cp)


def test_type_info():
    cur = connect().cursor()
    rows = cur.getTypeInfo().fetchall()
    check(len(rows) > 5, "type rows %d" % len(rows))
    types = [r.data_type for r in rows]
    check(types == sorted(types), "ordered by DATA_TYPE %r" % types)
    ints = cur.getTypeInfo(pyodbc.SQL_INTEGER).fetchall()
    check(ints and all(r.data_type == 4 for r in ints), "int rows %r" % ints)
    char = cur.getTypeInfo(pyodbc.SQL_CHAR).fetchall()
    check(char and char[0].unsigned_attribute is None and char[0].num_prec_radix is None, "char %r" % (char[0],))
    # The ODBC 2 date and time codes name the ODBC 3 types; a GUID, which
    # the server lacks, gives no row.
    for old, new in ((9, 91), (10, 92), (11, 93)):
        got = [(r.type_name, r.data_type) for r in cur.getTypeInfo(old).fetchall()]
        want = [(r.type_name, r.data_type) for r in cur.getTypeInfo(new).fetchall()]
        check(got and got == want, "type %d: %r, %d: %r" % (old, got, new, want))
    check(cur.getTypeInfo(-11).fetchall() == [], "GUID")
    try:
        cur.getTypeInfo(200)
        raise AssertionError("type 200 gave no error")
    except pyodbc.Error as e:
        check("HY004" in str(e), "type 200: %s" % e)


def test_sent_parameters():
    cur = connect().cursor()
    cur.columns(table="cat_child").fetchall()
    log = "\n".join(SERVER.log_lines())
    check("sp_columns" in log and "sp_odbc_primarykey" in log and "sp_odbc_fkeys" in log, "server log")


def test_isql_tables():
    env = odbcenv.client_env()
    out = subprocess.run(["isql", "-v", "-b", DSN, odbcenv.USER, odbcenv.PASSWORD], input="help\n",
                         capture_output=True, text=True, env=env, timeout=60)
    check("cat_parent" in out.stdout and "cat_view" in out.stdout, "isql help: %s %s" % (out.stdout, out.stderr))


if __name__ == "__main__":
    sys.exit(odbcenv.main(SERVER, globals(), setup))
