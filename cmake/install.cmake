# What `cmake --install` puts where, and the Debian package made of it. The
# completion scripts and the manual page are written by the built program
# from its own command tree, so they always describe the commands it has.
include(GNUInstallDirs)

set(KESTRUNE_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(KESTRUNE_GENERATED_FILES)
foreach(entry "kestrune.bash|completions;bash" "_kestrune|completions;zsh"
              "kestrune.fish|completions;fish" "kestrune.1|manual")
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry file)
    add_custom_command(
        OUTPUT ${KESTRUNE_GENERATED}/${file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${KESTRUNE_GENERATED}
        COMMAND ${CMAKE_COMMAND} "-DCOMMAND=$<TARGET_FILE:kestrune>;${entry}"
                -DOUTPUT=${KESTRUNE_GENERATED}/${file} -P ${CMAKE_SOURCE_DIR}/cmake/write_output.cmake
        DEPENDS kestrune ${CMAKE_SOURCE_DIR}/cmake/write_output.cmake
        VERBATIM)
    list(APPEND KESTRUNE_GENERATED_FILES ${KESTRUNE_GENERATED}/${file})
endforeach()
add_custom_target(kestrune-shell-files ALL DEPENDS ${KESTRUNE_GENERATED_FILES})

install(TARGETS kestrune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by `kestrune serve` at ../lib/kestrune beside the program.
install(TARGETS kestrune-serve RUNTIME DESTINATION lib/kestrune)
install(FILES ${KESTRUNE_GENERATED}/kestrune.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTRUNE_GENERATED}/kestrune.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kestrune)
install(FILES ${KESTRUNE_GENERATED}/_kestrune
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${KESTRUNE_GENERATED}/kestrune.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/docs/protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/contrib/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/contrib)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR kestrune)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vocabulary flashcard CLI")
set(CPACK_PACKAGE_DESCRIPTION
    "Imports word lists into decks and schedules their review with FSRS-6; one SQLite file, a versioned JSON protocol for scripts, status bars and prompts.")
set(CPACK_PACKAGE_CONTACT "kestrune maintainers <kestrune@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends on the runtime libraries the binary links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Anki packages are unzipped by libzip, loaded only when one is imported.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libzip4")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
