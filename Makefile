# Entry points: `make run` and `make test`. Everything else builds on them.
JOBS      ?= 2
# CI builds with warnings as errors in a folder of its own, so that a later
# `make run` or `make test` finds its own build as it left it.
BUILD     ?= $(if $(CI),build-ci,build)
WERROR    ?= $(if $(CI),ON,OFF)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60
# The fuzz targets share the budget: the settings file and the telnet decoder, half each.
FUZZ_HALF = $(shell echo $$(( ($(FUZZ_SECONDS) + 1) / 2 )))

# The builds below run make again inside cmake; their directory lines hide what matters.
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build test run sanitize tsan fuzz bench package package-check clean windows-test \
	windows-package

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXTO_WERROR=$(WERROR) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# Builds only the two programs it starts (the tests and benchmarks wait for `make test`).
run: configure
	scripts/run-with-simulator $(BUILD)

# AddressSanitizer and UndefinedBehaviorSanitizer over every test, in a build folder of their own.
sanitize: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	    -DVEXTO_WERROR=$(WERROR) -DVEXTO_SANITIZE=address,undefined
	cmake --build build-sanitize -j$(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	    LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    ctest --output-on-failure -j$(JOBS)

# ThreadSanitizer over the Qt-free tests, where the watcher thread lives.
tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	    -DVEXTO_WERROR=$(WERROR) -DVEXTO_SANITIZE=thread -DVEXTO_WITH_QT=OFF
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	    ctest --output-on-failure -j$(JOBS)

# The core, the window, their tests and vexto-term.exe cross-built for Windows and run under
# Wine; Qt for Windows is built once from Debian's sources into a cache outside the clone.
windows-test: deps
	scripts/windows-test

# A zip of vextoemu.exe, vexto-term.exe, the licence and a README for Windows users.
windows-package: deps
	scripts/install-deps windows
	scripts/windows-package

fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	    -DVEXTO_WITH_QT=OFF -DVEXTO_FUZZ=ON -DVEXTO_SANITIZE=address,undefined
	cmake --build build-fuzz -j$(JOBS) --target fuzz_settings_file fuzz_telnet_codec
	mkdir -p fuzz-corpus/settings fuzz-corpus/telnet
	build-fuzz/tests/settings/fuzz_settings_file -max_total_time=$(FUZZ_HALF) fuzz-corpus/settings tests/settings/fuzz_seeds
	build-fuzz/tests/serial/fuzz_telnet_codec -max_total_time=$(FUZZ_HALF) fuzz-corpus/telnet tests/serial/fuzz_seeds

bench: build
	scripts/run-benchmarks $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

# Unpacks the package and checks its files, its declared Qt runtime and that apt would take it.
package-check: package
	scripts/package-check $(BUILD)

clean:
	rm -rf build build-ci build-sanitize build-tsan build-fuzz build-windows fuzz-corpus
