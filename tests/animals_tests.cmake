# The animal records and the vector, tested in process on the counting heap
# that fails on request, with AddressSanitizer from animals_core. Every test
# program with the sanitizer leaves its leak check out under a tracer
# (untraced_leak_check, from the top-level CMakeLists.txt).
add_executable(animals_unit_tests animal_records_test.cpp vector_test.cpp
               support/animals_memory_stub.cpp)
target_link_libraries(animals_unit_tests PRIVATE animals_core failing_allocation
                      untraced_leak_check GTest::gtest_main)
discover_tests(animals_unit_tests)

# The vector on the heap the program ships with, asked for room no heap here can
# give: AddressSanitizer's own allocator must refuse it, not end the process.
add_executable(animals_heap_exhaustion_tests animals_heap_exhaustion_test.cpp)
target_include_directories(animals_heap_exhaustion_tests PRIVATE support)
target_link_libraries(animals_heap_exhaustion_tests PRIVATE animals_core animals_memory
                      untraced_leak_check GTest::gtest_main)
discover_tests(animals_heap_exhaustion_tests)

# The demonstration on the counting heap, steered from the environment:
# FAIL_ALLOCATION=N makes allocation N fail, and a block still held at exit
# turns into status 70. A test-only program; the shipped one never has it.
add_executable(animals_failing ${PROJECT_SOURCE_DIR}/animals/main.cpp
               support/animals_memory_stub.cpp support/failing_allocation_from_environment.cpp)
target_link_libraries(animals_failing PRIVATE animals_core failing_allocation untraced_leak_check)

# Both programs run as their own processes.
add_executable(animals_program_test animals_program_test.cpp)
target_link_libraries(animals_program_test PRIVATE run_program GTest::gtest_main)
target_compile_definitions(animals_program_test PRIVATE
                           ANIMALS_PATH="$<TARGET_FILE:animals>"
                           ANIMALS_FAILING_PATH="$<TARGET_FILE:animals_failing>")
add_dependencies(animals_program_test animals animals_failing)
discover_tests(animals_program_test)
