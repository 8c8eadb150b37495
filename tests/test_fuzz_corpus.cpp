// Replays the committed fuzz corpora (fuzz/corpus/<type>/) through each
// format's read path in this build, as the fuzz harness does: every file
// either reads to its end or fails through fail(), delivers no more than was
// asked, and ends in a bounded number of samples.  Inputs that once crashed
// a reader are kept in the corpora, so this is their regression test in
// every build (and under the sanitizers in the sanitized one).
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <string>
#include <vector>

#include "formats/formats.h"
#include "support.h"

namespace {

const std::string CORPUS = std::string(TEP_SOURCE_DIR) + "/fuzz/corpus/";

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

[[noreturn]] void throw_fatal(const char* message) {
    throw tst::fatal_error{message};
}

// Samples per input byte that no file of the type can exceed: a VOC silence
// block stands for up to 65535 samples in 7 bytes, other types deliver a
// few samples per byte at most.
size_t samples_per_byte(const formatdef* handler) {
    return handler == &voc_format ? 65535 / 7 + 1 : 64;
}

// Reads one file as `type`; returns "" when it read to the end, else the
// failure message.  Gtest failures mark a reader that broke its contract.
std::string replay(const std::string& type, const std::string& path) {
    static bstream in;
    reset_run();
    set_fail_handler(throw_fatal);
    struct restore {
        ~restore() { set_fail_handler(nullptr); }
    } restore_handler;
    if (!in.open_read(path.c_str())) {
        ADD_FAILURE() << "cannot open " << path;
        return "open";
    }
    std::string bytes = tst::read_file(path);
    input_stream.stream = &in;
    input_stream.path = path.c_str();
    input_stream.type_name = type.c_str();
    input_stream.comment = "input";
    input_stream.canseek = 1;
    if (type == "raw") {
        input_stream.rate = 8000;
        input_stream.size = bytes.size() % 2 ? SIZE_8BIT : SIZE_16BIT;
        input_stream.style = STYLE_SIGNED;
    }
    bool begun = false;
    std::string outcome;
    try {
        resolve_type(input_stream);
        input_stream.handler->begin_read(input_stream);
        begun = true;
        check_params(input_stream);
        const size_t limit = (bytes.size() + 16) * samples_per_byte(input_stream.handler);
        size_t total = 0;
        sample block[BLOCKLEN];
        for (;;) {
            int32_t n = input_stream.handler->read(input_stream, block, BLOCKLEN);
            if (n <= 0) break;
            EXPECT_LE(n, BLOCKLEN) << path;
            total += static_cast<size_t>(n);
            if (total > limit) {
                ADD_FAILURE() << path << ": more samples than the file can hold";
                break;
            }
        }
        begun = false;
        input_stream.handler->end_read(input_stream);
    } catch (const tst::fatal_error& e) {
        outcome = e.message.empty() ? "(empty message)" : e.message;
        if (begun) {
            try {
                input_stream.handler->end_read(input_stream);
            } catch (const tst::fatal_error&) {
            }
        }
    }
    in.close();
    return outcome;
}

TEST(FuzzCorpus, EveryReaderHoldsOnEveryCommittedInput) {
    const char* types[] = {"auto", "raw",  "wav",  "au",  "voc", "aiff", "8svx",
                           "hcom", "sndt", "sndr", "smp", "sf",  "cdr",  "dat"};
    for (const char* type : types) {
        std::vector<std::string> files = files_in(CORPUS + type);
        EXPECT_FALSE(files.empty()) << "no corpus for " << type;
        for (const std::string& f : files) {
            SCOPED_TRACE(f);
            replay(type, f);
        }
    }
}

// The seeds are valid files: each reads to its end without a failure (the
// crash and regression inputs, named "crash-..." or "regress-...", need not).
TEST(FuzzCorpus, SeedsAreReadable) {
    // Types whose seeds carry samples the raw reader does not convert.
    const std::vector<std::string> unconverted = {"pcm32.wav", "float_comment.sf"};
    const char* types[] = {"auto", "raw",  "wav",  "au",  "voc", "aiff", "8svx",
                           "hcom", "sndt", "sndr", "smp", "sf",  "cdr",  "dat"};
    for (const char* type : types)
        for (const std::string& f : files_in(CORPUS + type)) {
            std::string base = f.substr(f.rfind('/') + 1);
            if (base.rfind("crash-", 0) == 0 || base.rfind("regress-", 0) == 0) continue;
            if (std::find(unconverted.begin(), unconverted.end(), base) != unconverted.end())
                continue;
            EXPECT_EQ(replay(type, f), "") << f;
        }
}

} // namespace
