# make deb: the installed files as one Debian package, dezarazu_VERSION_ARCH.deb
# in the build folder, its dependencies on the libraries the binaries need
# found by dpkg-shlibdeps. CI runs lintian on it (tests/kit/check_deb.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dezarazu)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME dezarazu)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_CONTACT "Dezarazu developers <dezarazu@example.org>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "emulated four-legged robot OS and kit for its objects")
# The synopsis is the summary; CPack indents these lines under it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "robothost runs the robot's object-based real-time operating system on a PC,
with the Dezarazu sensor observer object and the sensor publisher; the
terminal is the robot's console.
.
The object kit builds objects of one's own against it: the object's
headers and libraries, a CMake package (find_package(VizezObject)) with
vizez_object_image(), and a fake kernel for unit tests of one object.")

# What Debian asks of every package beside its files: the copyright and a
# changelog, compressed as dpkg-deb expects.
set(vizez_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/dezarazu)
configure_file(packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${vizez_doc_dir})
include(CPack)
