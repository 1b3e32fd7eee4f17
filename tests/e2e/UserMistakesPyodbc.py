"""The mistakes a new user makes, through Debian's pyodbc, isql and the
unixODBC Driver Manager against the project's test server: each is answered
with a SQLSTATE and a text that says what to fix. The driver copied without
its message library, keyword values the driver does not take, a network
address without its port, an interfaces file in the form the driver does
not read, and a connect with no user id."""

import ctypes
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

import pyodbc  # noqa: E402

SERVER = odbcenv.Server()
SERVER.add_source("plain")
check = odbcenv.check
LOGIN = "UID=%s;PWD=%s" % (odbcenv.USER, odbcenv.PASSWORD)
ADDRESS = "127.0.0.1,%d" % SERVER.port

# The driver alone in a folder of its own, registered as a second driver:
# what a user gets who copies the .so and leaves libwdaseR.so behind.
ALONE_DIR = tempfile.mkdtemp(prefix="wdase-alone-")
shutil.copy(os.path.join(odbcenv.BUILD_DIR, "libwdase.so"), ALONE_DIR)
with open(SERVER.odbcinst, "a") as f:
    f.write("[Driver Alone]\nDriver = %s\n" % os.path.join(ALONE_DIR, "libwdase.so"))


def error_of(connect_string):
    """The (SQLSTATE, message) of a connect that must fail."""
    try:
        pyodbc.connect(connect_string, autocommit=True).close()
    except pyodbc.Error as e:
        return e.args[0], e.args[1]
    raise AssertionError("%r connected" % connect_string)


def test_a_driver_without_its_message_library_keeps_states_and_names_the_file():
    alone = "DRIVER={Driver Alone};NetworkAddress=%s;" % ADDRESS
    state, text = error_of(alone + "UID=sa;PWD=wrong")
    check(state == "28000", "a refused login gave %s: %s" % (state, text))
    check(os.path.join(ALONE_DIR, "libwdaseR.so") in text and "could not be loaded" in text,
          "the text does not name the missing library: %r" % text)
    cur = pyodbc.connect(alone + LOGIN, autocommit=True).cursor()
    try:
        cur.execute("select * from no_such_table")
        raise AssertionError("the select ran")
    except pyodbc.Error as e:
        check(e.args[0] == "42S02", "a missing table gave %s: %s" % e.args)
        check("no_such_table" in e.args[1], "the server's text is lost: %r" % e.args[1])
    # isql's ANSI calls get whole texts too.
    out = subprocess.run(["isql", "-v", "-k", alone + "UID=sa;PWD=wrong"], capture_output=True, text=True,
                         env=odbcenv.client_env(), timeout=60)
    said = out.stdout + out.stderr
    check("[28000]" in said and "libwdaseR.so" in said, "isql printed %r" % said)
    check("AddressSanitizer" not in said, said)


# (keywords, the SQLSTATE, words the text must hold)
KEYWORD_VALUES = [
    ("ArraySize=-5", "HY000", ['"-5"', "ArraySize", "from 0 to 65535"]),
    ("PacketSize=abc", "HY000", ['"abc"', "PacketSize", "whole number"]),
    ("EncryptionMethod=yes", "HY000", ['"yes"', "EncryptionMethod", "0 (none) or 1 (TLS)"]),
    ("SelectMethod=7", "HY000", ['"7"', "SelectMethod", "0 (server cursors) or 1 (direct)"]),
]


def test_keyword_values_the_driver_does_not_take_are_named():
    for keywords, want, words in KEYWORD_VALUES:
        state, text = error_of("DSN=plain;%s;%s" % (LOGIN, keywords))
        check(state == want, "%s gave %s: %s" % (keywords, state, text))
        for w in words:
            check(w in text, "%s: %r lacks %r" % (keywords, text, w))


def connect_warnings(connect_string):
    """SQLDriverConnect through the Driver Manager's own calls (pyodbc shows
    no warnings of a connect): its return code and its records."""
    odbc = ctypes.CDLL("libodbc.so.2")
    env, dbc = ctypes.c_void_p(), ctypes.c_void_p()
    odbc.SQLAllocHandle(1, None, ctypes.byref(env))
    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)
    odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
    text = connect_string.encode()
    rc = odbc.SQLDriverConnect(dbc, None, text, len(text), None, 0, None, 0)
    records = []
    for i in range(1, 10):
        state, native = ctypes.create_string_buffer(6), ctypes.c_int()
        message, length = ctypes.create_string_buffer(1024), ctypes.c_short()
        if odbc.SQLGetDiagRec(2, dbc, i, state, ctypes.byref(native), message, 1024, ctypes.byref(length)) != 0:
            break
        records.append((state.value.decode(), message.value.decode()))
    if rc in (0, 1):
        odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(2, dbc)
    odbc.SQLFreeHandle(1, env)
    return rc, records


def test_a_number_kept_at_its_default_connects_with_a_warning():
    # LoginTimeout keeps 15 when it is given no number: the connect goes on,
    # and says so.
    rc, records = connect_warnings("DSN=plain;%s;LoginTimeout=abc" % LOGIN)
    check(rc == 1, "the connect answered %d: %r" % (rc, records))
    check(any(s == "01S00" and '"abc"' in m and "LoginTimeout" in m and "15 is used instead" in m
              for s, m in records), "no warning names the keyword: %r" % records)
    conn = pyodbc.connect("DSN=plain;%s;LoginTimeout=abc" % LOGIN, autocommit=True)
    check(conn.cursor().execute("select 1").fetchone()[0] == 1, "the connection does not work")
    conn.close()


def test_an_address_without_its_port_says_it_takes_host_comma_port():
    for address in ("127.0.0.1", "127.0.0.1:%d" % SERVER.port):
        state, text = error_of("DRIVER={%s};NetworkAddress=%s;%s" % (odbcenv.DRIVER_NAME, address, LOGIN))
        check(state == "HY000", "%s gave %s: %s" % (address, state, text))
        check("NetworkAddress" in text and "host,port" in text and address in text,
              "%s: %r" % (address, text))


def test_an_interfaces_file_in_the_other_form_is_named_and_so_is_the_form_read():
    path = os.path.join(SERVER.dir, "interfaces")
    with open(path, "w") as f:
        f.write("MYSRV\n\tmaster tcp ether 127.0.0.1 %d\n\tquery tcp ether 127.0.0.1 %d\n"
                % (SERVER.port, SERVER.port))
    base = "DRIVER={%s};InterfacesFile=%s;%s;ServerName=" % (odbcenv.DRIVER_NAME, path, LOGIN)
    state, text = error_of(base + "MYSRV")
    check(state == "HY000" and "MYSRV" in text and path in text and "QUERY=TCP,host,port" in text
          and "query tcp ether" in text, "%s: %r" % (state, text))
    with open(path, "w") as f:
        f.write("[OTHER]\nQUERY=TCP,127.0.0.1,%d\n" % SERVER.port)
    state, text = error_of(base + "MYSRV")
    check("MYSRV" in text and path in text and "[MYSRV]" in text and "query tcp ether" not in text,
          "%s: %r" % (state, text))


def test_a_connect_without_a_user_says_the_user_id_is_missing():
    out = subprocess.run(["isql", "-v", "plain"], capture_output=True, text=True, input="",
                         env=odbcenv.client_env(), timeout=60)
    said = out.stdout + out.stderr
    check("No user id was given" in said and "LogonID" in said, "isql printed %r" % said)
    state, text = error_of("DSN=plain")
    check("No user id was given" in text, "%s: %r" % (state, text))


if __name__ == "__main__":
    try:
        sys.exit(odbcenv.main(SERVER, globals()))
    finally:
        shutil.rmtree(ALONE_DIR, ignore_errors=True)
