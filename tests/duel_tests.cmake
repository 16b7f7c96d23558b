# Tests of the duel game.

# Unit tests of the rules and the screen. They link the rules with the counting
# heap that fails on request, never with the program's own heap, so every test
# can make an allocation fail and check that nothing was leaked. Each test runs
# in process, so a call under test that never returns ends its test by name
# through the watchdog, unless WITHOUT_WATCHDOG: a test that plays whole games
# as programs is bounded by their own time limits instead.
function(add_duel_unit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "WITHOUT_WATCHDOG" "" "")
  add_executable(${name} ${name}.cpp support/duel_memory_stub.cpp)
  if(NOT test_WITHOUT_WATCHDOG)
    target_sources(${name} PRIVATE support/test_watchdog.cpp)
  endif()
  target_link_libraries(${name} PRIVATE duel_rules failing_allocation GTest::gtest_main)
  discover_tests(${name})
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
# process; the test, built from `name`.cpp, sees its path as the macro
# `path_macro`.
function(add_duel_program_test name program path_macro)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE run_program GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${path_macro}="$<TARGET_FILE:${program}>")
  add_dependencies(${name} ${program})
  discover_tests(${name})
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
# pipes: after each move the whole screen, prompt included, must arrive before
# the next move is sent, within the test's own deadline; Ctrl-D must end the
# game cleanly; a screen that cannot be written ends the game at once; a
# failure line must come after the screen. Its deadline is wait_deadline,
# read from support/wait_deadline.h, and each of its rows has a limit of two
# deadlines, far below TEST_TIME_LIMIT.
add_test(NAME duel_interactive
         COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/duel_interactive_test.py
                 $<TARGET_FILE:duel> $<TARGET_FILE:duel_failing>)
set_tests_properties(duel_interactive PROPERTIES TIMEOUT ${TEST_TIME_LIMIT})

# The report a transcript test gives when a program's output departs from its
# transcript: the screen, line and column, both lines escaped, and what is
# missing or extra.
add_executable(transcript_difference_test transcript_difference_test.cpp)
target_include_directories(transcript_difference_test PRIVATE support)
target_link_libraries(transcript_difference_test PRIVATE GTest::gtest_main)
discover_tests(transcript_difference_test)

# A failure line on a standard error left non-blocking and full, whose reader
# comes late: the game waits for room, and the line arrives whole. The
# start-up failure is the counting heap's, as in duel_startup_memory_test.
add_duel_program_test(duel_error_output_test duel DUEL_PATH)
target_compile_definitions(duel_error_output_test
                           PRIVATE DUEL_FAILING_PATH="$<TARGET_FILE:duel_failing>")
add_dependencies(duel_error_output_test duel_failing)

# A game waiting for room on a full or stopped screen, or for a command on an
# empty input, both non-blocking, makes no read or write call while it waits:
# its calls are counted over a moment in /proc/<pid>/io.
add_duel_program_test(duel_waiting_test duel DUEL_PATH)

# The 80x24 budget: every screen of the transcript games, played through the
# built program, and the panels with every number at its longest, in process.
add_duel_unit_test(duel_screen_budget_test WITHOUT_WATCHDOG)
target_link_libraries(duel_screen_budget_test PRIVATE run_program)
target_compile_definitions(duel_screen_budget_test PRIVATE DUEL_PATH="$<TARGET_FILE:duel>")
add_dependencies(duel_screen_budget_test duel)

# The manual quotes every message the game writes: each one found by playing
# every command from every position a fight can reach, in process, and each
# line the built programs write when they fail, in the page as groff renders
# it. Without groff the test fails, naming the package. groff is the one
# doc/CMakeLists.txt found, and warned of when missing.
if(DOC_groff_PROGRAM)
  set(manual_groff ${DOC_groff_PROGRAM})
else()
  set(manual_groff "")
endif()
add_duel_unit_test(duel_manual_test)
target_link_libraries(duel_manual_test PRIVATE duel_front_end run_program)
target_compile_definitions(
  duel_manual_test PRIVATE DUEL_PATH="$<TARGET_FILE:duel>"
                           DUEL_FAILING_PATH="$<TARGET_FILE:duel_failing>"
                           DUEL_MANUAL_PATH="${PROJECT_SOURCE_DIR}/doc/duel.6"
                           GROFF_PATH="${manual_groff}")
add_dependencies(duel_manual_test duel duel_failing)

# The lists of the commands written by hand, held to the game's table: the game
# of each command, the README's table of commands and the manual page's
# Commands section. Each command one of them lacks fails by name.
add_duel_unit_test(duel_command_lists_test)
target_link_libraries(duel_command_lists_test PRIVATE duel_front_end)
target_compile_definitions(duel_command_lists_test
                           PRIVATE README_PATH="${PROJECT_SOURCE_DIR}/README.md"
                                   MANUAL_PATH="${PROJECT_SOURCE_DIR}/doc/duel.6")
