# make        build everything into build/
# make test   build and run every test
# make run    build and start the emulated robot with the Dezarazu object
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

.PHONY: all configure test run clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run: all
	@if [ -x $(BUILD)/robothost ]; then exec $(BUILD)/robothost $(ARGS); \
	else echo "The emulated robot (robothost) is not built yet." >&2; exit 1; fi

clean:
	rm -rf $(BUILD)
