# The fuzz targets' programs: one per fuzz/*_fuzzer.cpp, with the libraries and extra sources each
# needs. The libFuzzer build (fuzz/CMakeLists.txt) and the regression replays of the test build
# (tests/hostile/CMakeLists.txt) both make their programs here.
set(QUORVANE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
file(GLOB QUORVANE_FUZZ_SOURCES CONFIGURE_DEPENDS ${QUORVANE_FUZZ_DIR}/*_fuzzer.cpp)

# A program `program` of the target whose source is `source`.
function(quorvane_fuzz_program program source)
  get_filename_component(target ${source} NAME_WE)
  add_executable(${program} ${source} ${PROJECT_SOURCE_DIR}/tests/support/global_heap_default.cpp)
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${program} PRIVATE plugin decode_module decode encoder quorvane_interface global_heap_blocks
    platform)
  if(target STREQUAL info_fuzzer)
    # `cod info` prints through its own source file; the target links it with the picture I/O.
    target_sources(${program} PRIVATE ${PROJECT_SOURCE_DIR}/tools/cod_info.cpp ${PROJECT_SOURCE_DIR}/tools/cod_read.cpp)
    target_link_libraries(${program} PRIVATE image_io command_line)
  elseif(target STREQUAL picture_fuzzer)
    target_link_libraries(${program} PRIVATE image_io)
  elseif(target MATCHES "^module_")
    # The module targets load the module file through the host, as a browser would.
    if(TARGET npquorv32 AND TARGET host)
      target_link_libraries(${program} PRIVATE host)
      target_compile_definitions(${program} PRIVATE QUORVANE_MODULE_PATH="$<TARGET_FILE:npquorv32>")
      add_dependencies(${program} npquorv32)
    else()
      set_target_properties(${program} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endif()
endfunction()
