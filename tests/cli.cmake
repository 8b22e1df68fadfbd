foreach(test cli_basics_test cli_deck_test cli_import_test cli_review_test cli_hostile_test
             concurrency_test crash_test)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/cli/${test}.cpp)
        kestrune_test(cli/${test}.cpp DEPS kestrune-testing-db nlohmann_json::nlohmann_json)
        add_dependencies(${test} kestrune)
    endif()
endforeach()
