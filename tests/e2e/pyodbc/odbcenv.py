"""Runs the project's TDS test server and registers the driver and a data
source in temporary ini files, for the real-client tests (pyodbc, isql).

A sanitized driver loaded into an uninstrumented program needs the
sanitizer's runtime first in the process: the tests re-run themselves with
it preloaded (see ensure_sanitizer_runtime)."""

import atexit
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILD_DIR = os.environ.get("WDASE_BUILD_DIR", "")
DRIVER_NAME = "Wendrel ASE"
USER = "sa"
PASSWORD = "secret"


def ensure_sanitizer_runtime():
    """Re-executes the current script with the ASan runtime preloaded when the
    driver needs it and it is not loaded yet."""
    if os.environ.get("WDASE_PRELOADED") == "1":
        return
    env = dict(os.environ)
    env["WDASE_PRELOADED"] = "1"
    driver = os.path.join(BUILD_DIR, "libwdase.so")
    needs = False
    try:
        out = subprocess.run(["ldd", driver], capture_output=True, text=True).stdout
        needs = "libasan" in out
    except OSError:
        pass
    if needs:
        runtime = subprocess.run(["gcc", "-print-file-name=libasan.so"], capture_output=True,
                                 text=True).stdout.strip()
        runtime = os.path.realpath(runtime)
        env["LD_PRELOAD"] = runtime + (" " + env["LD_PRELOAD"] if env.get("LD_PRELOAD") else "")
        # The interpreter's own allocations are not the driver's leaks (the
        # last setting of an option wins).
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        env["WDASE_ASAN_RUNTIME"] = runtime
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


def client_env():
    """The environment for a child program (isql) that loads the driver: the
    sanitizer runtime preloaded as in this process."""
    return dict(os.environ)


def _die_with_parent():
    # The server ends with the test process, even when that one is killed
    # or aborts (a sanitizer report ends it at once).
    try:
        import ctypes
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


class Server:
    """The test server on an ephemeral port with a command log."""

    def __init__(self, *args):
        self.dir = tempfile.mkdtemp(prefix="wdase-e2e-")
        # The folder (with the server's log) goes when the script ends, also
        # when it fails before it stops the server.
        atexit.register(self.stop)
        self.log = os.path.join(self.dir, "server.log")
        binary = os.environ.get("TDS_TEST_SERVER") or os.path.join(BUILD_DIR, "testserver", "tds-test-server")
        env = dict(os.environ)
        env.pop("LD_PRELOAD", None)
        env.pop("ASAN_OPTIONS", None)
        self.proc = subprocess.Popen(
            [binary, "--port", "0", "--db", ":memory:", "--user", USER, "--password", PASSWORD,
             "--log", self.log] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, preexec_fn=_die_with_parent)
        self.port = None
        deadline = time.time() + 15
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                break
        if self.port is None:
            raise RuntimeError("the test server did not start: " + self.proc.stderr.read())
        self.odbcinst = os.path.join(self.dir, "odbcinst.ini")
        self.odbcini = os.path.join(self.dir, "odbc.ini")
        with open(self.odbcinst, "w") as f:
            f.write("[%s]\nDriver = %s\n" % (DRIVER_NAME, os.path.join(BUILD_DIR, "libwdase.so")))
        self.sources = {}
        os.environ["ODBCSYSINI"] = self.dir
        os.environ["ODBCINSTINI"] = "odbcinst.ini"
        os.environ["ODBCINI"] = self.odbcini

    def add_source(self, name, **keywords):
        lines = ["[%s]" % name, "Driver = %s" % DRIVER_NAME,
                 "NetworkAddress = 127.0.0.1,%d" % self.port]
        for k, v in keywords.items():
            lines.append("%s = %s" % (k, v))
        self.sources[name] = "\n".join(lines) + "\n"
        with open(self.odbcini, "w") as f:
            f.write("\n".join(self.sources.values()))

    def log_lines(self):
        try:
            with open(self.log) as f:
                return [l.rstrip("\n") for l in f]
        except OSError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def check(cond, what):
    """Raises AssertionError(what) unless cond holds."""
    if not cond:
        raise AssertionError(what)


def each_dsn(dsns):
    """Makes a test of one data source run for each of dsns in turn; a
    failure names the data source."""
    def wrap(fn):
        def run_each():
            for dsn in dsns:
                try:
                    fn(dsn)
                except Exception as e:
                    raise AssertionError("%s: %s" % (dsn, e))
        return run_each
    return wrap


def main(server, names, setup=None):
    """Runs setup, then the test_ functions among names (a module's
    globals) in name order, and stops the server; answers the exit
    status."""
    try:
        if setup is not None:
            setup()
        return run([(n, f) for n, f in sorted(names.items()) if n.startswith("test_")])
    finally:
        server.stop()


def run(tests):
    """Runs (name, function) pairs; prints one line per test; exit status 1
    when one failed."""
    failed = 0
    for name, fn in tests:
        try:
            fn()
            print("ok   %s" % name)
        except Exception as e:  # a failed check or a driver error
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
    sys.stdout.flush()
    return 1 if failed else 0
