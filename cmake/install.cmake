# What `cmake --install` puts where, under the prefix:
#   bin/velmora                   the program
#   lib/velmora/velmora-*.so      its modules (installed by velmora_module),
#                                 found relative to the program
#   share/man/man1/velmora.1.gz   the manual page
#   share/doc/velmora/            README.md, LICENSE, and the licence again as
#                                 `copyright`, where Debian's tools look for it
# The tests, the fuzz targets and the test-only programs have no install rules.

# The manual page is written in roff; the build fills in the version.
configure_file(${PROJECT_SOURCE_DIR}/doc/velmora.1.in ${PROJECT_BINARY_DIR}/velmora.1 @ONLY)

# It is installed compressed, as man finds pages on Debian; -n keeps the time
# and name out, so that the same page always gives the same bytes.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/velmora.1.gz
                   COMMAND sh -c "gzip -9 -n -c velmora.1 > velmora.1.gz"
                   DEPENDS ${PROJECT_BINARY_DIR}/velmora.1
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
                   VERBATIM)
add_custom_target(velmora_manual_page ALL DEPENDS ${PROJECT_BINARY_DIR}/velmora.1.gz)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/velmora.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
