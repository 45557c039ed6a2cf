# The Debian package, made in the build folder with
#   cpack -G DEB        (or: cmake --build build --target package)
# as velmora_<version>_<arch>.deb, holding what `cmake --install` puts under
# /usr. Its dependencies are read from the binaries by dpkg-shlibdeps when the
# package is made (debian_dependencies.cmake.in): what the program and its
# core modules (libsndfile, libmpg123, the sound server's client, libasound)
# need goes to Depends, what only the optional modules need goes to
# Recommends, since the player starts, and plays what libsndfile reads,
# without them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Velmora developers")
set(CPACK_PACKAGE_CONTACT "The Velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console music player driven by typed commands")
set(CPACK_PACKAGE_DESCRIPTION
  "Velmora plays one media file at a time and is driven by commands typed one\n"
  "per line (OPEN, PLAY, PAUSE, STOP, EXIT), at a terminal or from another\n"
  "program through a pipe, whose exit status it sets. It plays through\n"
  "PulseAudio or PipeWire, or ALSA, or silently on its own clock. It reads\n"
  "WAV, AIFF, FLAC, Ogg and Opus with libsndfile, MP3 with libmpg123, AAC,\n"
  "M4A, ALAC and WMA with FFmpeg, and MIDI files with FluidSynth and a\n"
  "General MIDI SoundFont.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(VELMORA_DEBIAN_PACKAGE
    ${PROJECT_BINARY_DIR}/velmora_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack's own dpkg-shlibdeps run puts every library into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

get_property(modules GLOBAL PROPERTY VELMORA_MODULES)
get_property(core_modules GLOBAL PROPERTY VELMORA_CORE_MODULES)
set(VELMORA_PACKAGE_PROGRAM "$<TARGET_FILE:velmora>")
set(VELMORA_PACKAGE_MODULES "")
foreach(module IN LISTS modules)
  if(module IN_LIST core_modules)
    list(APPEND VELMORA_PACKAGE_PROGRAM "$<TARGET_FILE:${module}>")
  else()
    list(APPEND VELMORA_PACKAGE_MODULES "$<TARGET_FILE:${module}>")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian_dependencies.cmake.in
               ${PROJECT_BINARY_DIR}/CMakeFiles/debian_dependencies.cmake.genex @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian_dependencies.cmake
              INPUT ${PROJECT_BINARY_DIR}/CMakeFiles/debian_dependencies.cmake.genex)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian_dependencies.cmake)

include(CPack)
