# Sanitizer and fuzzing instrumentation for a whole build tree.
#
# BRENMAR_SANITIZE names the sanitizers every target is compiled and linked
# with ("address,undefined", "thread", or empty for none).  The module .so is
# instrumented like everything else: a shared object built with -fsanitize
# leaves the sanitizer runtime's symbols undefined, and the instrumented host
# executable that dlopens it provides them (clang links the runtime statically
# into executables and exports its interface).  So an instrumented module can
# only be loaded by an instrumented host.
#
# BRENMAR_FUZZ_COVERAGE adds libFuzzer's coverage instrumentation
# (-fsanitize=fuzzer-no-link) to every target, so the libraries a fuzz target
# links guide the fuzzer; the fuzz targets themselves link -fsanitize=fuzzer.
#
# Code loaded into the compiler (the metering pass plugin and the library it
# is made of) is exempt from both: the uninstrumented compiler cannot provide
# a sanitizer runtime.  A target is exempt when its BRENMAR_UNINSTRUMENTED
# property is true; the pass's targets get it at the end of configuration.
set(BRENMAR_SANITIZE "" CACHE STRING "Sanitizers for every target but the metering pass (address,undefined | thread)")
option(BRENMAR_FUZZ_COVERAGE "Instrument every target for libFuzzer coverage" OFF)

set(brenmar_instrument_flags "")
if(BRENMAR_SANITIZE)
  list(APPEND brenmar_instrument_flags -fsanitize=${BRENMAR_SANITIZE} -fno-omit-frame-pointer)
  if(BRENMAR_SANITIZE MATCHES "undefined")
    # Any undefined behaviour fails the test that triggers it, not only a report.
    list(APPEND brenmar_instrument_flags -fno-sanitize-recover=all)
  endif()
endif()
if(BRENMAR_FUZZ_COVERAGE)
  list(APPEND brenmar_instrument_flags -fsanitize=fuzzer-no-link)
endif()

# Every target of metering/pass: the pass's library and each of its plugins.
function(brenmar_exempt_compiler_plugins)
  # The folder is part of the build only when the pass is built here (not in
  # builds without metering or with a plugin built elsewhere).
  set(pass_folder ${CMAKE_SOURCE_DIR}/metering/pass)
  get_property(metering_folders DIRECTORY ${CMAKE_SOURCE_DIR}/metering PROPERTY SUBDIRECTORIES)
  if(NOT pass_folder IN_LIST metering_folders)
    return()
  endif()
  get_property(targets DIRECTORY ${pass_folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    set_property(TARGET ${target} PROPERTY BRENMAR_UNINSTRUMENTED ON)
  endforeach()
endfunction()

if(brenmar_instrument_flags)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL brenmar_exempt_compiler_plugins)
  set(brenmar_instrumented "$<NOT:$<BOOL:$<TARGET_PROPERTY:BRENMAR_UNINSTRUMENTED>>>")
  string(REPLACE ";" "$<SEMICOLON>" brenmar_flag_list "${brenmar_instrument_flags}")
  add_compile_options("$<${brenmar_instrumented}:${brenmar_flag_list}>")
  add_link_options("$<${brenmar_instrumented}:${brenmar_flag_list}>")
  message(STATUS "brenmar: instrumented with ${brenmar_instrument_flags}")
endif()
