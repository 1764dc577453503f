# Writes a file of the desktop integration at install time, with the paths of the installed
# programs and libraries: the prefix is known only then (cmake --install --prefix P).
# In: QV_TEMPLATE (source), QV_DESTINATION (folder under the prefix, or absolute), QV_NAME (file name),
#     QV_BINDIR and QV_LIBDIR (as configured, relative to the prefix or absolute), QV_COD (optional:
#     the cod to name instead of the installed one).
foreach(kind BINDIR LIBDIR)
  if(IS_ABSOLUTE "${QV_${kind}}")
    set(QV_FULL_${kind} "${QV_${kind}}")
  else()
    set(QV_FULL_${kind} "${CMAKE_INSTALL_PREFIX}/${QV_${kind}}")
  endif()
endforeach()
set(COD "${QV_FULL_BINDIR}/cod")
if(QV_COD)
  set(COD "${QV_COD}")
endif()
set(LIBQUORVANE "${QV_FULL_LIBDIR}/libquorvane.so.1")
if(IS_ABSOLUTE "${QV_DESTINATION}")
  set(target "$ENV{DESTDIR}${QV_DESTINATION}/${QV_NAME}")
else()
  set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QV_DESTINATION}/${QV_NAME}")
endif()
message(STATUS "Installing: ${target}")
configure_file("${QV_TEMPLATE}" "${target}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${target}")
