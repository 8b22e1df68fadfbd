# The learning engine: the memory model, timestamps, scheduler and selector.
kestrune_test(core/fsrs_test.cpp DEPS kestrune-fsrs nlohmann_json::nlohmann_json)
kestrune_test(core/timestamp_test.cpp DEPS kestrune-base)
kestrune_test(core/scheduler_test.cpp DEPS kestrune-engine)
kestrune_test(core/selector_test.cpp DEPS kestrune-engine)
kestrune_test(core/undo_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/deck_settings_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/sync_test.cpp DEPS kestrune-sync kestrune-testing-db)
