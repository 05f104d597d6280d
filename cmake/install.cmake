# What `cmake --install <build> --prefix P` puts under P:
#
#   bin/sat-host                     the tool; it loads its module from ../lib
#   lib/brenmar.so                   the solver module
#   lib/brenmar-unmetered.so         its unmetered twin, when it was built
#                                    (./scripts/run.sh builds only the main
#                                    targets; the install says what it skipped)
#   lib/brenmar.so.json              the module's build facts (sat-host
#                                    module-info shows them)
#   include/brenmar/module_abi.h     the module's C interface
#   include/host/{model,runtime,dimacs}/
#                                    the host runtime's headers (C++20)
#   lib/libbrenmar_host_runtime.a, lib/libbrenmar_host_model.a,
#   lib/libbrenmar_host_dimacs.a     the host runtime: loading a module, the
#                                    shared allocator, calls in child
#                                    processes; the DIMACS reader and writer
#   lib/cmake/brenmar/               find_package(brenmar): brenmar::host_runtime,
#                                    brenmar::host_dimacs, brenmar::abi
#   lib/pkgconfig/brenmar-abi.pc     the C interface alone, for a host in C
#   lib/pkgconfig/brenmar-host.pc    the C++ host runtime and DIMACS reader
#
# A C++ host links brenmar::host_runtime (it carries C++20 as a compile
# feature, so a compiler's default standard does) or uses `pkg-config
# --cflags --libs brenmar-host`; a C host uses brenmar::abi or `pkg-config
# --cflags brenmar-abi`.  The module resolves the runtime's allocator
# functions from the host executable, so the runtime's link options export
# the executable's symbols (-Wl,--export-dynamic).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/brenmar/module_abi.h DESTINATION include/brenmar)

# A .pc file written under the build folder with the project's version, then installed.
function(brenmar_install_pc_file name)
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc pc_text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" pc_text "${pc_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc "${pc_text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION lib/pkgconfig)
endfunction()

# pkg-config for a host in C: the C interface alone, so that no C++ flag
# reaches a C compiler.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmar-abi.pc [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include

Name: brenmar-abi
Description: C interface of the brenmar solver module (brenmar/module_abi.h), for a host in C
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
]=])
brenmar_install_pc_file(brenmar-abi)

if(TARGET brenmar_module)
  install(TARGETS brenmar_module LIBRARY DESTINATION lib)
  # Optional modules: installed when they were built, named when they were not.
  foreach(optional brenmar_module_unmetered)
    install(TARGETS ${optional} LIBRARY DESTINATION lib OPTIONAL)
    install(CODE "
      if(NOT EXISTS \"$<TARGET_FILE:${optional}>\")
        message(STATUS \"Skipped $<TARGET_FILE_NAME:${optional}>: not built (cmake --build <build> --target ${optional})\")
      endif()")
  endforeach()
  install(FILES ${BRENMAR_MODULE_FACTS_FILE} DESTINATION lib)
endif()

if(BRENMAR_HOST)
  install(TARGETS sat-host RUNTIME DESTINATION bin)

  set_target_properties(brenmar_abi PROPERTIES EXPORT_NAME abi)
  set_target_properties(brenmar_metering_names PROPERTIES EXPORT_NAME metering_names)
  set_target_properties(brenmar_host_model PROPERTIES EXPORT_NAME host_model)
  set_target_properties(brenmar_host_runtime PROPERTIES EXPORT_NAME host_runtime)
  set_target_properties(brenmar_host_dimacs PROPERTIES EXPORT_NAME host_dimacs)
  target_include_directories(brenmar_host_model PUBLIC $<INSTALL_INTERFACE:include>)
  # The headers use C++20 (std::span and others): a host compiled with its
  # compiler's default standard gets it through the targets.
  target_compile_features(brenmar_host_model INTERFACE cxx_std_20)
  target_link_options(brenmar_host_runtime INTERFACE $<INSTALL_INTERFACE:LINKER:--export-dynamic>)
  install(TARGETS brenmar_abi brenmar_metering_names brenmar_host_model brenmar_host_runtime brenmar_host_dimacs
          EXPORT brenmarTargets
          ARCHIVE DESTINATION lib
          INCLUDES DESTINATION include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/model ${PROJECT_SOURCE_DIR}/host/runtime ${PROJECT_SOURCE_DIR}/host/dimacs
          DESTINATION include/host
          FILES_MATCHING PATTERN "*.hpp")
  install(EXPORT brenmarTargets NAMESPACE brenmar:: DESTINATION lib/cmake/brenmar)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmarConfig.cmake.in [=[
@PACKAGE_INIT@
# The host runtime's own dependencies (it is a static library).
include(CMakeFindDependencyMacro)
find_dependency(LibLZMA)
find_dependency(BZip2)
find_dependency(zstd CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/brenmarTargets.cmake")
]=])
  configure_package_config_file(${CMAKE_CURRENT_BINARY_DIR}/brenmarConfig.cmake.in
                                ${CMAKE_CURRENT_BINARY_DIR}/brenmarConfig.cmake
                                INSTALL_DESTINATION lib/cmake/brenmar)
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/brenmarConfigVersion.cmake
                                   VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenmarConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/brenmarConfigVersion.cmake
          DESTINATION lib/cmake/brenmar)
  # pkg-config for a C++ host; it requires the C interface's.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmar-host.pc [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include
libdir=${prefix}/lib

Name: brenmar-host
Description: C++20 host runtime of the brenmar solver module: loading it, its shared allocator, calls in child processes, DIMACS files
Version: @PROJECT_VERSION@
Requires: brenmar-abi nettle zlib liblzma libzstd
Cflags: -std=c++20
Libs: -L${libdir} -lbrenmar_host_dimacs -lbrenmar_host_runtime -lbrenmar_host_model -lbz2 -ldl -Wl,--export-dynamic
]=])
  brenmar_install_pc_file(brenmar-host)
endif()
