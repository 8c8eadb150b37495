// Positions in time: the forms an effect's argument may take, and the
// frame each names at a rate, exactly.
#include <gtest/gtest.h>

#include <cstdint>

#include "effects/position.h"

namespace {

TEST(Position, FormsAndTheFramesTheyName) {
    const struct {
        const char* text;
        int32_t rate;
        int64_t frames;
        bool from_end;
    } cases[] = {
        {"0", 44100, 0, false},
        {"2.5", 8000, 20000, false},
        {"0.1", 44100, 4410, false}, // no drift: 0.1 is not a binary fraction
        {"0.3", 44100, 13230, false},
        {"1:02.5", 48000, 3000000, false},
        {"1:00:00", 44100, 158760000, false},
        {"01:05", 100, 6500, false},
        {"1200s", 44100, 1200, false},
        {"0s", 8000, 0, false},
        {"-2", 44100, 88200, true},
        {"-1200s", 8000, 1200, true},
        {"-0:01.5", 1000, 1500, true},
        {"0.00001", 44100, 0, false}, // 0.441 frames: the nearest frame
        {"0.00002", 25000, 1, false}, // 0.5 frames: halves go up
        {"0.000000001", 768000, 0, false},
        {"999999999999.999999999", 768000, 768000000000000000, false},
        {"999999999999", 768000, 767999999999232000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        position pos;
        ASSERT_TRUE(read_position(c.text, pos, true));
        EXPECT_EQ(pos.from_end, c.from_end);
        EXPECT_EQ(position_frames(pos, c.rate), c.frames);
    }
}

TEST(Position, MalformedWordsAreRefused) {
    for (const char* text :
         {"",       "-",          "s",      "1.",    ".5",  "1.5s",          "1:60",
          "1:5:60", "1:02:03:04", "1::2",   "1:",    ":1",  "1e3",           "+1",
          "1 ",     " 1",         "1k",     "0x10",  "1,5", "1234567890123", "1.1234567890",
          "--1",    "1s2",        "1:2.5s", "-1:100"}) {
        position pos;
        EXPECT_FALSE(read_position(text, pos, true)) << text;
    }
    position pos;
    EXPECT_FALSE(read_position("-2", pos, false)); // where nothing counts from the end
    EXPECT_TRUE(read_position("2", pos, false));
}

} // namespace
