# Compiler cache, linker and sanitizers.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1 ${CCACHE_PROGRAM})
endif()

include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=mold" ZORVIK_HAVE_MOLD)
if(ZORVIK_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
# The compiler's cold parts of functions (.text.unlikely) and the start-up code
# (.text.startup) each in one place instead of beside every object's hot code:
# the code pages a running panel touches are fewer (some 0.3 MiB less resident).
check_linker_flag(CXX "-Wl,-z,keep-text-section-prefix" ZORVIK_HAVE_TEXT_PREFIX)
if(ZORVIK_HAVE_TEXT_PREFIX)
  add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

if(ZORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Boost.Stacktrace's libbacktrace back end includes <backtrace.h>, which ships
# in GCC's own include directory. Clang searches it last, after its own
# headers, so only what clang lacks comes from there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  execute_process(COMMAND gcc -print-file-name=include OUTPUT_VARIABLE ZORVIK_GCC_INCLUDE
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_compile_options(-idirafter ${ZORVIK_GCC_INCLUDE})
endif()

# The fuzz build: coverage for libFuzzer and the sanitizers in every library;
# fuzz/ links the fuzzer's main.
if(ZORVIK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
