# Installing the engine for other programs: the headers under include/halvex,
# the library, the CMake package Halvex (target Halvex::halvex), halvex.pc, and
# the two programs. Included from the top-level CMakeLists.txt after the
# targets exist.
#
#   <prefix>/include/halvex/halvex.h         the entry header
#   <prefix>/include/halvex/version.h
#   <prefix>/include/halvex/engine/...       the engine headers it needs
#   <prefix>/include/halvex/platform/...     the platform headers they need
#   <prefix>/lib/libhalvex.a, libhalvex_platform.a   (static, the default)
#   <prefix>/lib/libhalvex.so.<major>.<minor>        (BUILD_SHARED_LIBS=ON)
#   <prefix>/lib/cmake/Halvex/               HalvexConfig.cmake and friends
#   <prefix>/lib/pkgconfig/halvex.pc
#   <prefix>/bin/halvex, <prefix>/bin/mirelka

include(CMakePackageConfigHelpers)

set(HALVEX_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Halvex")
configure_file(include/halvex/version.h.in "${PROJECT_BINARY_DIR}/include/halvex/version.h" @ONLY)

include(cmake/HalvexPublicHeaders.cmake)
halvex_public_headers("${PROJECT_SOURCE_DIR}" HALVEX_PUBLIC_HEADERS)

foreach(header IN LISTS HALVEX_PUBLIC_HEADERS)
  get_filename_component(dir "${header}" DIRECTORY)
  install(FILES "${PROJECT_SOURCE_DIR}/${header}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/halvex/${dir}"
          COMPONENT Development)
endforeach()
install(FILES include/halvex/halvex.h "${PROJECT_BINARY_DIR}/include/halvex/version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/halvex" COMPONENT Development)

# The library. Static: the engine and the platform archives, with their
# dependencies named in the package. Shared: one libhalvex.so made of the
# same objects (built position-independent with hidden visibility, see
# halvex_library_settings), linking its dependencies itself.
set(HALVEX_SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
if(BUILD_SHARED_LIBS)
  set(HALVEX_SHARED ON)
  # Imported targets are seen only in the folder that found them.
  find_package(ZLIB REQUIRED)
  find_package(BZip2 REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  add_library(halvex_shared SHARED $<TARGET_OBJECTS:halvex> $<TARGET_OBJECTS:platform>)
  get_target_property(halvex_includes halvex INTERFACE_INCLUDE_DIRECTORIES)
  target_include_directories(halvex_shared INTERFACE ${halvex_includes})
  target_compile_features(halvex_shared PUBLIC cxx_std_20)
  target_link_libraries(halvex_shared PRIVATE ZLIB::ZLIB BZip2::BZip2 PkgConfig::LIBDEFLATE ICU::uc ICU::i18n
                                      PUBLIC Threads::Threads)
  # Before 1.0 every minor version may change the binary interface.
  set_target_properties(halvex_shared PROPERTIES
    OUTPUT_NAME halvex EXPORT_NAME halvex
    VERSION "${PROJECT_VERSION}" SOVERSION "${HALVEX_SOVERSION}"
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
  target_link_options(halvex_shared PRIVATE "LINKER:--no-undefined")
  add_library(Halvex::halvex ALIAS halvex_shared)
  install(TARGETS halvex_shared EXPORT HalvexTargets
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development)
  set(HALVEX_PC_REQUIRES "")
  set(HALVEX_PC_REQUIRES_PRIVATE "zlib libdeflate icu-uc icu-i18n")
  set(HALVEX_PC_LIBS "-L\${libdir} -lhalvex")
  set(HALVEX_PC_LIBS_PRIVATE "-lbz2 -pthread")
else()
  set(HALVEX_SHARED OFF)
  add_library(Halvex::halvex ALIAS halvex)
  install(TARGETS halvex platform EXPORT HalvexTargets
          ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
  set(HALVEX_PC_REQUIRES "zlib libdeflate icu-uc icu-i18n")
  set(HALVEX_PC_REQUIRES_PRIVATE "")
  set(HALVEX_PC_LIBS "-L\${libdir} -lhalvex -lhalvex_platform -lbz2 -pthread")
  set(HALVEX_PC_LIBS_PRIVATE "")
endif()

install(EXPORT HalvexTargets NAMESPACE Halvex:: DESTINATION "${HALVEX_CMAKE_DIR}" COMPONENT Development)
configure_package_config_file(cmake/HalvexConfig.cmake.in "${PROJECT_BINARY_DIR}/HalvexConfig.cmake"
                              INSTALL_DESTINATION "${HALVEX_CMAKE_DIR}")
# 0.x: only the same minor version is compatible.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/HalvexConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/HalvexConfig.cmake" "${PROJECT_BINARY_DIR}/HalvexConfigVersion.cmake"
        DESTINATION "${HALVEX_CMAKE_DIR}" COMPONENT Development)

# halvex.pc finds its prefix from where it lies, so that a tree installed with
# `cmake --install --prefix` anywhere works without editing it.
file(RELATIVE_PATH HALVEX_PC_TO_PREFIX "/p/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/p")
string(REGEX REPLACE "/$" "" HALVEX_PC_TO_PREFIX "${HALVEX_PC_TO_PREFIX}")
configure_file(cmake/halvex.pc.in "${PROJECT_BINARY_DIR}/halvex.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/halvex.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)

# The programs. The album keeps its catalogue in Data/ beside itself, so an
# installed album needs a bin/ it may write to (a prefix of the user's own).
install(TARGETS halvex_shell RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Programs)
if(TARGET mirelka)
  install(TARGETS mirelka RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Programs)
endif()

# The install check (label install): the built tree installed into a prefix in
# the build folder, then a project built with find_package (the examples), one
# with pkg-config, and every installed header compiled alone. The sanitizer
# builds leave it out: their libraries need the sanitizers' runtime in whatever
# links them.
if(HALVEX_TESTS AND NOT HALVEX_SANITIZE AND NOT HALVEX_TSAN)
  set(halvex_install_test_dir "${PROJECT_BINARY_DIR}/install-test")
  list(LENGTH HALVEX_PUBLIC_HEADERS halvex_header_count)
  set(halvex_install_test_args
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${halvex_install_test_dir}
    -DPREFIX=${halvex_install_test_dir}/prefix -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
    -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER} -DLAUNCHER=${HALVEX_CCACHE}
    -DSHARED=${HALVEX_SHARED} -DHEADER_COUNT=${halvex_header_count})
  foreach(step IN ITEMS prefix find_package pkg_config headers)
    add_test(NAME install_${step}
             COMMAND ${CMAKE_COMMAND} ${halvex_install_test_args} -DSTEP=${step}
                     -P ${PROJECT_SOURCE_DIR}/tests/install/install_test.cmake)
    set_tests_properties(install_${step} PROPERTIES LABELS install TIMEOUT 600)
    if(step STREQUAL "prefix")
      set_tests_properties(install_${step} PROPERTIES FIXTURES_SETUP halvex_installed)
    else()
      set_tests_properties(install_${step} PROPERTIES FIXTURES_REQUIRED halvex_installed)
    endif()
  endforeach()
endif()
