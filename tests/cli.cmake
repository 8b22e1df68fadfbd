# Black-box tests of the built binary.
foreach(test cli_basics_test cli_deck_test cli_import_test cli_review_test cli_hostile_test
             cli_card_test cli_export_test cli_study_test cli_learning_test
             concurrency_test crash_test)
    kestrune_test(cli/${test}.cpp DEPS kestrune-testing-db kestrune-engine nlohmann_json::nlohmann_json)
    add_dependencies(${test} kestrune)
endforeach()

# The word-mining endpoint, over loopback HTTP.
kestrune_test(cli/serve_test.cpp
    DEPS kestrune-testing-db kestrune-engine nlohmann_json::nlohmann_json ${KESTRUNE_HTTPLIB}
         Threads::Threads)
add_dependencies(serve_test kestrune)
