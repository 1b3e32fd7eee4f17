# Entry points of a fresh machine: `make demo` and `make test`.
JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan
GEN     := -G Ninja

.PHONY: all deps build test demo bench bench-peer clean

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(RELEASE) $(GEN) -DCMAKE_BUILD_TYPE=Release -DWDASE_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)

# Sanitized build, then every test.
test: deps
	cmake -S . -B $(ASAN) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DWDASE_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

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

clean:
	rm -rf build
