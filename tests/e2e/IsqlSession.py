"""unixODBC's isql through the Driver Manager and the driver against the
project's test server: CREATE, INSERT, SELECT and a procedure call in one
session, each answered as isql shows it."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyodbc"))
import odbcenv  # noqa: E402

odbcenv.ensure_sanitizer_runtime()

DSN = sys.argv[1] if len(sys.argv) > 1 else "direct"


def main():
    server = odbcenv.Server()
    server.add_source("direct", SelectMethod="1", OptimizePrepare="2")
    server.add_source("defaults")
    try:
        script = "\n".join([
            "create table isql_t (k int, name varchar(20))",
            "insert into isql_t values (1, 'one')",
            "insert into isql_t values (2, 'O''Brien')",
            "select k, name from isql_t order by k",
            "create procedure isql_p @k int as select name from isql_t where k = @k",
            "exec isql_p 2",
            "quit",
        ]) + "\n"
        done = subprocess.run(["isql", "-v", "-b", DSN, odbcenv.USER, odbcenv.PASSWORD], input=script,
                              capture_output=True, text=True, env=odbcenv.client_env(), timeout=60)
        out = done.stdout + done.stderr
        failures = []
        if done.returncode != 0:
            failures.append("isql ended with %d" % done.returncode)
        for want in ["SQLRowCount returns 1", "| 1          | one", "| 2          | O'Brien", "2 rows fetched",
                     "1 rows fetched"]:
            if want not in out:
                failures.append("missing %r" % want)
        for bad in ["[ISQL]ERROR", "ERROR: AddressSanitizer", "runtime error"]:
            if bad in out:
                failures.append("found %r" % bad)
        log = server.log_lines()
        if not any(l.endswith("LANGUAGE exec isql_p 2") for l in log):
            failures.append("the procedure call is not in the server log")
        if failures:
            print("FAIL isql session: " + "; ".join(failures))
            print(out)
            print("\n".join(log))
            return 1
        if os.environ.get("WDASE_SHOW_LOG"):
            print(out)
        print("ok   isql session")
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())
