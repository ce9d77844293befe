# Installation of the four programs and their manual pages, and the Debian
# package built from the same rules (cpack -G DEB in the build folder).
include(GNUInstallDirs)

foreach(program drello sense raldex zarnstore)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

file(GLOB manual_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "zarn maintainers")
set(CPACK_PACKAGE_CONTACT "zarn maintainers <maintainers@zarn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DRELLO drawing importer, its model store and maintenance command")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zarn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# dpkg-shlibdeps is not on every build machine; the programs need only the
# C and C++ run-time libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_GENERATOR DEB)
include(CPack)
