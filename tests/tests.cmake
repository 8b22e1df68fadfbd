# Test executables and the core libraries each links against.
kestrune_test(core/error_test.cpp DEPS kestrune-base)
# Each area keeps its own list, so work on one does not touch the others.
include(${CMAKE_CURRENT_SOURCE_DIR}/importer.cmake OPTIONAL)
include(${CMAKE_CURRENT_SOURCE_DIR}/engine.cmake OPTIONAL)
include(${CMAKE_CURRENT_SOURCE_DIR}/optimizer.cmake OPTIONAL)
include(${CMAKE_CURRENT_SOURCE_DIR}/protocol.cmake OPTIONAL)
include(${CMAKE_CURRENT_SOURCE_DIR}/storage.cmake OPTIONAL)
include(${CMAKE_CURRENT_SOURCE_DIR}/cli.cmake OPTIONAL)
