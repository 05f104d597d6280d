# Writes OUTPUT, the build facts of a module (the side file brenmar.so.json
# beside brenmar.so): what decides the module's code and with it its
# digest, for rebuilding the module a result names.  The module carries none
# of it (a fact such as the revision would change its digest at every
# commit), and the file names no path of the build, so identical builds
# write identical files.
#
#   cmake -DMODULE=... -DOUTPUT=... -DSOURCE_DIR=... -DSOURCE_FOLDERS=a;b
#         -DCOMPILER=... -DLLVM_VERSION=... -DTARGET=... -DBUILD_TYPE=...
#         -DFLAGS=... -DPLACEMENT=... -DPROFILE=<file or empty>
#         -DPACKAGES=<Debian packages> -DSANITIZE=<sanitizers or empty>
#         -P module_build_facts.cmake
cmake_minimum_required(VERSION 3.25)

# The sources: every file of the module's folders, by its path from the
# project root and its own digest, in byte order of the paths.
set(listing "")
set(files "")
foreach(folder IN LISTS SOURCE_FOLDERS)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/*")
  list(APPEND files ${found})
endforeach()
list(SORT files COMPARE STRING)
foreach(relative IN LISTS files)
  file(SHA256 "${SOURCE_DIR}/${relative}" digest)
  string(APPEND listing "${digest}  ${relative}\n")
endforeach()
string(SHA256 sources_sha256 "${listing}")
list(LENGTH files source_count)

file(SHA256 "${MODULE}" module_sha256)
get_filename_component(module_name "${MODULE}" NAME)

set(json "{}")
string(JSON json SET "${json}" module "\"${module_name}\"")
string(JSON json SET "${json}" module_sha256 "\"${module_sha256}\"")
string(JSON json SET "${json}" target "\"${TARGET}\"")
string(JSON json SET "${json}" compiler "\"${COMPILER}\"")
string(JSON json SET "${json}" llvm_version "\"${LLVM_VERSION}\"")
string(JSON json SET "${json}" build_type "\"${BUILD_TYPE}\"")
string(STRIP "${FLAGS}" FLAGS)
string(REPLACE "\\" "\\\\" FLAGS "${FLAGS}")
string(REPLACE "\"" "\\\"" FLAGS "${FLAGS}")
string(JSON json SET "${json}" flags "\"${FLAGS}\"")
string(JSON json SET "${json}" metering_placement "\"${PLACEMENT}\"")
# An instrumented module carries the sanitizers' checks (and is metered with them).
if(SANITIZE)
  string(JSON json SET "${json}" sanitizers "\"${SANITIZE}\"")
else()
  string(JSON json SET "${json}" sanitizers "null")
endif()
if(PROFILE)
  file(SHA256 "${PROFILE}" profile_sha256)
  string(JSON json SET "${json}" block_profile_sha256 "\"${profile_sha256}\"")
else()
  string(JSON json SET "${json}" block_profile_sha256 "null")
endif()
string(JSON json SET "${json}" sources_sha256 "\"${sources_sha256}\"")
string(JSON json SET "${json}" source_files "${source_count}")

# The Debian packages that supply the compiler, the linker and the C and C++
# runtimes linked into the module, with their installed versions.
set(packages "{}")
find_program(dpkg_query dpkg-query)
if(dpkg_query)
  foreach(package IN LISTS PACKAGES)
    execute_process(COMMAND ${dpkg_query} -W -f=\${Version} ${package}
                    OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE missing)
    if(NOT missing AND NOT version STREQUAL "")
      string(JSON packages SET "${packages}" "${package}" "\"${version}\"")
    endif()
  endforeach()
endif()
string(JSON json SET "${json}" packages "${packages}")

# Whole or not at all.
file(WRITE "${OUTPUT}.partial" "${json}\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
