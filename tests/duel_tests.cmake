# Tests of the duel game.

# Unit tests of the rules and the screen. They link the rules with the counting
# heap that fails on request, never with the program's own heap, so every test
# can make an allocation fail and check that nothing was leaked.
function(add_duel_unit_test name)
  add_executable(${name} ${name}.cpp support/duel_memory_stub.cpp)
  target_link_libraries(${name} PRIVATE duel_rules failing_allocation GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()

add_duel_unit_test(name_field_test)
add_duel_unit_test(weapons_test)
add_duel_unit_test(villager_test)
add_duel_unit_test(demon_test)
add_duel_unit_test(print_test)

# Whole games of the built program, compared byte for byte with transcripts.
add_executable(duel_transcript_test duel_transcript_test.cpp)
target_link_libraries(duel_transcript_test PRIVATE run_program GTest::gtest_main)
target_compile_definitions(duel_transcript_test PRIVATE DUEL_PATH="$<TARGET_FILE:duel>")
add_dependencies(duel_transcript_test duel)
gtest_discover_tests(duel_transcript_test DISCOVERY_MODE PRE_TEST)
