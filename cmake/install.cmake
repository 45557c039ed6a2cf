# What `cmake --install` puts where, under the prefix:
#   bin/velmora                   the program
#   lib/velmora/velmora-*.so      its modules (installed by velmora_module),
#                                 found relative to the program
#   share/man/man1/velmora.1      the manual page
#   share/doc/velmora/            README.md and LICENSE
# The tests, the fuzz targets and the test-only programs have no install rules.

# The manual page is written in roff; the build fills in the version.
configure_file(${PROJECT_SOURCE_DIR}/doc/velmora.1.in ${PROJECT_BINARY_DIR}/velmora.1 @ONLY)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/velmora.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
