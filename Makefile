# Two entry points for a newcomer on a fresh Debian machine; see README.md.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
DEMO_DIR ?= build/release
# What the demo runs: the program (with the platform's PTZ library), the scene renderer, the client and the maker of
# the demo's backup.
DEMO_TARGETS = curbwarden vuptz scenegen_command vnxcat_command layoutbackup
# The demo's frame clock runs PACE times faster than real time; PACE=1 runs it on the real clock.
PACE ?= 4
# The second compiler: clang with ThreadSanitizer, over the libraries and the thread-heavy test folders.
TSAN_DIR ?= build/tsan
TSAN_FOLDERS ?= foundation;core;messaging;analysis;field;http
TSAN_TARGETS = $(patsubst %,%_tests,$(subst ;, ,$(TSAN_FOLDERS)))
# Many tests wait on a clock or on a program they started: one test more than the jobs keeps every core busy (twice
# the jobs saved 38 s of 706 on two cores, and squeezed the timing of the properties that run threads).
TEST_JOBS ?= $(shell echo $$(($(JOBS) + 1)))
# The ThreadSanitizer folders' tests wait more than they compute (at one more than the jobs, two cores stood idle
# almost half the time): twice the jobs keep them busy.
TSAN_TEST_JOBS ?= $(shell echo $$(($(JOBS) * 2)))
# Suites the ThreadSanitizer part leaves to the sanitizer build: the detection's scene replays take minutes under it
# and run the same two threads (the analysis and its shape writer) as the OemSdkScene suite it keeps.
TSAN_EXCLUDE ?= ^(Dai2Scene|Debris)$$
CTEST_FLAGS = --output-on-failure --timeout 300

.PHONY: test demo deps deps-demo build-test build-tsan test-tsan build-demo mutants clean

# deps: what the tests and benchmarks use too; deps-demo: what the demo builds and runs. Each installs only what is
# missing and changes nothing else on the host (scripts/install-deps.sh).
deps:
	bash scripts/install-deps.sh test

deps-demo:
	bash scripts/install-deps.sh demo

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCURBWARDEN_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCURBWARDEN_TSAN=ON "-DCURBWARDEN_TEST_FOLDERS=$(TSAN_FOLDERS)"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TARGETS)

# A ThreadSanitizer report fails the test that raised it.
test-tsan: build-tsan
	cd $(TSAN_DIR) && ctest $(CTEST_FLAGS) -j $(TSAN_TEST_JOBS) $(if $(TSAN_EXCLUDE),-E '$(TSAN_EXCLUDE)')

test: build-test
	cd $(TEST_DIR) && ctest $(CTEST_FLAGS) -j $(TEST_JOBS)
	$(MAKE) test-tsan

build-demo: deps-demo
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DEMO_DIR) -j $(JOBS) --target $(DEMO_TARGETS)

# Runs the application on the simulated camera and shows its messages; Ctrl-C stops it. The pace, the ports and the
# root are checked first, so that one in use is told at once, not after the build (scripts/demo-check.sh).
demo:
	bash scripts/demo-check.sh $(PACE)
	$(MAKE) --no-print-directory build-demo
	bash scripts/demo.sh $(DEMO_DIR) $(PACE)

# Puts each old fault of tests/mutants back alone, rebuilds only the test program of its property and shows it caught
# at the cases make test runs (scripts/mutants.py); MUTANTS="name ..." runs some of them. Not part of make test.
mutants:
	@echo "make mutants: first installs what the tests use and is missing (scripts/install-deps.sh test, as make test)"
	$(MAKE) --no-print-directory deps
	JOBS=$(JOBS) python3 scripts/mutants.py

# build holds the builds, the tests' peers, the mutants' copies and the demo's root: it is left whole while a demo or
# a program runs in it, naming them (scripts/demo-check.sh).
clean:
	@users=$$(bash scripts/demo-check.sh --root build) || { \
	  echo "make clean: build is in use (by $$(echo "$$users" | paste -sd ';' | sed 's/;/; /g')): nothing is" \
	       "removed; stop them first" >&2; exit 1; }
	rm -rf build
