# Builds the page into OUT_DIR with npm (cmake -P; see cmake/Frontend.cmake).
# Without frontend/package.json or its installed packages there is nothing to
# build: the shells then embed the placeholder page, and the stamp is not
# written so the next build tries again.
if(NOT EXISTS "${FRONTEND}/package.json")
  message(STATUS "frontend: no package.json yet; the placeholder page is embedded")
  file(REMOVE_RECURSE "${OUT_DIR}")
  return()
endif()
if(NOT EXISTS "${FRONTEND}/node_modules")
  message(WARNING "frontend: packages not installed; run scripts/setup.sh and build again. "
                  "Until then the placeholder page is embedded.")
  file(REMOVE_RECURSE "${OUT_DIR}")
  return()
endif()
if(NOT NPM)
  message(FATAL_ERROR "frontend: npm not found; run scripts/setup.sh")
endif()
execute_process(
  COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${FRONTEND}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "frontend: npm run build failed (${rc})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "frontend: npm run build wrote no index.html into ${OUT_DIR}")
endif()
file(TOUCH "${STAMP}")
