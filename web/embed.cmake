# Writes OUTPUT: a C++ source that holds every file under DIST_DIR (the Vite
# build's output in the build tree) as a byte array and defines
# zorvik::web::Dist() over them. Run at build time by the zorvik_web target;
# without DIST_DIR (or without its index.html) Dist() answers nullptr.
if(EXISTS "${DIST_DIR}")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
else()
  set(files "")
endif()
list(SORT files)

set(arrays "")
set(entries "")
set(have_index FALSE)
set(i 0)
foreach(f IN LISTS files)
  if(f STREQUAL "index.html")
    set(have_index TRUE)
  endif()
  file(READ "${DIST_DIR}/${f}" hex HEX)
  file(SIZE "${DIST_DIR}/${f}" size)
  file(SHA256 "${DIST_DIR}/${f}" sha)
  string(SUBSTRING "${sha}" 0 32 tag)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries
    "    {\"${f}\", File{std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size}), \"\\\"${tag}\\\"\"}},\n")
  math(EXPR i "${i} + 1")
endforeach()

if(have_index)
  set(body "  static const FileTree* tree = new FileTree({\n${entries}  });\n  return tree;\n")
else()
  set(body "  return nullptr;\n")
endif()

set(content "// Generated from the built browser app by web/embed.cmake; do not edit.
#include \"web/dist.h\"

namespace zorvik::web {
namespace {
${arrays}}  // namespace

const FileTree* Dist() {
${body}}

}  // namespace zorvik::web
")

# Rewrite only on change, so an unchanged tree does not trigger a rebuild.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
