# Set-up, build and checks. `make demo` and `make test` install what they need
# on a fresh Debian machine (apt-get for native libraries, pip for Python).
PYTHON ?= python3
BUILD ?= build
# Regex over "package/module" names; narrows the build while working on one module.
MODULES ?= .*
PYTEST_ARGS ?=

APT_PACKAGES := libssl-dev libcurl4-openssl-dev openssl ca-certificates
STAGE := $(BUILD)/pkg

.PHONY: all deps build test demo bench clean

all: build

deps: $(BUILD)/.deps

$(BUILD)/.deps: requirements-dev.txt
	@dpkg -s $(APT_PACKAGES) >/dev/null 2>&1 || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(APT_PACKAGES); }
	$(PYTHON) -m pip install -q --disable-pip-version-check -r requirements-dev.txt
	@mkdir -p $(BUILD) && touch $@

build: deps
	@if [ ! -f $(BUILD)/build.ninja ] || [ "$$(cat $(BUILD)/.modules 2>/dev/null)" != '$(MODULES) +tests' ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$$(command -v $(PYTHON)) -DVELMORA_MODULE_FILTER='$(MODULES)' -DVELMORA_TEST_MODULES=ON >/dev/null && \
	  echo '$(MODULES) +tests' > $(BUILD)/.modules; fi
	cmake --build $(BUILD)

test: build
	PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR)/$(BUILD)/testpkg $(PYTHON) -m pytest $(PYTEST_ARGS)

demo: build
	PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR) $(PYTHON) examples/demo.py

bench: build
	@for b in bench/*.py; do echo "== $$b"; PYTHONPATH=$(CURDIR)/$(STAGE):$(CURDIR)/$(BUILD)/testpkg:$(CURDIR):$(CURDIR)/tests $(PYTHON) $$b || exit 1; done

clean:
	rm -rf $(BUILD)
