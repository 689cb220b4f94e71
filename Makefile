# The one place that knows the Debian packages quvar needs: what building and running the
# program needs (make demo, make install), and what only its tests and benchmarks add (make test).
PACKAGES := g++ cmake ninja-build pkg-config \
	libssl-dev libicu-dev libargon2-dev nlohmann-json3-dev libtomlplusplus-dev \
	libfmt-dev libboost-dev groff-base man-db
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev \
	bsdutils zsh fish valgrind chromium nodejs npm

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Where make install puts the program, its man pages and completion scripts; DESTDIR honoured.
PREFIX ?= /usr/local

.PHONY: all deps test-deps configure configure-program build test demo bench clean install uninstall

all: build

# Installs the packages of the list given that are not installed (or provided) yet.
define install_missing
	@provided=$$(dpkg-query -W -f='$${db:Status-Abbrev}|$${Provides}\n' 2>/dev/null | \
		awk -F'|' '$$1 ~ /^ii/ { print $$2 }' | tr ',' '\n' | sed 's/(.*//; s/[[:space:]]//g'); \
	missing=$$(for p in $(1); do \
		dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | grep -q '^install ok installed' || \
		printf '%s\n' $$provided | grep -qx "$$p" || echo "$$p"; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing missing packages:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing </dev/null; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

test-deps:
	$(call install_missing,$(PACKAGES) $(TEST_PACKAGES))

CMAKE_CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	$(if $(CI),-DQUVAR_WERROR=ON)

# Everything, tests and benchmarks included.
configure: test-deps
	@$(CMAKE_CONFIGURE) -DQUVAR_BUILD_TESTS=ON -DQUVAR_BUILD_BENCH=ON >/dev/null

# Enough for the program; a build folder made for the tests keeps them.
configure-program: deps
	@$(CMAKE_CONFIGURE) $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,\
		-DQUVAR_BUILD_TESTS=OFF -DQUVAR_BUILD_BENCH=OFF) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Builds only the program (not the tests or benchmarks), then tells its story.
demo: configure-program
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quvar
	@QUVAR_BIN=$(BUILD_DIR)/quvar bash scripts/demo.sh

# The program with its man pages and completion scripts, nothing else built. Configures only
# a build folder that is not there yet.
install:
	@[ -f $(BUILD_DIR)/CMakeCache.txt ] || $(MAKE) --no-print-directory configure-program
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target quvar quvar_docs
	@$(if $(DESTDIR),DESTDIR="$(DESTDIR)") cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Removes what the last make install wrote (from its manifest in the build folder).
uninstall:
	@$(if $(DESTDIR),DESTDIR="$(DESTDIR)") cmake -DMANIFEST=$(BUILD_DIR)/install_manifest.txt \
		-P cmake/QuvarUninstall.cmake

bench: build
	@$(BUILD_DIR)/bench/quvar_bench
	@$(BUILD_DIR)/bench/quvar_file_bench

clean:
	rm -rf $(BUILD_DIR)
