# The learning engine: the memory model, timestamps, scheduler and selector.
kestrune_test(core/fsrs_test.cpp DEPS kestrune-fsrs nlohmann_json::nlohmann_json)
kestrune_test(core/timestamp_test.cpp DEPS kestrune-base)
kestrune_test(core/scheduler_test.cpp DEPS kestrune-engine)
kestrune_test(core/selector_test.cpp DEPS kestrune-engine)
kestrune_test(core/undo_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/deck_settings_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/answer_check_test.cpp DEPS kestrune-answer)
kestrune_test(core/cram_queue_test.cpp DEPS kestrune-engine)
