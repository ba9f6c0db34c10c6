BUILD_DIR ?= build
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build run test bench fuzz clean

all: build

bootstrap:
	@bash scripts/bootstrap

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD_DIR)/build.ninja

build: bootstrap configure
	cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/quirepad

test: build
	bash scripts/run-tests $(BUILD_DIR)

bench: bootstrap
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DQUIREPAD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR)-bench --target benchmarks
	@for b in $$(find $(BUILD_DIR)-bench/bench -maxdepth 1 -type f -name 'bench_*' -executable); do echo "== $$b"; $$b; done

# Each fuzz target for FUZZ_SECONDS (FUZZ_TARGETS="a b" for some only), in a
# clang build with the sanitizers of its own.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	cmake -S . -B $(BUILD_DIR)-fuzz -G Ninja -DQUIREPAD_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR)-fuzz --target fuzzers
	bash scripts/run-fuzz $(BUILD_DIR)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-fuzz
