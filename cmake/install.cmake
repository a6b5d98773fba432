# Installation and the Debian package: the executables with their manual
# pages and bash completion, the library with its headers, CMake package and
# pkg-config file, and the examples. An executable joins with
# nsens_install_executable(<target>), which needs doc/<target>.1.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NSENS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nsens)

# Installs the executable `target` with its manual page doc/<target>.1 and
# the bash completion under its name.
function(nsens_install_executable target)
  set(page ${PROJECT_SOURCE_DIR}/doc/${target}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "${target}: no manual page doc/${target}.1")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/completion.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${target})
  set_property(GLOBAL APPEND PROPERTY NSENS_EXECUTABLES ${target})
endfunction()

# The library: libnsens.a, its headers under include/nsens/ (as in the
# source tree, so that their own includes resolve) and the umbrella header
# nsens/nsens.h that includes them all.
install(TARGETS nsens_lib EXPORT nsensTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
file(GLOB NSENS_PUBLIC_HEADERS RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     io/*.h data/*.h net/*.h num/*.h tool/*.h)
# The driver's run state and its JSON documents are internal to tool/; the
# ONNX reader and nsens-import's run are not in the library (nsens-import
# alone has them).
list(REMOVE_ITEM NSENS_PUBLIC_HEADERS tool/session.h tool/json_doc.h)
list(FILTER NSENS_PUBLIC_HEADERS EXCLUDE REGEX "^tool/(onnx_|import_main)")
list(SORT NSENS_PUBLIC_HEADERS)
set(NSENS_UMBRELLA_INCLUDES "")
foreach(header IN LISTS NSENS_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nsens/${folder})
  string(APPEND NSENS_UMBRELLA_INCLUDES "#include \"${header}\"\n")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nsens.h.in
               ${PROJECT_BINARY_DIR}/generated/nsens/nsens.h @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/nsens/nsens.h
              ${PROJECT_BINARY_DIR}/generated/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nsens)

# find_package(nsens) with the target nsens::nsens.
install(EXPORT nsensTargets NAMESPACE nsens:: DESTINATION ${NSENS_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/nsensConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/nsensConfig.cmake
                              INSTALL_DESTINATION ${NSENS_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nsensConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/nsensConfig.cmake
              ${PROJECT_BINARY_DIR}/nsensConfigVersion.cmake
        DESTINATION ${NSENS_CMAKE_DIR})

# pkg-config nsens; the paths are relative to the file, so that the
# installed tree may be moved (a staging folder, the package's /usr).
file(RELATIVE_PATH NSENS_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig
     /prefix)
string(REGEX REPLACE "/$" "" NSENS_PC_PREFIX ${NSENS_PC_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/nsens.pc.in
               ${PROJECT_BINARY_DIR}/nsens.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nsens.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The bundled examples, the library example and the README.
install(FILES examples/pattern.mlp examples/pattern.tab examples/attribute.mlp
              examples/attribute.tab
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES examples/library/sensitivity.cpp examples/library/CMakeLists.txt
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/library)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The helpers for other frameworks and engines: R nnet fits to network
# descriptions, nsens on Dask.
install(FILES tools/nnet_to_nsens.R DESTINATION ${CMAKE_INSTALL_DATADIR}/nsens)
install(PROGRAMS tools/nsens_dask.py DESTINATION ${CMAKE_INSTALL_DATADIR}/nsens)

# cpack -G DEB: a Debian package installing under /usr.
set(CPACK_PACKAGE_NAME nsens)
set(CPACK_PACKAGE_VENDOR "the nsens team")
set(CPACK_PACKAGE_CONTACT "nsens maintainers <nsens@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "sensitivity analysis of trained multilayer perceptrons")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
