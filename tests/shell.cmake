# The program at home in the shell: completions in bash, zsh and fish, the
# manual page, the prompt snippets, and the protocol reference against the code.
set(KESTRUNE_SHELL_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/shell)
add_test(NAME shell.completions
         COMMAND bash ${KESTRUNE_SHELL_TESTS}/completion_test.sh $<TARGET_FILE:kestrune>)
add_test(NAME shell.man_page
         COMMAND bash ${KESTRUNE_SHELL_TESTS}/man_page_test.sh $<TARGET_FILE:kestrune>
                 ${CMAKE_BINARY_DIR}/generated/kestrune.1)
add_test(NAME shell.contrib
         COMMAND bash ${KESTRUNE_SHELL_TESTS}/contrib_test.sh $<TARGET_FILE:kestrune> ${CMAKE_SOURCE_DIR})
add_test(NAME shell.protocol_reference
         COMMAND bash ${KESTRUNE_SHELL_TESTS}/protocol_reference_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(shell.completions shell.man_page shell.contrib shell.protocol_reference
                     PROPERTIES TIMEOUT 300)

# The fixed values offered by completion are the ones the core accepts.
kestrune_test(cli/argument_values_test.cpp DEPS kestrune-cli)
kestrune_test(cli/speech_test.cpp DEPS ${KESTRUNE_FMT})
target_sources(speech_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/speech.cpp)
target_include_directories(speech_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli)
# The study session's key table and the interval units on its key line.
kestrune_test(cli/study_keys_test.cpp DEPS kestrune-engine ${KESTRUNE_FMT})
target_sources(study_keys_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/study_keys.cpp
                                       ${CMAKE_SOURCE_DIR}/src/cli/terminal.cpp)
target_include_directories(study_keys_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli)
