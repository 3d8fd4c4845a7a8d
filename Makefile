# make        build everything into build/
# make test   build and run every test
# make run    build robothost and its images, and start the emulated robot
# make fuzz   build the libFuzzer targets with clang (into build-fuzz/) and
#             run each for FUZZ_SECONDS (default 5)
# make test-tsan  build the tests whose code runs threads but not the
#             kernel's contexts (live server, MCAP recorder, dashboard, DDS
#             sink and source) with ThreadSanitizer (into build-tsan/) and
#             run them
# make lint   clang-format over the tree, clang-tidy over the C++ files
#             changed since LINT_BASE (default HEAD~20; LINT_BASE=all: every one),
#             prettier and ESLint over the JavaScript
# make install  install robothost, its images and the object kit into PREFIX
#             (default /usr/local), under DESTDIR if given
# make deb    the same as a Debian package, in build/package/
#
# SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer
# (into build-asan/ unless BUILD is given); WERROR=1 turns warnings into errors.

SANITIZE ?= 0
WERROR ?= 0
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
else
BUILD ?= build
endif
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS = -DVIZEZ_SANITIZE=$(if $(filter 1,$(SANITIZE)),ON,OFF) \
              -DVIZEZ_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)

FUZZ_SECONDS ?= 5
FUZZ_BUILD ?= build-fuzz

LINT_BASE ?= HEAD~20
PREFIX ?= /usr/local

TSAN_BUILD ?= build-tsan
# The kernel switches its objects' contexts by hand, which ThreadSanitizer
# cannot follow: these binaries run threads and no objects.
TSAN_TESTS = tests/live/host_live_test tests/mcap/mcap_test tests/dashboard/host_dashboard_test \
             tests/dds/host_dds_test

.PHONY: all configure test test-tsan run fuzz lint install deb clean

# The build's own make shows no "Entering directory" lines.
all: configure
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

# The full build needs every package of tools/debian-packages: as root with
# the archive reachable, what is missing is installed; otherwise the one
# apt-get line that would is printed.
configure:
	@bash tools/packages.sh ensure robot live dashboard dds test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DVIZEZ_FULL=ON >/dev/null

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only robothost and the images it loads, quietly: one line on the
# first build, one for each feature left out (cmake/features.cmake), the
# build's output (on standard error) only when it fails, so that standard
# output is the robot's console alone. The console robot needs only the
# "robot" packages; the others are installed where they can be and left out
# where they cannot. robothost then runs as the terminal's foreground job,
# so that Ctrl-C ends it in order without an error line of make's.
run:
	@bash tools/packages.sh ensure robot
	@bash tools/packages.sh ensure live dashboard dds >/dev/null 2>&1 || true
	@mkdir -p $(BUILD) && \
	{ [ -x $(BUILD)/robothost ] || \
	  echo "building robothost: first build takes about a minute" >&2; } && \
	{ cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DVIZEZ_FULL=OFF && \
	  cmake --build $(BUILD) --target robothost robothost_foreground -j $(JOBS); \
	} >$(BUILD)/run-build.log 2>&1 || \
	{ cat $(BUILD)/run-build.log >&2; exit 1; }
	@cat $(BUILD)/left-out.txt >&2
	@exec $(BUILD)/robothost_foreground $(BUILD)/robothost $(ARGS)

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DVIZEZ_FUZZ=ON -DVIZEZ_SANITIZE=ON \
	  -DVIZEZ_BENCH=OFF -DVIZEZ_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	bash tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-tsan:
	cmake -S . -B $(TSAN_BUILD) -DVIZEZ_TSAN=ON -DVIZEZ_BENCH=OFF \
	  -DVIZEZ_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF) >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(notdir $(TSAN_TESTS))
	set -e; for t in $(TSAN_TESTS); do \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 \
	    suppressions=$(CURDIR)/tests/support/tsan_suppressions.txt" \
	    $(TSAN_BUILD)/$$t --gtest_brief=1; \
	done

lint: configure
	bash tools/lint.sh $(BUILD) $(LINT_BASE)

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb: all
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
