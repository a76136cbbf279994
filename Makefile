# Two commands do all the set-up: `make run` builds and shows a bundled sample, `make test`
# builds and passes every test. Other builds go to build-<name>/.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
CMAKE_FLAGS ?=
# Every core, unless CMAKE_BUILD_PARALLEL_LEVEL in the environment names how many jobs.
JOBS := $(if $(CMAKE_BUILD_PARALLEL_LEVEL),,-j)
SAMPLE ?= samples/starfield.cam

.PHONY: all configure build run test check-deps clean bench install package

all: build

check-deps:
	@tools/check_deps.sh

configure: check-deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -G "$(GENERATOR)" $(CMAKE_FLAGS)
	@test -z "$(CMAKE_FLAGS)" || cmake $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) $(JOBS)

# Only what the sample run needs: greyview with its modules, its decoder and the driver file.
run: configure
	cmake --build $(BUILD) $(JOBS) --target greyview
	@tools/run_sample.sh $(BUILD) $(SAMPLE)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j 4 --timeout 300

bench:
	@tools/check_deps.sh
	cmake -S . -B build-bench -G "$(GENERATOR)" -DCMAKE_BUILD_TYPE=Release -DGREYVIEW_BENCH=ON
	cmake --build build-bench $(JOBS)
	bench/run_bench.py build-bench

install: build
	cmake --install $(BUILD)

# The Debian package $(BUILD)/greyview_<version>_<arch>.deb, from a Release build for /usr with
# Debian's hardening flags (stack protector, fortified calls, read-only relocations, bind now).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: check-deps
	@test -f build-package/CMakeCache.txt || \
	  CXXFLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" LDFLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  cmake -S . -B build-package -G "$(GENERATOR)" \
	  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DGREYVIEW_TESTS=OFF \
	  -DGREYVIEW_PACKAGE_OUTPUT="$(abspath $(BUILD))"
	cmake --build build-package --target package

clean:
	rm -rf $(BUILD)
