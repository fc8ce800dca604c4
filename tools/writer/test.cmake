# Unit test of the writer; included from tests/CMakeLists.txt, which has
# already found GTest and included GoogleTest.
add_executable(writer_test ${CMAKE_CURRENT_LIST_DIR}/../../tests/writer_test.cc)
target_link_libraries(writer_test PRIVATE omba_writer GTest::gtest_main)
gtest_discover_tests(writer_test)
