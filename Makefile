# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# ON turns warnings in our code into errors (.ci/run); every configure below
# passes it, so a build folder follows the last command that built it.
WERROR ?= OFF

.PHONY: run test setup build bench sanitize tsan fuzz format format-check clean

setup:
	./scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: setup $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) -DHARVANE_WERROR=$(WERROR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./scripts/run.sh $(BUILD)

# The interop tests run real outside peers (python3-libtorrent, Transmission)
# beside every other test at once: one that fails is run once more, and one
# that fails twice fails the run.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900 --repeat until-pass:2

bench: build
	./scripts/bench.sh $(BUILD)

sanitize: setup
	cmake -S . -B build-asan -G Ninja -DHARVANE_SANITIZE=ON -DHARVANE_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
		-DHARVANE_WERROR=$(WERROR)
	cmake --build build-asan -j $(JOBS)
	# Under the sanitizers on two loaded cores a real outside peer (Transmission)
	# can miss a test's wait; a test that fails is run once more, and one that
	# fails twice fails the run.
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 1800 --repeat until-pass:2

# ThreadSanitizer (clang) over the suite; scripts/tsan.sh names the tests it
# leaves out and fails on any report.
tsan: setup
	CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DHARVANE_TSAN=ON -DHARVANE_BENCH=OFF \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARVANE_WERROR=$(WERROR)
	cmake --build build-tsan -j $(JOBS)
	./scripts/tsan.sh build-tsan $(JOBS)

fuzz: setup
	HARVANE_WERROR=$(WERROR) ./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# Every C++ file of the tree, build folders left out.
SOURCES_FIND = find . -path './build*' -prune -o -path ./.git -prune -o \
	\( -name '*.cpp' -o -name '*.h' \) -print

format:
	$(SOURCES_FIND) | xargs clang-format -i

format-check:
	$(SOURCES_FIND) | xargs clang-format --dry-run --Werror

clean:
	rm -rf build build-asan build-tsan build-fuzz
