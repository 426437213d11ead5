# ZorvikPanel: `make run` builds the panel and runs it on the demo data tree;
# `make test` installs what is missing, builds with sanitizers and runs every
# test, then runs each fuzz target briefly; `make fuzz` runs them longer;
# `make install` puts the release build on a server, for systemd.
JOBS ?= $(shell nproc)
RUN_BUILD := build/run
TEST_BUILD := build/test
FUZZ_BUILD := build/fuzz
# Seconds each fuzz target runs under `make fuzz` (`make test` gives each 2).
FUZZ_SECONDS ?= 300
DEMO ?= $(CURDIR)/demo
# Where `make install` puts the panel (below DESTDIR when set).
PREFIX ?= /usr/local/zorvik

.PHONY: deps run build test fuzz clean demo install

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVIK_TESTS=OFF
	cmake --build $(RUN_BUILD) -j $(JOBS)

# The sandbox: writes on, the panel's own task processor, every host program
# a stand-in of $(DEMO)/bin that records its call in $(DEMO)/log/programs.log.
demo:
	./scripts/demo-tree.sh --sandbox $(DEMO)

# Serves the demo tree on 127.0.0.1 at the demo's port (the port= of its custom
# file, which also points every path and program setting inside $(DEMO)). Development mode
# with a fresh random password for the demo accounts, printed here. A private
# MariaDB (the tests' server script: no network, its own data directory) runs
# beside it for the database screens, written into the demo's conf/mysql.conf,
# and is stopped when the panel ends; when it cannot start, the panel runs
# without it.
MARIADB_ENV := $(DEMO)/mariadb.env
run: build demo
	@port=$$(sed -n 's/^port=//p' $(DEMO)/zorvik/custom/zorvik.conf | tail -n 1); \
	pass=$$(openssl rand -hex 8); \
	dev=""; for u in admin resel alice bob carol; do dev="$$dev$${dev:+,}$$u:$$pass"; done; \
	if ./scripts/test-mariadb.sh start $(MARIADB_ENV); then \
	  cp "$$(sed -n 's/^mysql_conf=//p' $(MARIADB_ENV))" $(DEMO)/directadmin/conf/mysql.conf; \
	  trap './scripts/test-mariadb.sh stop $(MARIADB_ENV)' EXIT; trap : INT TERM; \
	else \
	  echo "MariaDB did not start: the database screens answer 503 (see scripts/test-mariadb.sh)"; \
	fi; \
	echo "ZorvikPanel: http://127.0.0.1:$$port/"; \
	echo "Sign in as admin, resel, alice, bob or carol with the password $$pass"; \
	echo "Host programs are stand-ins; their calls go to $(DEMO)/log/programs.log"; \
	$(RUN_BUILD)/bin/zorvik serve --da-root $(DEMO)/directadmin \
	  --custom $(DEMO)/zorvik/custom/zorvik.conf --listen 127.0.0.1:$$port --log-dir - --dev "$$dev"

test: deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVIK_SANITIZE=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) -j $(JOBS) --output-on-failure --timeout 300
	$(fuzz_build)
	FUZZ_SECONDS=2 ctest --test-dir $(FUZZ_BUILD) -j $(JOBS) --output-on-failure --timeout 120

# The libFuzzer targets of fuzz/, built with clang in a tree of their own. Each
# run starts from the committed seeds in fuzz/corpus/<target>; what it finds
# goes to $(FUZZ_BUILD)/fuzz/work/<target>; a crash fails the run and leaves
# its input there as crash-*.
define fuzz_build
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DZORVIK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
endef

fuzz: deps
	$(fuzz_build)
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(FUZZ_BUILD) -j $(JOBS) --output-on-failure \
	  --timeout $$(( $(FUZZ_SECONDS) + 120 ))

# The release program, its systemd unit zorvik.service, an empty custom file
# with the defaults commented and the log and state folders (scripts/install.sh).
install: build
	PREFIX=$(PREFIX) DESTDIR=$(DESTDIR) ./scripts/install.sh $(RUN_BUILD)/bin/zorvik

clean:
	rm -rf build
