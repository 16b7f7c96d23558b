# Tests of the duel game.

# Unit tests of the rules and the screen. They link the rules with the counting
# heap that fails on request, never with the program's own heap, so every test
# can make an allocation fail and check that nothing was leaked.
function(add_duel_unit_test name)
  add_executable(${name} ${name}.cpp support/duel_memory_stub.cpp)
  target_link_libraries(${name} PRIVATE duel_rules failing_allocation GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT ${TEST_TIME_LIMIT})
endfunction()

add_duel_unit_test(name_field_test)
add_duel_unit_test(weapons_test)
add_duel_unit_test(villager_test)
add_duel_unit_test(demon_test)
add_duel_unit_test(print_test)
add_duel_unit_test(console_test)
# It sees in /proc when the call under test sleeps.
target_link_libraries(console_test PRIVATE run_program)

# The end-of-fight check, from the front end built with its entry point renamed.
add_duel_unit_test(end_fight_test)
target_link_libraries(end_fight_test PRIVATE duel_front_end)

# Tests that run a built program, named by the target `program`, as its own
# process; the test sees its path as the macro `path_macro`. Built from
# `name`.cpp, or with SOURCE from another test's file, and with PREFIX before
# every test's name.
function(add_duel_program_test name program path_macro)
  cmake_parse_arguments(PARSE_ARGV 3 test "" "SOURCE;PREFIX" "")
  if(NOT test_SOURCE)
    set(test_SOURCE ${name}.cpp)
  endif()
  add_executable(${name} ${test_SOURCE})
  target_link_libraries(${name} PRIVATE run_program GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${path_macro}="$<TARGET_FILE:${program}>")
  add_dependencies(${name} ${program})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${test_PREFIX}"
                       PROPERTIES TIMEOUT ${TEST_TIME_LIMIT})
endfunction()

# Whole games of the built program, compared byte for byte with transcripts.
add_duel_program_test(duel_transcript_test duel DUEL_PATH)

# The program again, on the counting heap that fails the allocation named by
# FAIL_ALLOCATION and ends with status 70 if anything is still held at exit.
add_executable(duel_failing ${PROJECT_SOURCE_DIR}/duel/main.cpp support/duel_memory_stub.cpp
                            support/failing_allocation_from_environment.cpp)
target_link_libraries(duel_failing PRIVATE duel_rules failing_allocation)
add_duel_program_test(duel_startup_memory_test duel_failing DUEL_FAILING_PATH)

# Standard output on a full device, on a file at its size limit and on a pipe
# whose reader goes away.
add_duel_program_test(duel_write_error_test duel DUEL_PATH)

# An output left non-blocking whose reader falls behind gets every byte.
add_duel_program_test(duel_nonblocking_output_test duel DUEL_PATH)

# A scripted game sends its screen a full buffer at a time, and a turn typed
# at a terminal goes out in one write: write calls are counted, not timed.
add_duel_program_test(duel_write_calls_test duel DUEL_PATH)

# Standard input a directory or closed, or a command cut short by a terminal
# that closes: a read that fails is not the end of input. An input left
# non-blocking that has nothing yet is waited on, and its command played whole.
add_duel_program_test(duel_read_error_test duel DUEL_PATH)

# The real program played live, at a pseudo-terminal and by a program through
# pipes: every whole screen, prompt included, must arrive while the game waits
# for a command; Ctrl-D must end the game cleanly; a screen that cannot be
# written ends the game at once; a failure line must come after the screen.
# It sees a game wait through process_look, which decides by process_view's
# rules, as the C++ tests do.
add_executable(process_look support/process_look.cpp)
target_link_libraries(process_look PRIVATE run_program)
add_test(NAME duel_interactive
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/duel_interactive_test.py
                 $<TARGET_FILE:duel> $<TARGET_FILE:duel_failing> $<TARGET_FILE:process_look>)
set_tests_properties(duel_interactive PROPERTIES TIMEOUT ${TEST_TIME_LIMIT})

# The report a transcript test gives when a program's output departs from its
# transcript: the screen, line and column, both lines escaped, and what is
# missing or extra.
add_executable(transcript_difference_test transcript_difference_test.cpp)
target_include_directories(transcript_difference_test PRIVATE support)
target_link_libraries(transcript_difference_test PRIVATE GTest::gtest_main)
gtest_discover_tests(transcript_difference_test DISCOVERY_MODE PRE_TEST
                     PROPERTIES TIMEOUT ${TEST_TIME_LIMIT})
