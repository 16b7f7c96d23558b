// The 50-byte name field that every fighter record and the gun carry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "duel.h"

namespace {

// A name that does not fit is cut to 49 characters, and the bytes after the
// field, which hold the record's other values, are never touched.
TEST(name_field, CopyNameCutsAtFortyNineAndNeverWritesPastTheField) {
  struct guarded_field {
    char field[name_field_size];
    char guard[16];
  };
  for (const std::size_t length : {0U, 1U, 48U, 49U, 50U, 60U, 1000U}) {
    guarded_field target;
    std::memset(&target, '#', sizeof target);
    const std::string name(length, 'x');
    copy_name(target.field, name.c_str());
    EXPECT_EQ(std::string_view(target.field), std::string(length < 49 ? length : 49, 'x'))
        << length << " characters";
    EXPECT_EQ(std::string_view(target.guard, sizeof target.guard), std::string(16, '#'))
        << length << " characters";
  }
}

}  // namespace
