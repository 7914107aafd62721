# make run | make test | make build | make bench | make fuzz | make try-server
# NIMBREL_SANITIZE=address,undefined (or thread) builds into a folder of its own.
NIMBREL_SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
ifeq ($(NIMBREL_SANITIZE),)
BUILD ?= build
else
BUILD ?= build-$(subst $(comma),-,$(NIMBREL_SANITIZE))
endif
comma := ,
# One job a core, as far as the memory free now holds at MEMORY_PER_JOB MB each (a sanitized
# unit of app/commands takes up to 3.1 GB); the build's job pools bound its compiles the same way
# (cmake/toolchain.cmake).
MEMORY_PER_JOB ?= $(if $(NIMBREL_SANITIZE),3200,1600)
JOBS ?= $(shell cores=$$(nproc); free=$$(awk '/^MemAvailable:/ {print int($$2 / 1024 / $(MEMORY_PER_JOB))}' /proc/meminfo); \
  [ "$${free:-1}" -lt 1 ] && free=1; [ "$${free:-$$cores}" -lt "$$cores" ] && cores=$$free; echo $$cores)
ARGS ?=

.PHONY: deps configure build test run bench fuzz try-server clean jobs

# The number of jobs make would use now: make jobs [NIMBREL_SANITIZE=...]
jobs:
	@echo $(JOBS)

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DNIMBREL_SANITIZE=$(NIMBREL_SANITIZE) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Without ARGS the desktop window opens (it needs a display). A headless run
# (ARGS="--cmd NAME [JSON]") works on the data folder the window uses unless
# NIMBREL_APP_DATA names another. Without a desktop session there is no keyring to reach:
# secrets then stay in memory for the run, unless NIMBREL_KEYCHAIN says otherwise.
run: build
	@case "$(ARGS)" in --cmd*) \
	   export NIMBREL_APP_DATA="$${NIMBREL_APP_DATA:-$${XDG_DATA_HOME:-$$HOME/.local/share}/app.nimbrel.Nimbrel}";; \
	 esac; \
	 if [ -z "$${NIMBREL_KEYCHAIN+set}" ] && [ -z "$$DBUS_SESSION_BUS_ADDRESS" ]; then \
	   echo "nimbrel: no desktop session, so secrets are kept in memory for this run" >&2; \
	   export NIMBREL_KEYCHAIN=memory; \
	 fi; \
	 exec $(BUILD)/src/nimbrel $(ARGS)

bench: build
	@scripts/bench $(BUILD)

# The fake server of the tests on http://127.0.0.1:8765 (PORT=), with one enrolment link, for
# trying Nimbrel out (README, Getting started); it keeps everything in memory.
try-server: build
	@scripts/try-server $(BUILD)

# The libFuzzer harnesses of argument decoding, of the URL parser, of the MLS decoders, of
# the sync client's reply readers, of the calendar and vCard formats, of the rendezvous and
# tunnel datagrams, of the JSON text reader, of the model providers' event streams, of the
# Markdown, YAML and glob readers and of page captures (HTML to Markdown), each run for
# FUZZ_TIME seconds; what they learn stays in $(FUZZ_BUILD)/corpus*, the seeds in
# testing/fuzz/corpus*.
FUZZ_TIME ?= 60
FUZZ_BUILD ?= build-fuzz
FUZZ_CXX ?= clang++-16
fuzz:
	@scripts/install-deps scripts/deps-fuzz.txt
	@cmake -S testing/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/corpus-url $(FUZZ_BUILD)/corpus-mls
	@$(FUZZ_BUILD)/fuzz_arguments -max_total_time=$(FUZZ_TIME) -dict=testing/fuzz/json.dict \
	  $(FUZZ_BUILD)/corpus testing/fuzz/corpus
	@$(FUZZ_BUILD)/fuzz_url -max_total_time=$(FUZZ_TIME) $(FUZZ_BUILD)/corpus-url
	@$(FUZZ_BUILD)/fuzz_mls -max_total_time=$(FUZZ_TIME) $(FUZZ_BUILD)/corpus-mls testing/fuzz/corpus-mls
	@mkdir -p $(FUZZ_BUILD)/corpus-sync-wire
	@$(FUZZ_BUILD)/fuzz_sync_wire -max_total_time=$(FUZZ_TIME) $(FUZZ_BUILD)/corpus-sync-wire
	@for h in ical_lines ical_rrule ical_object; do mkdir -p $(FUZZ_BUILD)/corpus-$$h; \
	  $(FUZZ_BUILD)/fuzz_$$h -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    $(FUZZ_BUILD)/corpus-$$h testing/fuzz/corpus-ical || exit 1; done
	@for h in parse_vcard upgrade_vcard vcards_for_import; do mkdir -p $(FUZZ_BUILD)/corpus-$$h; \
	  $(FUZZ_BUILD)/fuzz_$$h -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    $(FUZZ_BUILD)/corpus-$$h testing/fuzz/corpus-vcard || exit 1; done
	@for h in rendezvous tunnel_packets json_text event_stream markdown yaml glob page_markdown; do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$h; seeds=; [ -d testing/fuzz/corpus-$$h ] && seeds=testing/fuzz/corpus-$$h; \
	  $(FUZZ_BUILD)/fuzz_$$h -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    $(FUZZ_BUILD)/corpus-$$h $$seeds || exit 1; done

clean:
	rm -rf build build-*
