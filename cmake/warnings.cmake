# Warnings for the project's own targets; call quorvane_warnings(target).
function(quorvane_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()

# The libraries that make up the codec: no platform, hidden symbols (only the public interface is
# exported from the shared library), the project's warnings.
function(quorvane_pure_library target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
    # Inline variables as plain weak symbols, which the static library's prelink can make local.
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  quorvane_warnings(${target})
endfunction()
