# Include scopes.  Sources include each other by their path from the project
# root ("support/fault.hpp", "host/model/formula.hpp"), yet no target sees the
# whole root: each library publishes a folder of its own in the build tree,
# holding only a link to its source folder under that same path.  A target
# can include a header only when it links the library that owns it, so an
# include against the dependency direction is a missing file (and the
# layering test names it, tests/layering).
#
# Paths written into the binaries (the places fault reports name) stay the
# sources' own, relative to the project root, whichever scope found them:
# each scope maps its folder away with -ffile-prefix-map.
set(BRENMAR_SCOPES_DIR ${CMAKE_BINARY_DIR}/include-scopes)

# brenmar_include_scope(target [folder...]) publishes each folder (relative to
# the project root; default: the current source folder) to `target` and,
# unless it is an executable, to everything that links it.
function(brenmar_include_scope target)
  set(folders ${ARGN})
  if(NOT folders)
    cmake_path(RELATIVE_PATH CMAKE_CURRENT_SOURCE_DIR BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE folders)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(visibility INTERFACE)
  elseif(type STREQUAL "EXECUTABLE")
    set(visibility PRIVATE)
  else()
    set(visibility PUBLIC)
  endif()
  foreach(folder IN LISTS folders)
    string(REPLACE "/" "." scope_name ${folder})
    set(scope ${BRENMAR_SCOPES_DIR}/${scope_name})
    cmake_path(GET folder PARENT_PATH parent)
    file(MAKE_DIRECTORY ${scope}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${scope}/${folder} SYMBOLIC)
    target_include_directories(${target} ${visibility} $<BUILD_INTERFACE:${scope}>)
    target_compile_options(${target} ${visibility} $<BUILD_INTERFACE:-ffile-prefix-map=${scope}/=>)
  endforeach()
endfunction()
