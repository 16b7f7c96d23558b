// The lists of the commands that a maintainer writes by hand, held to the
// game's table of commands: the game of each command that the transcript test
// plays, the README's table under Play and the manual page's Commands section.
// Each command the table has and a list lacks, and each command a list has and
// the table lacks, fails by name. (The fuzz dictionaries and seeds are made
// from the table at build time, so none of them can fall behind.)
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "duel_command_table.h"
#include "duel_transcript_games.h"

namespace {

[[nodiscard]] std::set<std::string> table_commands() {
  std::set<std::string> texts;
  for (const command_entry& entry : command_table()) {
    texts.emplace(entry.text);
  }
  return texts;
}

[[nodiscard]] std::vector<std::string> lines_of_file(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

[[nodiscard]] std::string quoted(std::string_view text) {
  return testing::PrintToString(std::string(text));
}

// Both ways: each command of the table is in `listed`, and each listed one is
// a command of the table.
void expect_every_command(const std::vector<std::string>& listed, std::string_view where) {
  const std::set<std::string> table = table_commands();
  const std::set<std::string> in_list(listed.begin(), listed.end());
  for (const std::string& command : table) {
    EXPECT_TRUE(in_list.contains(command)) << where << " lacks the command " << quoted(command);
  }
  for (const std::string& command : in_list) {
    EXPECT_TRUE(table.contains(command))
        << where << " lists " << quoted(command) << ", which is no command of the table";
  }
  EXPECT_EQ(listed.size(), in_list.size()) << where << " lists a command twice";
}

TEST(duel_command_lists, EveryCommandHasAGameOfItsOwn) {
  std::vector<std::string> played;
  for (const games::command_game& game : games::every_command) {
    played.emplace_back(game.command);
    // The game ends with its command, on a line of its own.
    std::string last_line(1, '\n');
    last_line.append(game.command).append(1, '\n');
    std::string whole(1, '\n');
    whole.append(game.input);
    EXPECT_TRUE(whole.ends_with(last_line)) << "the game of " << quoted(game.command)
                                            << " does not end with it: " << quoted(game.input);
  }
  expect_every_command(played, "games::every_command (tests/support/duel_transcript_games.h)");
}

// The rows of the table under "| Command | What it does |", each command in
// backquotes in the row's first cell.
[[nodiscard]] std::vector<std::string> readme_commands(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  std::size_t at = 0;
  while (at < lines.size() && !lines[at].starts_with("| Command |")) {
    ++at;
  }
  EXPECT_LT(at, lines.size()) << "README.md has no table headed \"| Command |\"";
  for (at += 2; at < lines.size() && lines[at].starts_with("|"); ++at) {
    const std::string& row = lines[at];
    const std::size_t open = row.find('`');
    const std::size_t close = row.find('`', open + 1);
    const std::size_t cell_end = row.find('|', 1);
    if (open == std::string::npos || close == std::string::npos || close > cell_end) {
      ADD_FAILURE() << "README.md: a row of the command table names no command: " << row;
      continue;
    }
    commands.push_back(row.substr(open + 1, close - open - 1));
  }
  return commands;
}

TEST(duel_command_lists, TheReadmeTableListsEveryCommand) {
  expect_every_command(readme_commands(lines_of_file(README_PATH)),
                       "README.md, the table of commands under Play,");
}

// A tag as the page writes it, its escapes undone: "\-" is a minus, "\e" a
// backslash and "\&" nothing.
[[nodiscard]] std::string without_escapes(std::string_view written) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] != '\\' || i + 1 == written.size()) {
      text += written[i];
      continue;
    }
    const char escaped = written[++i];
    if (escaped == '-') {
      text += '-';
    } else if (escaped == 'e') {
      text += '\\';
    } else if (escaped != '&') {
      ADD_FAILURE() << "the manual page: a command written with an escape this test does not "
                       "read, \\"
                    << escaped << ", in " << quoted(written);
    }
  }
  return text;
}

// The tag of each tagged paragraph of the section ".SS Commands": the ".B"
// line after each ".TP", up to the next heading.
[[nodiscard]] std::vector<std::string> manual_commands(const std::vector<std::string>& lines) {
  std::vector<std::string> commands;
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != ".SS Commands") {
    ++at;
  }
  EXPECT_LT(at, lines.size()) << "doc/duel.6 has no section \".SS Commands\"";
  for (++at; at < lines.size() && !lines[at].starts_with(".SS") && !lines[at].starts_with(".SH");
       ++at) {
    if (lines[at] != ".TP") {
      continue;
    }
    const std::string tag = at + 1 < lines.size() ? lines[at + 1] : "";
    if (!tag.starts_with(".B ")) {
      ADD_FAILURE() << "doc/duel.6: a command's paragraph tag is not a .B line: " << tag;
      continue;
    }
    std::string_view written = std::string_view(tag).substr(3);
    if (written.size() >= 2 && written.front() == '"' && written.back() == '"') {
      written = written.substr(1, written.size() - 2);
    }
    commands.push_back(without_escapes(written));
  }
  return commands;
}

TEST(duel_command_lists, TheManualPageListsEveryCommand) {
  expect_every_command(manual_commands(lines_of_file(MANUAL_PATH)),
                       "doc/duel.6, the section Commands,");
}

}  // namespace
