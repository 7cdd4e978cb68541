# Everything a fresh machine needs: system packages, the two header-only
# dependencies, configure, build and the whole test suite.
PYTHON := /usr/bin/python3
BUILD ?= build
SANITIZE_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# The TOML parser's target alone may run longer: its faults hid deepest.
FUZZ_TOML_SECONDS ?= $(FUZZ_SECONDS)
FUZZERS := json_reader rule_module toml_file catalog_loader casting_text engine_tables
JOBS ?= $(shell nproc)
DEPS := $(CURDIR)/deps
PREFIX_PATH := $(DEPS)/pybind11-dev/usr;$(DEPS)/libtoml11-dev/usr
CMAKE_ARGS := -G Ninja -DPython3_EXECUTABLE=$(PYTHON) "-DCMAKE_PREFIX_PATH=$(PREFIX_PATH)"

.PHONY: all test sanitize bench python-bench fuzz demo deps build clean

all: build

deps:
	@tools/install-system-deps.sh
	@tools/fetch-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) $(CMAKE_ARGS) -DSTELKOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# Timings in a Release build of their own: the engine benchmarks, then the
# Python benchmark on the module of the same build. BENCH_ARGS reach the
# engine benchmarks, e.g. BENCH_ARGS=--benchmark_repetitions=5.
bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_ARGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/stelkor_bench $(BENCH_ARGS)
	$(PYTHON) bench/python_bench.py --build $(BENCH_BUILD)

# The Python benchmark alone, on the tree `make bench` built.
python-bench:
	$(PYTHON) bench/python_bench.py --build $(BENCH_BUILD)

# Every libFuzzer target, built with clang, run for FUZZ_SECONDS each
# (fuzz_toml_file for FUZZ_TOML_SECONDS). The TOML targets use the token
# dictionary fuzz/toml.dict. New inputs go to $(FUZZ_BUILD)/corpus, findings
# to $(FUZZ_BUILD)/artifacts; the committed seeds in fuzz/corpus are only read.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_ARGS) -DCMAKE_CXX_COMPILER=clang++ -DSTELKOR_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target stelkor_fuzzers
	@mkdir -p $(FUZZ_BUILD)/artifacts
	@set -e; for f in $(FUZZERS); do \
	  seconds=$(FUZZ_SECONDS); dict=; \
	  case $$f in \
	    toml_file) seconds=$(FUZZ_TOML_SECONDS); dict=-dict=fuzz/toml.dict ;; \
	    catalog_loader) dict=-dict=fuzz/toml.dict ;; \
	  esac; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$f; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$f -max_total_time=$$seconds $$dict -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$f- \
	    $(FUZZ_BUILD)/corpus/$$f fuzz/corpus/$$f >$(FUZZ_BUILD)/fuzz_$$f.log 2>&1 \
	    || { tail -n 60 $(FUZZ_BUILD)/fuzz_$$f.log; echo "fuzz_$$f found a fault"; exit 1; }; \
	  echo "fuzz_$$f: $$(grep -h '^stat::number_of_executed_units' $(FUZZ_BUILD)/fuzz_$$f.log)"; \
	done

# The demo birth's natal chart drawn as the traditional square chart, and the
# flow of a target moment. The build runs quietly; its log is shown only when
# it fails.
demo:
	@[ -d $(BUILD) ] || echo "make demo: first build of $(BUILD)/, this takes a few minutes" >&2
	@log=$$(mktemp) && { $(MAKE) --no-print-directory build >"$$log" 2>&1 || { cat "$$log"; rm -f "$$log"; exit 1; }; } \
	  && rm -f "$$log"
	@PYTHONPATH=$(BUILD)/python $(PYTHON) ziwei_astrology/bindings/demo.py

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
