kestrune_test(core/storage_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/selection_candidates_test.cpp DEPS kestrune-engine kestrune-testing-db)
kestrune_test(core/card_edit_test.cpp DEPS kestrune-storage kestrune-testing-db)
kestrune_test(core/statement_cache_test.cpp DEPS kestrune-storage)
