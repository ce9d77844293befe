# Installation of the four programs, their manual pages, the bash completion
# and the package's documents, and the Debian package built from the same
# rules (cpack -G DEB in the build folder).
include(GNUInstallDirs)

foreach(program drello sense raldex zarnstore)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A stripped install (the package's, `cmake --install --strip`) also
    # drops what strip leaves and Debian's dh_strip removes: the .comment
    # section of compiler version strings, and .note.
    if(CMAKE_OBJCOPY)
      install(CODE "
        if(CMAKE_INSTALL_DO_STRIP)
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
                          RESULT_VARIABLE removed)
          if(NOT removed EQUAL 0)
            message(FATAL_ERROR \"objcopy could not remove the .comment section of ${program}\")
          endif()
        endif()")
    endif()
  endif()
endforeach()

# Manual pages and the changelog are installed compressed, as Debian's policy
# wants them; -n leaves the name and time out of the gzip header so that the
# same sources give the same bytes. Without gzip they go in as they are.
find_program(ZARN_GZIP gzip)
set(compressed_folder ${CMAKE_BINARY_DIR}/compressed)
set(compressed_files)
function(zarn_compressed source name out_var)
  if(ZARN_GZIP)
    set(out ${compressed_folder}/${name})
    add_custom_command(
      OUTPUT ${out}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_folder}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${out}
      COMMAND ${ZARN_GZIP} -9nf ${out}
      DEPENDS ${source}
      VERBATIM)
    set(${out_var} ${out}.gz PARENT_SCOPE)
  else()
    set(${out_var} ${source} PARENT_SCOPE)
  endif()
endfunction()

file(GLOB manual_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
set(installed_pages)
foreach(page ${manual_pages})
  get_filename_component(page_name ${page} NAME)
  zarn_compressed(${page} ${page_name} installed)
  list(APPEND installed_pages ${installed})
endforeach()
zarn_compressed(${CMAKE_SOURCE_DIR}/cmake/debian/changelog changelog installed_changelog)
if(ZARN_GZIP)
  add_custom_target(zarn_compressed_documents ALL DEPENDS ${installed_pages} ${installed_changelog})
endif()
install(FILES ${installed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion on first use from this folder
# of its data dir, by the command's name.
install(FILES ${CMAKE_SOURCE_DIR}/completions/zarnstore.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zarnstore)

install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${installed_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The lintian tags that cannot be mended, each with its reason.
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zarn)
file(GLOB example_transfers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.dat)
install(FILES ${example_transfers} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The project has no mail domain of its own; the default is the address its
# commits are made with. A distributor sets its own.
set(ZARN_PACKAGE_MAINTAINER "zarn maintainers <maintainers@users.noreply.c-seed-2f2b5336.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "zarn maintainers")
set(CPACK_PACKAGE_CONTACT "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DRELLO drawing importer, its model store and maintenance command")
# The synopsis line is the summary above; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "drello copies CAD drawings (models) from a transfer file into a directory
store of fixed-record binary files that several machines may share over NFS
or Samba, keeping every byte and message of the old DOS and Windows
programs. zarnstore lists, exports, deletes, checks and rebuilds such a
store; sense and raldex keep the Windows version in the user profile.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY zarn)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The package carries the programs without their symbols and debug
# sections. No -dbgsym package: the one CPack 3.25 makes lists its files in
# md5sums by the build folder's absolute paths, which dpkg and lintian
# refuse.
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps finds the libraries the programs link with and the least
# versions they need. Where it is missing (dpkg-dev not installed) the
# package names the C and C++ run-time libraries without versions.
find_program(ZARN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZARN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the package's dependencies carry no versions")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
