# Entry points of a fresh machine: `make demo` and `make test`.
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
GEN     := -G Ninja
# ccache, when present, keeps rebuilds of several checkouts cheap; paths are
# taken relative to the checkout and the build folder is left out of the
# hash, so checkouts share its entries.
LAUNCH  := $(if $(shell command -v ccache 2>/dev/null),-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps build install test demo bench bench-peer clean fuzz fuzz-build fuzz-smoke soak fuzz-calls fuzz-setpos

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DWDASE_TESTS=OFF $(LAUNCH)
	cmake --build $(RELEASE) -j $(JOBS)

# The driver and the libraries that go beside it (its messages, the setup
# dialogs' GTK host, the transaction coordinator) into LIBDIR, and the
# driver registered with unixODBC as "Wendrel ASE". DESTDIR stages the files
# without registering them (for packages).
PREFIX ?= /usr/local
LIBDIR ?= $(PREFIX)/lib/wdase
install: build
	install -d $(DESTDIR)$(LIBDIR)
	install -m 0755 $(RELEASE)/libwdase.so $(RELEASE)/libwdaseR.so $(DESTDIR)$(LIBDIR)/
	for f in libwdaseGtk.so libwdasedtc.so; do \
	  if [ -f $(RELEASE)/$$f ]; then install -m 0755 $(RELEASE)/$$f $(DESTDIR)$(LIBDIR)/; fi; done
	@if [ -z "$(DESTDIR)" ]; then \
	  printf '[Wendrel ASE]\nDescription = ODBC driver for Adaptive Server Enterprise\nDriver = %s\nSetup = %s\n' \
	    $(LIBDIR)/libwdase.so $(LIBDIR)/libwdase.so | odbcinst -i -d -r && \
	  echo "Registered the driver \"Wendrel ASE\" ($(LIBDIR)/libwdase.so) with unixODBC"; fi

# Sanitized build, a short run of each fuzz target, then every test (the
# test runner's summary is the run's last word).
test: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_SANITIZE=ON $(LAUNCH)
	cmake --build $(ASAN) -j $(JOBS)
	$(MAKE) --no-print-directory fuzz-smoke
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

demo: build
	scripts/demo.sh $(RELEASE)

bench: deps
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DWDASE_TESTS=OFF -DWDASE_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	scripts/bench.sh build/bench

# The same client programs against PostgreSQL and its ODBC driver as well
# (installed when missing, run from a temporary folder), with the ratios.
bench-peer: deps
	cmake -S . -B build/bench $(GEN) -DCMAKE_BUILD_TYPE=Release -DWDASE_TESTS=OFF -DWDASE_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	scripts/bench-peer.sh build/bench $(BENCH_ARGS)

# The libFuzzer targets (clang) in build/fuzz. `make fuzz` runs each for
# FUZZ_SECONDS (default 300) with its corpus; `fuzz-smoke`, part of `make
# test`, runs each for a few seconds.
FUZZ := build/fuzz
FUZZ_SECONDS ?= 300
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWDASE_FUZZ=ON \
	  -DWDASE_TESTS=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
	cmake --build $(FUZZ) -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

fuzz-smoke: fuzz-build
	scripts/fuzz.sh $(FUZZ) 4

# The soak for SOAK_SECONDS (default 120) with 64 threads, under
# ThreadSanitizer (build/tsan) and then AddressSanitizer (build/asan);
# SOAK_ARGS adds settings, e.g. WDASE_SOAK_CANCELS=1.
SOAK_SECONDS ?= 120
soak: deps
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target e2e_SybSoakTest tds-test-server
	cd build/tsan && env WDASE_SOAK_SECONDS=$(SOAK_SECONDS) $(SOAK_ARGS) WDASE_BUILD_DIR=$(CURDIR)/build/tsan \
	  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 tests/e2e/e2e_SybSoakTest
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS) --target e2e_SybSoakTest tds-test-server
	cd $(ASAN) && env WDASE_SOAK_SECONDS=$(SOAK_SECONDS) $(SOAK_ARGS) WDASE_BUILD_DIR=$(CURDIR)/$(ASAN) \
	  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  tests/e2e/e2e_SybSoakTest

# The call-sequence fuzzer for FUZZ_SECONDS (default 300): random seeds from
# FUZZ_SEED on, single-threaded under AddressSanitizer (build/asan), then the
# threaded mode under ThreadSanitizer (build/tsan). FUZZ_ARGS adds settings,
# e.g. --skip error-in-batch.
FUZZ_SEED ?= 1
fuzz-calls: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_SANITIZE=ON $(LAUNCH)
	cmake --build $(ASAN) -j $(JOBS) --target callseq_fuzz
	cd $(ASAN) && env WDASE_BUILD_DIR=$(CURDIR)/$(ASAN) ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  tests/callseq_fuzz --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS) $(FUZZ_ARGS)
	cmake -S . -B build/tsan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_TSAN=ON
	cmake --build build/tsan -j $(JOBS) --target callseq_fuzz
	cd build/tsan && env WDASE_BUILD_DIR=$(CURDIR)/build/tsan TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  tests/callseq_fuzz --threads --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS) $(FUZZ_ARGS)

# The finder of positioned operations for FUZZ_SECONDS (default 300): seeds
# from FUZZ_SEED on, called directly under AddressSanitizer (build/asan);
# FUZZ_ARGS adds settings, e.g. --dm.
fuzz-setpos: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_SANITIZE=ON $(LAUNCH)
	cmake --build $(ASAN) -j $(JOBS) --target setpos_fuzz
	cd $(ASAN) && env WDASE_BUILD_DIR=$(CURDIR)/$(ASAN) ASAN_OPTIONS=detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  tests/setpos_fuzz --seed $(FUZZ_SEED) --seconds $(FUZZ_SECONDS) $(FUZZ_ARGS)

clean:
	rm -rf build
