# What `cmake --install <build> --prefix P` puts under P:
#
#   bin/sat-host                     the tool; it loads its module from ../lib
#   lib/brenmar.so, lib/brenmar-unmetered.so
#                                    the solver module, metered and not
#   lib/brenmar.so.json              the module's build facts (sat-host
#                                    module-info shows them)
#   include/brenmar/module_abi.h     the module's C interface
#   include/host/{model,runtime}/    the host runtime's headers (C++20)
#   lib/libbrenmar_host_runtime.a, lib/libbrenmar_host_model.a
#                                    the host runtime: loading a module, the
#                                    shared allocator, calls in child processes
#   lib/cmake/brenmar/               find_package(brenmar): brenmar::host_runtime
#   lib/pkgconfig/brenmar-host.pc    the same for pkg-config
#
# A host links brenmar::host_runtime (or `pkg-config --cflags --libs
# brenmar-host`); the module resolves the runtime's allocator functions from
# the host executable, so the runtime's link options export the executable's
# symbols (-Wl,--export-dynamic).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/brenmar/module_abi.h DESTINATION include/brenmar)

if(TARGET brenmar_module)
  install(TARGETS brenmar_module brenmar_module_unmetered LIBRARY DESTINATION lib)
  install(FILES ${BRENMAR_MODULE_FACTS_FILE} DESTINATION lib)
endif()

if(BRENMAR_HOST)
  install(TARGETS sat-host RUNTIME DESTINATION bin)

  set_target_properties(brenmar_abi PROPERTIES EXPORT_NAME abi)
  set_target_properties(brenmar_metering_names PROPERTIES EXPORT_NAME metering_names)
  set_target_properties(brenmar_host_model PROPERTIES EXPORT_NAME host_model)
  set_target_properties(brenmar_host_runtime PROPERTIES EXPORT_NAME host_runtime)
  target_include_directories(brenmar_host_model PUBLIC $<INSTALL_INTERFACE:include>)
  target_link_options(brenmar_host_runtime INTERFACE $<INSTALL_INTERFACE:LINKER:--export-dynamic>)
  install(TARGETS brenmar_abi brenmar_metering_names brenmar_host_model brenmar_host_runtime
          EXPORT brenmarTargets
          ARCHIVE DESTINATION lib
          INCLUDES DESTINATION include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/model ${PROJECT_SOURCE_DIR}/host/runtime
          DESTINATION include/host
          FILES_MATCHING PATTERN "*.hpp")
  install(EXPORT brenmarTargets NAMESPACE brenmar:: DESTINATION lib/cmake/brenmar)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmarConfig.cmake.in [=[
@PACKAGE_INIT@
# The host runtime's own dependencies (it is a static library).
include(CMakeFindDependencyMacro)
find_dependency(OpenSSL COMPONENTS Crypto)
find_dependency(ZLIB)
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
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmar-host.pc [=[
prefix=${pcfiledir}/../..
includedir=${prefix}/include
libdir=${prefix}/lib

Name: brenmar-host
Description: Host runtime of the brenmar solver module: loading it, its shared allocator, calls in child processes
Version: @PROJECT_VERSION@
Requires: libcrypto zlib liblzma libzstd
Cflags: -I${includedir} -std=c++20
Libs: -L${libdir} -lbrenmar_host_runtime -lbrenmar_host_model -lbz2 -ldl -Wl,--export-dynamic
]=])
  file(READ ${CMAKE_CURRENT_BINARY_DIR}/brenmar-host.pc pc_text)
  string(REPLACE "@PROJECT_VERSION@" "${PROJECT_VERSION}" pc_text "${pc_text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/brenmar-host.pc "${pc_text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/brenmar-host.pc DESTINATION lib/pkgconfig)
endif()
