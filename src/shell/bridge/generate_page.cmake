# Writes OUT.S (.incbin of every file of DIR) and OUT.cpp (the table of
# paths) for the page function FN (cmake -P; see cmake/Frontend.cmake).
# Uses FALLBACK when DIR holds no index.html. Each file's digest goes into the
# assembly, so a changed file changes OUT.S even when its name stays.
if(NOT EXISTS "${DIR}/index.html")
  if(NOT FALLBACK)
    message(FATAL_ERROR "page: ${DIR} has no index.html")
  endif()
  set(DIR "${FALLBACK}")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)

set(asm "    .section .rodata.${FN},\"a\",@progbits\n")
set(decls "")
set(rows "")
set(i 0)
foreach(rel ${files})
  set(abs "${DIR}/${rel}")
  file(SHA256 "${abs}" digest)
  string(REPLACE "\\" "\\\\" esc "${abs}")
  string(REPLACE "\"" "\\\"" esc "${esc}")
  string(APPEND asm "    .global ${FN}_f${i}_start\n    .global ${FN}_f${i}_end\n    .balign 16\n${FN}_f${i}_start:  # ${digest}\n    .incbin \"${esc}\"\n${FN}_f${i}_end:\n")
  string(APPEND decls "extern \"C\" const char ${FN}_f${i}_start[], ${FN}_f${i}_end[];\n")
  string(REPLACE "\\" "\\\\" url "/${rel}")
  string(REPLACE "\"" "\\\"" url "${url}")
  string(APPEND rows "    {\"${url}\", {${FN}_f${i}_start, static_cast<size_t>(${FN}_f${i}_end - ${FN}_f${i}_start)}},\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND asm "    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")

set(cpp "// Generated from ${DIR}; do not edit.
#include \"shell/bridge/page.h\"

${decls}
namespace {
const taldrove::bridge::PageFile kFiles[] = {
${rows}};
}  // namespace

namespace taldrove::bridge {
Page ${FN}() { return Page(kFiles); }
}  // namespace taldrove::bridge
")

function(write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
write_if_changed("${OUT}.S" "${asm}")
write_if_changed("${OUT}.cpp" "${cpp}")
