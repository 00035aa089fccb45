# Two entry points for a newcomer on a fresh Debian machine; see README.md.
JOBS ?= $(shell nproc)
TEST_DIR ?= build/test
DEMO_DIR ?= build/release

.PHONY: test demo deps build-test build-demo clean

deps:
	bash scripts/install-deps.sh

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCURBWARDEN_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

build-demo: deps
	cmake -S . -B $(DEMO_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(DEMO_DIR) -j $(JOBS)

demo: build-demo
	@echo "Curbwarden: no application yet; the libraries, benchmarks and tools are built in $(DEMO_DIR)."
	@echo "Rendering the synthetic scene of one vehicle stopping on lane 1 (mask and frames) into build/demo-scene:"
	$(DEMO_DIR)/tools/scenegen/scenegen tests/fixtures/scenes/stop_lane1.scene build/demo-scene
	@ls build/demo-scene

clean:
	rm -rf build
