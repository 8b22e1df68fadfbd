# Test executables and the core libraries each links against. Each area keeps
# its own list, so work on one does not touch the others. Every list names its
# files; a test file that no list names fails the configure step below, so a
# renamed or new file cannot silently drop out of the suite.
kestrune_test(core/error_test.cpp DEPS kestrune-base)
include(${CMAKE_CURRENT_SOURCE_DIR}/importer.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/engine.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/optimizer.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/protocol.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/storage.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/cli.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/shell.cmake)

file(GLOB_RECURSE KESTRUNE_TEST_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
     ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
foreach(file ${KESTRUNE_TEST_FILES})
    get_filename_component(name ${file} NAME_WE)
    if(NOT TARGET ${name})
        message(FATAL_ERROR "tests/${file} is in no test list (tests/*.cmake)")
    endif()
endforeach()
