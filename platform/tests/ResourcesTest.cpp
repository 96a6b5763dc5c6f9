/*
 * Registers an in-memory resource and checks that lookups match its type and name regardless of
 * case, and that the name must match exactly otherwise. A resource stream opened by name and type
 * reads the registered bytes, and a missing name raises EResNotFound.
 */
#include <gtest/gtest.h>

#include "platform/Resources.h"

using namespace vex;

TEST(Resources, FoundByTypeAndNameWithoutRegardToCase) {
    static const uint8_t bytes[] = {'G', 'I', 'F', '8', '9', 'a'};
    RegisterResource("GIF", "MYTESTPIC", bytes, sizeof bytes);
    for (const char* name : {"MYTESTPIC", "mytestpic", "MyTestPic"}) {
        TResource r;
        ASSERT_TRUE(FindResource("gif", name, r)) << name;
        // The pointers are compared: the resource refers to the registered array itself.
        EXPECT_EQ(r.Data, bytes);
        EXPECT_EQ(r.Size, sizeof bytes);
    }
    TResource r;
    EXPECT_FALSE(FindResource("BMP", "MYTESTPIC", r)) << "the type must match too";
    EXPECT_FALSE(FindResource("GIF", "MYTESTPIC.gif", r));

    TResourceStream s("mytestpic", "Gif");
    EXPECT_EQ(s.Size(), 6);
    char buf[6];
    s.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "GIF89a");
}

TEST(Resources, MissingResourceRaises) {
    try {
        TResourceStream s("NOSUCHPIC", "GIF");
        FAIL();
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource NOSUCHPIC not found");
    }
}
