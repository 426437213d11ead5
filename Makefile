# ZorvikPanel: `make run` builds the panel and runs it on the demo data tree;
# `make test` installs what is missing, builds with sanitizers and runs every test.
JOBS ?= $(shell nproc)
RUN_BUILD := build/run
TEST_BUILD := build/test
DEMO ?= $(CURDIR)/demo

.PHONY: deps run build test clean demo

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

demo:
	./scripts/demo-tree.sh $(DEMO)

run: build demo
	$(RUN_BUILD)/bin/zorvik check --da-root $(DEMO)/directadmin --custom $(DEMO)/zorvik/custom/zorvik.conf

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) -j $(JOBS) --output-on-failure --timeout 300

clean:
	rm -rf build
