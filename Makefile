# Set-up, build and checks. `make demo` and `make test` install what they need
# on a fresh Debian machine (apt-get for native libraries, pip for Python).
PYTHON ?= python3
BUILD ?= build
# Regex over "package/module" names; narrows the build while working on one module.
MODULES ?= .*
PYTEST_ARGS ?=
# Extra CMake settings of a build directory (kept with it: a change reconfigures).
CMAKE_ARGS ?=
ASAN_BUILD ?= build-asan

APT_PACKAGES := libssl-dev libcurl4-openssl-dev openssl ca-certificates
STAGE := $(BUILD)/pkg

.PHONY: all deps build test asan demo bench clean

all: build

deps: $(BUILD)/.deps

$(BUILD)/.deps: requirements-dev.txt
	@dpkg -s $(APT_PACKAGES) >/dev/null 2>&1 || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(APT_PACKAGES); }
	$(PYTHON) -m pip install -q --disable-pip-version-check -r requirements-dev.txt
	@mkdir -p $(BUILD) && touch $@

build: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.modules 2>/dev/null)" != '$(MODULES) +tests $(CMAKE_ARGS)' ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DVELMORA_MODULE_FILTER='$(MODULES)' -DVELMORA_TEST_MODULES=ON $(CMAKE_ARGS) >/dev/null && \
	  echo '$(MODULES) +tests $(CMAKE_ARGS)' > $(BUILD)/.modules; fi
	cmake --build $(BUILD)

test: build
	PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR)/$(BUILD)/testpkg $(PYTHON) -m pytest $(PYTEST_ARGS)

# The tests against a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build directory of its own. The interpreter is not instrumented: the
# sanitizer runtime is preloaded (with the C++ runtime, whose exceptions it
# intercepts), and Python objects are allocated with plain malloc so that an
# overrun of one is caught too. Leaks are not reported (the interpreter keeps
# objects until exit by design); the leak tests measure growth themselves,
# with the freed-memory quarantine turned off.
ASAN_ENV = LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
  PYTHONMALLOC=malloc \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONPATH=$(CURDIR)/$(ASAN_BUILD)/pkg:$(CURDIR)/$(ASAN_BUILD)/testpkg
ASAN_OPTS = detect_leaks=0:abort_on_error=1

asan:
	$(MAKE) build BUILD=$(ASAN_BUILD) CMAKE_ARGS=-DVELMORA_SANITIZE=ON
	$(ASAN_ENV) ASAN_OPTIONS=$(ASAN_OPTS) $(PYTHON) -m pytest --ignore=tests/test_leaks.py $(PYTEST_ARGS)
	$(ASAN_ENV) ASAN_OPTIONS=$(ASAN_OPTS):quarantine_size_mb=0 $(PYTHON) -m pytest tests/test_leaks.py

demo: build
	PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR) $(PYTHON) examples/demo.py

bench: build
	@for b in bench/*_bench.py; do echo "== $$b"; PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR)/$(BUILD)/testpkg:$(CURDIR):$(CURDIR)/tests $(PYTHON) $$b || exit 1; done

clean:
	rm -rf $(BUILD)
