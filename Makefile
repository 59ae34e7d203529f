# Every target sets up the build root on first use and runs inside it.
ENV := tools/in-env
BUILD ?= build
JOBS ?= $(shell nproc)
PYTEST_ARGS ?=

.PHONY: env build test demo bench pip-check clean

env:
	@tools/env-setup

build: env
	@$(ENV) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=ON >/dev/null
	@$(ENV) cmake --build $(BUILD) -j $(JOBS)

test: build
	@$(ENV) $(BUILD)/kel_cpp_tests --gtest_brief=1
	@$(ENV) env PYTHONPATH=$(BUILD) python3 -m pytest -q -p no:cacheprovider tests $(PYTEST_ARGS)
	@$(MAKE) --no-print-directory pip-check

# A user with Python 3.14 installs through pyproject.toml; check that path in a venv.
pip-check: env
	@$(ENV) bash -c 'set -e; rm -rf /tmp/kel-venv; python3 -m venv --system-site-packages /tmp/kel-venv; \
	  /tmp/kel-venv/bin/pip install -q --no-index --no-build-isolation --no-deps . ; \
	  cd /tmp && /tmp/kel-venv/bin/python -c "import kel_core; print(\"pip install ok:\", kel_core.__name__)"'

demo: build
	@$(ENV) env PYTHONPATH=$(BUILD) python3 examples/quickstart.py

bench: env
	@$(ENV) cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_BENCH=ON >/dev/null
	@$(ENV) cmake --build $(BUILD)-bench -j $(JOBS)
	@$(ENV) bash -c 'for b in $(BUILD)-bench/bench_*; do [ -x "$$b" ] && "$$b"; done; \
	  for p in bench/*.py; do [ -f "$$p" ] && PYTHONPATH=$(BUILD)-bench python3 "$$p"; done; true'

clean:
	rm -rf $(BUILD) $(BUILD)-bench
