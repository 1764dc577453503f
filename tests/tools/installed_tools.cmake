# Installs the build into PREFIX and checks what cmake --install put there (run by CTest).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()

set(expected "${BINDIR}/cod" "${MANDIR}/man1/cod.1")
if(MODULE_DIR)
  list(APPEND expected "${BINDIR}/codview" "${MANDIR}/man1/codview.1" "${MODULE_DIR}/${MODULE_NAME}")
endif()
foreach(file ${expected})
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/${BINDIR}/cod" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^cod [0-9.]+ ")
  message(FATAL_ERROR "installed cod --version: ${status} ${version}")
endif()

if(MODULE_DIR)
  # The installed codview loads the installed module, not the one in the build tree.
  execute_process(COMMAND "${PREFIX}/${BINDIR}/codview" --version OUTPUT_VARIABLE version)
  file(REAL_PATH "${PREFIX}/${MODULE_DIR}/${MODULE_NAME}" module)
  string(FIND "${version}" ", module ${module}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "installed codview does not load ${module}: ${version}")
  endif()
  if(EXISTS "${SAMPLE}")
    execute_process(COMMAND "${PREFIX}/${BINDIR}/codview" "${SAMPLE}" -o "${PREFIX}/shown.png"
                    RESULT_VARIABLE status OUTPUT_VARIABLE shown ERROR_VARIABLE shown)
    if(NOT status EQUAL 0 OR NOT EXISTS "${PREFIX}/shown.png")
      message(FATAL_ERROR "installed codview failed: ${status} ${shown}")
    endif()
  endif()
endif()

# The manual pages format with no warning, where groff is at hand.
find_program(GROFF groff)
if(GROFF)
  foreach(page cod codview)
    if(EXISTS "${PREFIX}/${MANDIR}/man1/${page}.1")
      execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${PREFIX}/${MANDIR}/man1/${page}.1"
                      RESULT_VARIABLE status ERROR_VARIABLE warnings)
      if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "${page}.1: ${warnings}")
      endif()
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE "${PREFIX}")
