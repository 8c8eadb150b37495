// The default effect: samples pass unchanged, all 32 bits, in pieces no
// larger than the room; any argument is refused.
#include "effect_harness.h"

namespace {

using fx::effect;
using fx::fatal_message;

TEST(Copy, PassesTheSmallerCountUnchanged) {
    effect c(copy_effect, {});
    int32_t used;
    std::vector<sample> in{INT32_MIN, -65537, 0, 1, INT32_MAX};
    EXPECT_EQ(c.flow(in, used), in);
    EXPECT_EQ(used, 5);
    // Less room than input: only as many are consumed as stored.
    EXPECT_EQ(c.flow(in, used, 3), (std::vector<sample>{INT32_MIN, -65537, 0}));
    EXPECT_EQ(used, 3);
    EXPECT_TRUE(c.drain().empty());
}

TEST(Copy, BlockLoopGivesTheInputBack) {
    auto in = tst::widen16(tst::test_signal(1000, 2, 9));
    in[17] = INT32_MIN + 5;
    for (auto [reads, rooms] : {std::pair{std::vector<int>{512}, std::vector<int>{512}},
                                {{1, 511}, {7}},
                                {{300}, {512, 1}}}) {
        std::vector<int> drains;
        EXPECT_EQ(effect(copy_effect, {}).run(in, reads, rooms, &drains), in);
        EXPECT_EQ(drains, std::vector<int>{0});
    }
}

TEST(Copy, TakesNoOptions) {
    EXPECT_EQ(fatal_message([] { effect c(copy_effect, {"-x"}); }),
              "Copy effect takes no options.");
    EXPECT_EQ(fatal_message([] { effect c(copy_effect, {""}); }), "Copy effect takes no options.");
}

} // namespace
