# Test executables and the core libraries each links against.
kestrune_test(core/error_test.cpp DEPS kestrune-base)
