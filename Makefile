# The one place that knows the Debian packages quvar needs.
PACKAGES := g++ cmake ninja-build pkg-config \
	libssl-dev libicu-dev libargon2-dev nlohmann-json3-dev libtomlplusplus-dev \
	libfmt-dev libboost-dev libgtest-dev libgmock-dev libbenchmark-dev \
	groff-base bsdutils zsh fish

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' "$$p" 2>/dev/null | grep -q '^install ok installed' || echo "$$p"; \
	done); \
	if [ -n "$$missing" ]; then \
		echo "Installing missing packages:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing </dev/null; \
	fi

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
		$(if $(CI),-DQUVAR_WERROR=ON) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@QUVAR_BIN=$(BUILD_DIR)/quvar bash scripts/demo.sh

bench: build
	@$(BUILD_DIR)/bench/quvar_bench
	@$(BUILD_DIR)/bench/quvar_file_bench

clean:
	rm -rf $(BUILD_DIR)
