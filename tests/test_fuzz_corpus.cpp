// Replays the committed fuzz corpora through the fuzz targets in this build:
// fuzz/corpus/<type>/ through the read target of each type,
// fuzz/corpus/fuzz_effect/ through the effect target and
// fuzz/corpus/fuzz_codec/ through the codec target.  Every input either
// runs to its end or fails through fail(), and no handler breaks its
// contract (more samples than asked for, far more than the file can hold,
// a flow or drain outside its bounds).  Inputs that once crashed a handler
// are kept in the corpora, so this is their regression test in every build
// (and under the sanitizers in the sanitized one).
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "targets.h"

namespace {

const std::string CORPUS = std::string(TEP_SOURCE_DIR) + "/fuzz/corpus/";

std::vector<std::string> entries_of(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The seeds are valid inputs; the crash and regression inputs, named
// "crash-..." or "regress-...", need not be.
bool is_seed(const std::string& name) {
    return name.rfind("crash-", 0) != 0 && name.rfind("regress-", 0) != 0;
}

// Seeds whose samples the reader of their type does not convert (the run
// ends with a message, by design).
const std::vector<std::string> UNCONVERTED = {"pcm32.wav", "float_comment.sf"};

class ReadCorpus : public testing::TestWithParam<std::string_view> {};

TEST_P(ReadCorpus, EveryReaderHoldsAndSeedsRead) {
    const std::string type(GetParam());
    std::vector<std::string> files = entries_of(CORPUS + type);
    EXPECT_FALSE(files.empty()) << "no corpus for " << type;
    for (const std::string& name : files) {
        SCOPED_TRACE(type + "/" + name);
        std::string bytes = tst::read_file(CORPUS + type + "/" + name);
        fuzz::outcome o = fuzz::read_target(type, bytes_of(bytes));
        EXPECT_EQ(o.violation, "");
        const bool converted =
            std::find(UNCONVERTED.begin(), UNCONVERTED.end(), name) == UNCONVERTED.end();
        if (is_seed(name) && converted) {
            EXPECT_EQ(o.failure, "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, ReadCorpus, testing::ValuesIn(fuzz::read_types),
                         [](const testing::TestParamInfo<std::string_view>& info) {
                             std::string n(info.param);
                             return n == "8svx" ? std::string("svx") : n;
                         });

// The effect seeds run to their end, except those that start the fuzzer
// on an option check.
const std::map<std::string, std::string> EFFECT_SEEDS_THAT_FAIL = {
    {"avg", "Can't average 1 channels into 1 channels"},
    {"pred", "Linp compression requires in or out options."},
    {"stat", "Summary effect takes no options."},
};

TEST(FuzzCorpus, EveryEffectHoldsAndSeedsRun) {
    std::vector<std::string> files = entries_of(CORPUS + "fuzz_effect");
    EXPECT_FALSE(files.empty());
    for (const std::string& name : files) {
        SCOPED_TRACE("fuzz_effect/" + name);
        std::string bytes = tst::read_file(CORPUS + "fuzz_effect/" + name);
        fuzz::outcome o = fuzz::effect_target(bytes_of(bytes));
        EXPECT_EQ(o.violation, "");
        if (is_seed(name)) {
            auto fails = EFFECT_SEEDS_THAT_FAIL.find(name);
            EXPECT_EQ(o.failure, fails == EFFECT_SEEDS_THAT_FAIL.end() ? "" : fails->second);
        }
    }
}

// The codec inputs hold too; the seeds, cut from files of ffmpeg and
// libsndfile, decode without a failure.
TEST(FuzzCorpus, EveryCodecInputHoldsAndSeedsDecode) {
    const std::string dir = CORPUS + std::string(fuzz::codec_corpus);
    std::vector<std::string> files = entries_of(dir);
    EXPECT_FALSE(files.empty());
    for (const std::string& name : files) {
        SCOPED_TRACE(std::string(fuzz::codec_corpus) + "/" + name);
        std::string bytes = tst::read_file(dir + "/" + name);
        fuzz::outcome o = fuzz::codec_target(bytes_of(bytes));
        EXPECT_EQ(o.violation, "");
        if (is_seed(name)) {
            EXPECT_EQ(o.failure, "");
        }
    }
}

// Each corpus directory belongs to a target, so none is left out of the
// replay or the fuzzing (fuzz/run.sh takes the same list from fuzz_read).
TEST(FuzzCorpus, EveryCorpusHasItsTarget) {
    std::vector<std::string> expected(std::begin(fuzz::read_types), std::end(fuzz::read_types));
    expected.push_back("fuzz_effect");
    expected.emplace_back(fuzz::codec_corpus);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries_of(CORPUS), expected);
}

} // namespace
