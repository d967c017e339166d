# The two commands that matter:
#   make run   installs what is missing, builds an optimised client and server, starts both
#   make test  installs what is missing, builds with AddressSanitizer + UBSan, runs every test
BUILD_TEST ?= build/asan
BUILD_RUN  ?= build/release
JOBS       ?= $(shell nproc)

.PHONY: all deps run test build-test build-run bench package clean

all: build-run

deps:
	@scripts/install-deps

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON
	cmake --build $(BUILD_TEST) -j $(JOBS)

test: build-test
	cd $(BUILD_TEST) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

build-run: deps
	cmake -S . -B $(BUILD_RUN) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_SANITIZE=OFF -DVELMORA_BUILD_TESTS=OFF
	cmake --build $(BUILD_RUN) -j $(JOBS)

run: build-run
	VELMORA_BUILD_DIR=$(BUILD_RUN) scripts/run

bench: build-run
	VELMORA_BUILD_DIR=$(BUILD_RUN) scripts/bench

# Debian packages velmora and velmora-server, from the optimised build, into $(BUILD_RUN)/packages.
package: build-run
	cmake --build $(BUILD_RUN) --target package

clean:
	rm -rf build
