# Front door: `make run` runs the sampler (on a Pi the kernel board's, which
# reads the sensor; elsewhere the simulated board's), `make test` builds and
# runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# On an ARM Linux host (the Pi itself) `make run` builds the kernel board in
# a build directory of its own; the suite stays on the simulated board.
HOST_SYSTEM ?= $(shell uname -s)
HOST_MACHINE ?= $(shell uname -m)
RUN_BOARD ?= $(if $(and $(filter Linux,$(HOST_SYSTEM)),$(filter arm% aarch64,$(HOST_MACHINE))),linux,sim)
KERNEL_BUILD ?= $(BUILD)-kernel
# The Debian packages that tools/test-packages lists for a command: installed
# as root, otherwise named in one line before anything is built.
need_packages = sh tools/need-packages "make $(1)" $(2)

.PHONY: all build sample run selftest test test-repeat test-sanitize bench package check-target check-armhf clean

all: build

# A configure that fails leaves no cache behind: a half-written one would
# pass for a configured build at the next make.
configure = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) $(1) \
	|| { rm -f $(BUILD)/CMakeCache.txt; exit 1; }

$(BUILD)/CMakeCache.txt:
	$(call configure)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The sampler alone needs no GoogleTest.
sample: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target bme68x-sample

# The kernel board's build of `make run` and `make selftest` on a Pi.
$(KERNEL_BUILD)/CMakeCache.txt:
	cmake -S . -B $(KERNEL_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
		-DBME68X_BOARD=linux -DBUILD_TESTING=OFF || { rm -f $@; exit 1; }

PROGRAM_BUILD = $(if $(filter linux,$(RUN_BOARD)),$(KERNEL_BUILD),$(BUILD))

run: $(PROGRAM_BUILD)/CMakeCache.txt
	cmake --build $(PROGRAM_BUILD) -j $(JOBS) --target bme68x-sample
	$(PROGRAM_BUILD)/app/bme68x-sample

# Runs the sensor self-test, on the same board as `make run`.
selftest: $(PROGRAM_BUILD)/CMakeCache.txt
	cmake --build $(PROGRAM_BUILD) -j $(JOBS) --target bme68x-selftest
	$(PROGRAM_BUILD)/app/bme68x-selftest

# The suite needs the packages of tools/test-packages, GoogleTest among them.
test:
	@$(call need_packages,test,test)
	$(call configure,-DBME68X_REQUIRE_TESTS=ON)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# The suite, then the tests that start the programs (the MQTT tests among
# them, and the README's commands) 20 times over, as many at once as the
# machine has cores: a test that fails only now and then fails here.
test-repeat: test
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS) -L programs \
		--repeat until-fail:20

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS=-DBME68X_SANITIZE=ON

# Prints the mean sample period of the sampler on the simulated board, the
# system calls of one forced cycle and of one scan field of the kernel
# board's sampler, the bus traffic, readouts per field and scan period of
# the scan modes, how late a scan's records are against their deadlines,
# the Prometheus file's replacements and bytes in an hour at the defaults,
# what the MQTT sink costs (period, system calls, bytes, memory; strace),
# the gas baseline's CPU per record in its first hour and after, and a
# million runs of the spool's fuzzer (on /dev/shm where there is one).
bench: $(BUILD)/CMakeCache.txt
	@$(call need_packages,bench,bench)
	cmake --build $(BUILD) -j $(JOBS) --target sample_period bus_calls scan_pace prom_writes \
		gas_baseline_cost
	@# Every benchmark prints its figures, whichever misses a goal; the
	@# status says whether one did.
	@missed=; \
	for bench in sample_period bus_calls scan_pace prom_writes gas_baseline_cost; do \
		$(BUILD)/bench/$$bench || missed="$$missed $$bench"; \
	done; \
	if cmake --build $(BUILD) -j $(JOBS) --target mqtt_cost >/dev/null 2>&1; then \
		$(BUILD)/bench/mqtt_cost || missed="$$missed mqtt_cost"; \
	else echo "mqtt_cost: a build without MQTT"; fi; \
	if cmake --build $(BUILD) -j $(JOBS) --target spool_fuzz >/dev/null 2>&1; then \
		TMPDIR=$$(if [ -d /dev/shm ]; then echo /dev/shm; else echo "$${TMPDIR:-/tmp}"; fi) \
		$(BUILD)/tests/app/spool_fuzz 1000000 1 $(JOBS) || missed="$$missed spool_fuzz"; \
	else echo "spool_fuzz: a build without the tests"; fi; \
	if [ -n "$$missed" ]; then echo "make bench: a figure misses its goal in:$$missed" >&2; exit 1; fi

# Debian packages of the build under $(BUILD)/packages: libbme68x-dev, and
# bme68x-sample for a board build (not for the simulated board).
# The manual pages need help2man.
package:
	@$(call need_packages,package,package)
	$(MAKE) build
	cmake --build $(BUILD) --target package

# The suite as 32-bit ARM hard-float code under qemu-arm (Debian's armhf and
# Cortex-A7 with NEON/VFPv4) and as 64-bit ARM code under qemu-aarch64, the
# kernel board's programs for both through the preload library, their
# packages checked with lintian, the build machine's package under systemd in
# a throwaway Debian root (as root), then the board programs linked against
# the real wiringPi; all under build-target/.
check-target:
	@$(call need_packages,check-target,test package target)
	JOBS=$(JOBS) bash tools/check-target.sh

# The target check's former name.
check-armhf: check-target

clean:
	rm -rf $(BUILD) $(KERNEL_BUILD) build-sanitize build-target
