#include <gtest/gtest.h>

#include "platform/Conversion.h"

using namespace vex;

TEST(StrToInt, AcceptsWholeNumbersOnly) {
    EXPECT_EQ(StrToInt("120"), 120);
    EXPECT_EQ(StrToInt("-7"), -7);
    EXPECT_EQ(StrToInt(" 5"), 5);
    for (const char* bad : {"", "12a", "1x", "abc", "99999999999", "-"})
        EXPECT_THROW(StrToInt(bad), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef("1x", -1), -1);
}
