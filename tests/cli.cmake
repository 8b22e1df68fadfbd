# Black-box tests of the built binary.
foreach(test cli_basics_test cli_deck_test cli_import_test cli_review_test cli_hostile_test
             cli_card_test cli_export_test cli_study_test cli_learning_test
             concurrency_test crash_test cli_hold_test cli_graph_test cli_sync_test)
    kestrune_test(cli/${test}.cpp DEPS kestrune-testing-db kestrune-engine nlohmann_json::nlohmann_json)
    add_dependencies(${test} kestrune)
endforeach()
kestrune_test(cli/time_text_test.cpp DEPS kestrune-base ${KESTRUNE_FMT})
target_sources(time_text_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli/time_text.cpp)
target_include_directories(time_text_test PRIVATE ${CMAKE_SOURCE_DIR}/src/cli)
# import anki, with packages the test builds itself.
kestrune_test(cli/cli_anki_test.cpp DEPS kestrune-testing-db nlohmann_json::nlohmann_json)
target_sources(cli_anki_test PRIVATE core/anki_fixture.cpp)
target_link_libraries(cli_anki_test PRIVATE ${KESTRUNE_SQLITE} PkgConfig::LIBZIP PkgConfig::LIBZSTD)
add_dependencies(cli_anki_test kestrune)

# The word-mining endpoint, over loopback HTTP.
kestrune_test(cli/serve_test.cpp
    DEPS kestrune-testing-db kestrune-engine nlohmann_json::nlohmann_json ${KESTRUNE_HTTPLIB}
         Threads::Threads)
add_dependencies(serve_test kestrune)
# The endpoint's address and origin rules, without sockets.
kestrune_test(core/server_test.cpp DEPS kestrune-server)
# The endpoint's index of card texts against the search in SQL.
kestrune_test(core/text_index_test.cpp DEPS kestrune-server)
