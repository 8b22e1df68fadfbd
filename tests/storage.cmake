kestrune_test(core/storage_test.cpp DEPS kestrune-storage kestrune-testing-db)
