# Writes OUTPUT: a C++ source that holds every file under DIST_DIR (the Vite
# build's output in the build tree) as a byte array and defines
# zorvik::web::Dist() over them. A file NAME gets the compressed copies
# ENC_DIR/NAME.gz and ENC_DIR/NAME.br beside it where those exist (written by
# zorvik_web_compress). Run at build time by the zorvik_web target; without
# DIST_DIR (or without its index.html) Dist() answers nullptr.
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

# Appends the bytes of PATH as the array kFile<i> and sets OUT to the two
# initializers of their view and a strong tag of them.
function(embed_bytes path out)
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  file(SHA256 "${path}" sha)
  string(SUBSTRING "${sha}" 0 32 tag)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${i}[] = {\n    ${bytes}0x00};\n")
  math(EXPR next "${i} + 1")
  set(i ${next} PARENT_SCOPE)
  set(arrays "${arrays}" PARENT_SCOPE)
  set(${out} "std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size}), \"\\\"${tag}\\\"\""
      PARENT_SCOPE)
endfunction()

foreach(f IN LISTS files)
  if(f STREQUAL "index.html")
    set(have_index TRUE)
  endif()
  embed_bytes("${DIST_DIR}/${f}" plain)
  set(gzip "{}")
  set(brotli "{}")
  if(DEFINED ENC_DIR AND EXISTS "${ENC_DIR}/${f}.gz")
    embed_bytes("${ENC_DIR}/${f}.gz" gzip)
    set(gzip "{${gzip}}")
  endif()
  if(DEFINED ENC_DIR AND EXISTS "${ENC_DIR}/${f}.br")
    embed_bytes("${ENC_DIR}/${f}.br" brotli)
    set(brotli "{${brotli}}")
  endif()
  string(APPEND entries "    {\"${f}\", File{${plain}, ${gzip}, ${brotli}}},\n")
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
