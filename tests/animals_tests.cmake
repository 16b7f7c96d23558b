# The animal records and the vector, tested in process on the counting heap
# that fails on request, with AddressSanitizer from animals_core.
add_executable(animals_unit_tests fish_test.cpp insect_test.cpp vector_test.cpp
               support/animals_memory_stub.cpp)
target_link_libraries(animals_unit_tests PRIVATE animals_core failing_allocation GTest::gtest_main)
gtest_discover_tests(animals_unit_tests)
