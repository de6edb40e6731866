# The page the shells serve: built from frontend/ with npm and linked into the
# executables with .incbin, one symbol pair per file plus a generated lookup
# table (no byte-array sources, so embedding costs nothing to compile).

set(TALDROVE_PAGE_GENERATOR "${CMAKE_SOURCE_DIR}/src/shell/bridge/generate_page.cmake")
set(TALDROVE_FRONTEND_BUILDER "${CMAKE_SOURCE_DIR}/src/shell/bridge/build_frontend.cmake")
find_program(TALDROVE_NPM npm)

# taldrove_embed_page(<target> <function> <dir> [FALLBACK <dir>] [DEPENDS <files>...])
# Adds to <target> the files of <dir> (or of FALLBACK when <dir> has no
# index.html) as `taldrove::bridge::Page <function>()`. The table is
# regenerated on every build and rewritten only when a file changed, so a
# build that changed nothing relinks nothing.
function(taldrove_embed_page target fn dir)
  cmake_parse_arguments(P "" "FALLBACK" "DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/page_${fn}")
  add_custom_target(${target}_${fn}_files
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DFALLBACK=${P_FALLBACK} -DFN=${fn} -DOUT=${out}
            -P ${TALDROVE_PAGE_GENERATOR}
    BYPRODUCTS "${out}.S" "${out}.cpp"
    DEPENDS ${P_DEPENDS} ${TALDROVE_PAGE_GENERATOR}
    COMMENT "Embedding the page files of ${dir}"
    VERBATIM)
  set_source_files_properties("${out}.S" PROPERTIES LANGUAGE ASM GENERATED TRUE)
  set_source_files_properties("${out}.cpp" PROPERTIES GENERATED TRUE)
  target_sources(${target} PRIVATE "${out}.S" "${out}.cpp")
  add_dependencies(${target} ${target}_${fn}_files)
endfunction()

# taldrove_frontend_build(<out_dir> <stamp_var>)
# Runs the page's `npm run build` into <out_dir> whenever a source of the page
# is newer than the last build. Each build folder builds its own copy, so
# parallel builds of several presets never write into one folder.
function(taldrove_frontend_build out_dir stamp_var)
  set(fe "${CMAKE_SOURCE_DIR}/frontend")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/frontend-build.stamp")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${fe}/src/*" "${fe}/public/*" "${fe}/index.html" "${fe}/package.json" "${fe}/package-lock.json"
    "${fe}/vite.config.*" "${fe}/svelte.config.*" "${fe}/tsconfig*.json")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND ${CMAKE_COMMAND} -DFRONTEND=${fe} -DOUT_DIR=${out_dir} -DSTAMP=${stamp} -DNPM=${TALDROVE_NPM}
            -P ${TALDROVE_FRONTEND_BUILDER}
    DEPENDS ${sources} ${TALDROVE_FRONTEND_BUILDER}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(${stamp_var} "${stamp}" PARENT_SCOPE)
endfunction()
