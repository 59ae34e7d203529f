# Every target sets up the build root on first use and runs inside it.
ENV := tools/in-env
BUILD ?= build
# nproc counts the cores this process may run on (its affinity), not the machine's.
JOBS ?= $(shell nproc)
PYTEST_ARGS ?=
# The suite and the C++ tests run as this many processes at once, one per core by default
# (tools/pytest-shards; GoogleTest's own sharding).
TEST_JOBS ?= $(JOBS)
SHARDS = python3 tools/pytest-shards $(TEST_JOBS)
# gtest_parts PROGRAM ENV...: the C++ tests of PROGRAM in TEST_JOBS parts at once, each part's
# output whole and in order; fails when a part fails.
gtest_parts = bash -c 'set -u; n=$$1 prog=$$2; shift 2; logs=$$(mktemp -d); pids=(); \
  for k in $$(seq 0 $$((n - 1))); do \
    env GTEST_TOTAL_SHARDS=$$n GTEST_SHARD_INDEX=$$k "$$@" "$$prog" --gtest_brief=1 >"$$logs/$$k" 2>&1 & pids+=($$!); \
  done; rc=0; for k in $$(seq 0 $$((n - 1))); do wait $${pids[$$k]} || rc=1; echo "--- C++ tests, part $$k of $$n"; cat "$$logs/$$k"; done; \
  rm -rf "$$logs"; exit $$rc' gtest_parts $(TEST_JOBS)

.PHONY: env build test test-sanitize test-thread test-debug demo bench bench-compare pip-check clean

env:
	@tools/env-setup

build: env
	@$(ENV) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=ON >/dev/null
	@$(ENV) cmake --build $(BUILD) -j $(JOBS)

test: build
	@$(ENV) $(gtest_parts) $(BUILD)/kel_cpp_tests
	@$(ENV) $(SHARDS) env PYTHONPATH=$(BUILD) python3 -m pytest -q -p no:cacheprovider tests $(PYTEST_ARGS)
	@$(MAKE) --no-print-directory pip-check

# A user with Python 3.14 installs through pyproject.toml; check that path in a venv. The
# backend configures, builds and installs in $(BUILD) itself, where `build` has compiled the
# same sources with the same flags (a folder of its own would compile the module once more);
# the venv lives there too, since the build's cache names its interpreter.
PIP_BUILD = $(abspath $(BUILD))
pip-check: env
	@$(ENV) bash -c 'set -e; rm -rf $(PIP_BUILD)/pip-venv; python3 -m venv --system-site-packages $(PIP_BUILD)/pip-venv; \
	  $(PIP_BUILD)/pip-venv/bin/pip install -q --no-index --no-build-isolation --no-deps -C build-dir=$(PIP_BUILD) . ; \
	  cd /tmp && $(PIP_BUILD)/pip-venv/bin/python -c "import kel_core; print(\"pip install ok:\", kel_core.__name__)"'

# The module and the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer. The
# interpreter links neither the sanitizer runtime nor the C++ runtime: both are preloaded (the
# sanitizer alone aborts on the first C++ throw). The suite runs without leak checks (the
# interpreter keeps its own blocks to the end); a separate run checks our leaks.
SAN_BUILD ?= $(BUILD)-sanitize
SAN_PRELOAD = $$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)
SAN_ASAN = allocator_may_return_null=1:detect_stack_use_after_return=1:abort_on_error=1
SAN_ENV = UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 KEL_SANITIZED=1

# The SIMD tables are pinned bit for bit against the rules as the release build compiles them;
# at -O1 with the sanitizers the scalar rule may return the other operand's NaN.
test-sanitize: env
	@$(ENV) cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 \
	  -DKEL_BUILD_TESTS=ON -DKEL_SANITIZE=ON >/dev/null
	@$(ENV) cmake --build $(SAN_BUILD) -j $(JOBS)
	@$(ENV) $(gtest_parts) $(SAN_BUILD)/kel_cpp_tests $(SAN_ENV) ASAN_OPTIONS=$(SAN_ASAN) \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/robustness/lsan.supp:print_suppressions=0 \
	  GTEST_FILTER=-SimdKernels.EveryTableGivesTheRuleBits
	@$(ENV) bash -c '$(SHARDS) env LD_PRELOAD="$(SAN_PRELOAD)" $(SAN_ENV) ASAN_OPTIONS=$(SAN_ASAN):detect_leaks=0 \
	  PYTHONPATH=$(SAN_BUILD) python3 -m pytest -q -p no:cacheprovider tests $(PYTEST_ARGS)'
	@$(ENV) bash -c 'env LD_PRELOAD="$(SAN_PRELOAD)" $(SAN_ENV) ASAN_OPTIONS=$(SAN_ASAN):detect_leaks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/robustness/lsan.supp:print_suppressions=0 \
	  PYTHONPATH=$(SAN_BUILD) python3 tests/robustness/leak_run.py'

# The concurrent core (the pool, the storage cache, fork handling, the
# random fills, the borrow words) and its C++ tests with ThreadSanitizer at -O1, in a build of
# its own that compiles only those (target kel_thread_tests). Any report ends the run with a
# failure.
# A forked child of a threaded process may start threads here (die_after_fork=0): the pool's
# and the cache's fork handlers are under test.
THREAD_BUILD ?= $(BUILD)-thread
THREAD_ENV = TSAN_OPTIONS=halt_on_error=1:exitcode=66:die_after_fork=0:second_deadlock_stack=1

test-thread: env
	@$(ENV) cmake -S . -B $(THREAD_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_SANITIZE_THREAD=ON >/dev/null
	@$(ENV) cmake --build $(THREAD_BUILD) -j $(JOBS) --target kel_thread_tests
	@$(ENV) $(gtest_parts) $(THREAD_BUILD)/kel_thread_tests $(THREAD_ENV)

# The module built against the debug interpreter (its own checks and reference totals), the
# suite under its development mode. It builds in $(BUILD) beside the release module and shares
# its kernels' objects (target kel_core_debug, into $(BUILD)/debug-python).
DEBUG_PYTHON ?= /usr/bin/python3.14d
DEBUG_MODULE = $(BUILD)/debug-python

test-debug: env
	@$(ENV) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_DEBUG_PYTHON=$(DEBUG_PYTHON) >/dev/null
	@$(ENV) cmake --build $(BUILD) -j $(JOBS) --target kel_core_debug
	@$(ENV) $(SHARDS) env PYTHONPATH=$(DEBUG_MODULE) $(DEBUG_PYTHON) -X dev -m pytest -q -p no:cacheprovider tests $(PYTEST_ARGS)

demo: build
	@$(ENV) env PYTHONPATH=$(BUILD) python3 examples/quickstart.py

# The suite: bench/run.py over the module and kel_bench of $(BUILD)-bench. K=PATTERN selects
# (several: K="sort io/"), BENCH_ARGS passes the rest (e.g. --before DIR, --rounds 3, --quick).
# It fails when a benchmark fails; a missed goal is reported, not a failure.
K ?=
BENCH_ARGS ?=

bench: env
	@$(ENV) cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_BENCH=ON >/dev/null
	@$(ENV) cmake --build $(BUILD)-bench -j $(JOBS)
	@$(ENV) env PYTHONPATH=$(BUILD)-bench python3 bench/run.py --cpp $(BUILD)-bench/kel_bench \
	  $(if $(strip $(K)),-k $(K)) $(BENCH_ARGS)

# Every function timed in this checkout's build beside commit BASE's, in one run. BASE builds
# once (the module only) in build-compare/<sha12>/{src,build} and is reused while its .so is there.
BASE ?= HEAD~1
ONLY ?=
ROUNDS ?=

bench-compare: env
	@$(ENV) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(ENV) cmake --build $(BUILD) -j $(JOBS) --target kel_core
	@set -e; sha=$$(git rev-parse --verify --quiet "$(BASE)^{commit}") || { echo "bench-compare: no commit $(BASE)" >&2; exit 2; }; \
	  dir=build-compare/$$(echo $$sha | cut -c1-12); \
	  if ! ls $$dir/build/kel_core*.so >/dev/null 2>&1; then \
	    [ -e $$dir/src ] || git worktree add --detach $$dir/src $$sha; \
	    $(ENV) cmake -S $$dir/src -B $$dir/build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null; \
	    $(ENV) cmake --build $$dir/build -j $(JOBS) --target kel_core; \
	  fi; \
	  $(ENV) python3 bench/compare.py --base $$dir/build --head $(BUILD) \
	    $(if $(ONLY),--only '$(ONLY)') $(if $(ROUNDS),--rounds $(ROUNDS)) $(COMPARE_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(SAN_BUILD) $(THREAD_BUILD) $(BUILD)-debug
