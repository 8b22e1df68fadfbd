# Black-box tests of the built binary.
foreach(test cli_basics_test cli_deck_test cli_import_test cli_review_test cli_hostile_test
             cli_card_test cli_export_test cli_study_test cli_learning_test
             concurrency_test crash_test cli_sync_test)
    kestrune_test(cli/${test}.cpp DEPS kestrune-testing-db kestrune-engine nlohmann_json::nlohmann_json)
    add_dependencies(${test} kestrune)
endforeach()
