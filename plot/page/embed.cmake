# Builds the page into the program: page.html with page.css and page.js put
# in where it names them, and the hashes of both in its Content-Security-
# Policy, so that the browser runs that script and that style and nothing
# else. The result is split where the data goes (@DATA@) and written to
# OUT as C++ data: page_head and page_tail.
#
# usage: cmake -DPAGE_DIR=plot/page -DOUT=page_data.cpp -P embed.cmake

# The CSP names a hash in base64; CMake gives it in hex. 64 hex digits and
# two of padding are 22 groups of three, each two base64 digits; the last
# of the 44 is the padding's, and base64 writes "=" there.
function(sha256_base64 file out)
  file(SHA256 "${file}" hex)
  set(digits "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(b64 "")
  foreach(at RANGE 0 63 3)
    string(SUBSTRING "${hex}00" ${at} 3 group)
    math(EXPR value "0x${group}")
    math(EXPR high "${value} >> 6")
    math(EXPR low "${value} & 63")
    string(SUBSTRING "${digits}" ${high} 1 a)
    string(SUBSTRING "${digits}" ${low} 1 b)
    string(APPEND b64 "${a}${b}")
  endforeach()
  string(SUBSTRING "${b64}" 0 43 b64)
  set(${out} "${b64}=" PARENT_SCOPE)
endfunction()

file(READ "${PAGE_DIR}/page.html" html)
file(READ "${PAGE_DIR}/page.css" css)
file(READ "${PAGE_DIR}/page.js" js)
sha256_base64("${PAGE_DIR}/page.css" style_hash)
sha256_base64("${PAGE_DIR}/page.js" script_hash)
string(REPLACE "@STYLE_HASH@" "${style_hash}" html "${html}")
string(REPLACE "@SCRIPT_HASH@" "${script_hash}" html "${html}")
# The style and script go in as they are, so that their hashes are those of
# the files.
string(REPLACE "@STYLE@" "${css}" html "${html}")
string(REPLACE "@SCRIPT@" "${js}" html "${html}")
string(FIND "${html}" "@DATA@" at)
if(at LESS 0)
  message(FATAL_ERROR "${PAGE_DIR}/page.html has no @DATA@")
endif()
string(SUBSTRING "${html}" 0 ${at} head)
math(EXPR after "${at} + 6")
string(SUBSTRING "${html}" ${after} -1 tail)

# Each part as bytes, through a file: CMake reads a file as hex, not a
# string.
function(as_bytes text out)
  file(WRITE "${OUT}.part" "${text}")
  file(READ "${OUT}.part" hex HEX)
  string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()
as_bytes("${head}" head_bytes)
as_bytes("${tail}" tail_bytes)
file(REMOVE "${OUT}.part")
file(WRITE "${OUT}" "// Made by plot/page/embed.cmake from plot/page/; not to be edited.
#include \"plot.hpp\"

namespace {
const unsigned char head[] = {${head_bytes}};
const unsigned char tail[] = {${tail_bytes}};
} // namespace

const std::string_view page_head(reinterpret_cast<const char *>(head),
                                 sizeof head);
const std::string_view page_tail(reinterpret_cast<const char *>(tail),
                                 sizeof tail);
")
