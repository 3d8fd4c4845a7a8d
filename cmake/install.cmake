# make install: robothost and its built-in images, and the object kit for
# objects written outside this tree: the object's headers, the object
# libraries, the test kit, and the CMake package VizezObject that provides
# vizez_object_image() and imported targets (Vizez::objectcomm,
# Vizez::runtime, Vizez::proxies, Vizez::platform, Vizez::testkit,
# Vizez::robothost).
#
#   PREFIX/bin/robothost
#   PREFIX/lib/dezarazu/objects/        Dezarazu.so, SensorPublisher.so
#   PREFIX/include/vizez/               runtime/ objectcomm/ proxies/ platform/ wire/ testkit/
#   PREFIX/LIBDIR/libvizez_*.a
#   PREFIX/LIBDIR/cmake/VizezObject/
#   PREFIX/share/vizez/fake_kernel_gate.cc
#   PREFIX/share/man/man1/robothost.1.gz, PREFIX/share/bash-completion/completions/robothost
#
# The build folder is left as it is: robothost there finds the images beside
# itself, as before.
include(CMakePackageConfigHelpers)

set(vizez_kit_libraries vizez_platform vizez_proxies vizez_runtime vizez_objectcomm)
foreach(lib ${vizez_kit_libraries})
  string(REPLACE "vizez_" "" name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
endforeach()
set_target_properties(vizez_host_context PROPERTIES EXPORT_NAME host_context)
# Machine code beside the link-time bytecode, so that an author's project
# links the libraries whatever its compiler or its link-time optimisation.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(lib ${vizez_kit_libraries} vizez_host_context)
    target_compile_options(${lib} PRIVATE -ffat-lto-objects)
  endforeach()
endif()

install(TARGETS robothost EXPORT VizezObjectTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Dezarazu SensorPublisher LIBRARY DESTINATION ${VIZEZ_INSTALL_OBJECTSDIR})
install(TARGETS ${vizez_kit_libraries} vizez_host_context vizez_fake_kernel vizez_testkit
        EXPORT VizezObjectTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir runtime objectcomm proxies platform wire testkit)
  install(DIRECTORY ${dir}/ DESTINATION ${VIZEZ_INSTALL_INCLUDEDIR}/${dir}
          FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES testkit/fake_kernel_gate.cc DESTINATION ${CMAKE_INSTALL_DATADIR}/vizez)

set(vizez_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VizezObject)
install(EXPORT VizezObjectTargets NAMESPACE Vizez:: DESTINATION ${vizez_cmake_dir})
configure_package_config_file(cmake/VizezObjectConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VizezObjectConfig.cmake
                              INSTALL_DESTINATION ${vizez_cmake_dir})
# Another minor version may change the gate's layout, so only the same
# major.minor is offered; robothost checks the layout itself at load.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VizezObjectConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VizezObjectConfig.cmake
              ${CMAKE_BINARY_DIR}/VizezObjectConfigVersion.cmake cmake/objects.cmake
        DESTINATION ${vizez_cmake_dir})

# The manual page, compressed as Debian keeps them, and the bash completion.
set(vizez_man_gz ${CMAKE_BINARY_DIR}/robothost.1.gz)
add_custom_command(OUTPUT ${vizez_man_gz}
                   COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${VIZEZ_ROBOTHOST_MAN} ${vizez_man_gz}
                   DEPENDS ${VIZEZ_ROBOTHOST_MAN}
                   VERBATIM)
add_custom_target(robothost_manual_gz ALL DEPENDS ${vizez_man_gz})
add_dependencies(robothost_manual_gz robothost_manual)
install(FILES ${vizez_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VIZEZ_ROBOTHOST_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME robothost)
