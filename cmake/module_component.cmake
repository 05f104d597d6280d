# A module component is a folder of module code (support, random, challenges,
# algorithms).  Its sources are built twice: as a plain static library for
# unit tests, benchmarks and the host tool, and into the shared module (metered
# and unmetered), which compiles every component's sources itself.  The
# component's headers are the target <name>_headers (its include scope and
# those of the components it depends on), which the shared module links.
function(brenmar_module_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name}_headers INTERFACE)
  brenmar_include_scope(${name}_headers)
  list(TRANSFORM ARG_DEPENDS APPEND _headers OUTPUT_VARIABLE depended_headers)
  target_link_libraries(${name}_headers INTERFACE brenmar_abi ${depended_headers})
  set_property(GLOBAL APPEND PROPERTY BRENMAR_MODULE_HEADERS ${name}_headers)
  if(NOT ARG_SOURCES)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${name}_headers ${ARG_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${name}_headers ${ARG_DEPENDS})
  set(absolute "")
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    list(APPEND absolute ${path})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BRENMAR_MODULE_SOURCES ${absolute})
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
function(brenmar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
