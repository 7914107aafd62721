# make run | make test | make build | make bench
# NIMBREL_SANITIZE=address,undefined (or thread) builds into a folder of its own.
NIMBREL_SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
ifeq ($(NIMBREL_SANITIZE),)
BUILD ?= build
else
BUILD ?= build-$(subst $(comma),-,$(NIMBREL_SANITIZE))
endif
comma := ,
JOBS ?= $(shell nproc)
ARGS ?=

.PHONY: deps configure build test run bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DNIMBREL_SANITIZE=$(NIMBREL_SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: build
	@if [ -x $(BUILD)/src/nimbrel ]; then exec $(BUILD)/src/nimbrel $(ARGS); \
	 else echo "the nimbrel program is not built yet; the libraries are built"; fi

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf build build-*
