// The statistics effect: its report on standard error, the type hint on
// standard output, the option, and the choices for silent and empty input.
// Expected reports come from the independent model in
// tests/data/effects/make_golden.py.
#include "effect_harness.h"

namespace {

using fx::golden;

struct report {
    int status;
    std::string err, out;
};

// tep -r 8000 -t <type> in -e stat <args> on the given bytes.
report stat_program(const std::string& bytes, const std::string& type = "sw",
                    const std::vector<std::string>& args = {}) {
    tst::tempdir dir;
    tst::write_file(dir / "in", bytes);
    std::vector<std::string> words = {"-r", "8000", "-t", type, dir / "in", "-e", "stat"};
    words.insert(words.end(), args.begin(), args.end());
    tst::run_result r = tst::tep(words);
    return {r.status, r.err, r.out};
}

report stat16(const std::vector<int16_t>& v, const std::vector<std::string>& args = {}) {
    return stat_program(tst::s16le(v), "sw", args);
}

const char* const LINES[] = {
    "Maximum amplitude: ", "Minimum amplitude: ", "Mean    amplitude: ", "Maximum delta:     ",
    "Minimum delta:     ", "Mean    delta:     ", "Volume adjustment: "};

// The seven lines of a report with the given figures.
std::string figures(const std::vector<std::string>& values) {
    std::string s;
    for (size_t i = 0; i < 7; i++) s += LINES[i] + values[i] + "\n";
    return s;
}

TEST(Stat, WorkedExamples) {
    struct {
        const char* what;
        std::vector<int16_t> in;
        std::string err;
    } cases[] = {
        // Full scale as the loudest sample; one outer sample to three inner
        // ones is 0.33333334 as a float, above 1/3.
        {"full scale",
         {32767, -100, 5, 0},
         figures({"1.000", "0.000", "0.125", "0.997", "0.000", "0.125", "1.000"}) +
             "\nCan't guess the type\n"},
        // 32767 / 16384 = 1.99994.
        {"half scale",
         {-16384, 100, 0},
         figures({"0.500", "0.000", "0.126", "0.497", "0.003", "0.126", "2.000"})},
        // One sample: the step extremes keep their starting values.
        {"one sample",
         {1000},
         figures({"0.031", "0.031", "0.031", "-1.000", "1.000", "0.000", "32.767"})},
        {"nothing at or above zero",
         {-1, -2, -3},
         figures({"0.000", "0.000", "0.000", "0.000", "0.000", "0.000", "10922.333"}) +
             "\nProbably text, not sound\n"},
        // -2147483648 has no positive absolute value: it is the smallest, and
        // the peak is 32768.
        {"most negative",
         {-32768},
         figures({"-1.000", "-1.000", "-1.000", "-1.000", "1.000", "0.000", "1.000"}) +
             "\nProbably text, not sound\n"},
    };
    for (const auto& c : cases) {
        report r = stat16(c.in);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

TEST(Stat, MostNegativeSamplesInARow) {
    // Absolute values and their differences stay in 32-bit two's complement;
    // the average of two -2147483648 is -2147483648 (no overflow).
    report r = stat16({-32768, -32768, 0, -32768});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, figures({"0.000", "-1.000", "-0.750", "0.000", "-1.000", "-0.750", "1.000"}));
    EXPECT_EQ(r.out, "\nTry: -t raw -b -u \n");
}

TEST(Stat, VolumeOnly) {
    report r = stat16({-16384, 100, 0}, {"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "2.000\n");
    EXPECT_EQ(r.out, "");
    // Further words after -V are ignored.
    r = stat16({3, 32767}, {"-V", "whatever"});
    EXPECT_EQ(r.err, "1.000\n");
    EXPECT_EQ(r.out, "");
}

TEST(Stat, Options) {
    for (const char* word : {"-v", "V", "--V", "-n"}) {
        report r = stat16({1, 2}, {word});
        EXPECT_EQ(r.status, 2) << word;
        EXPECT_EQ(r.err, "Summary effect takes no options.\n") << word;
        EXPECT_EQ(r.out, "");
    }
    // With an output file the failure leaves none behind.
    fx::program_run p = fx::run_program({1, 2}, {"stat", "extra"});
    EXPECT_EQ(p.result.status, 2);
    EXPECT_EQ(p.result.err, "Summary effect takes no options.\n");
    EXPECT_FALSE(p.output_exists);
}

// The hints, chosen from the ratio r of samples in the outer quarters of the
// range to those in the inner quarters, and from the input's style.
TEST(Stat, TypeHints) {
    const std::string tail = "Volume adjustment: ";
    struct {
        const char* what;
        std::string type;
        std::string bytes;
        std::string out;      // standard output
        std::string err_tail; // what standard error ends with
    } cases[] = {
        // Only outer samples (r infinite): unsigned bytes suggest -s.
        {"unsigned, all outer", "ub", std::string("\x00\xff\x01\xfe", 4), "\nTry: -t raw -b -s \n",
         ""},
        {"signed, all outer", "sb", std::string("\x7f\x80\x70\x90", 4), "\nTry: -t raw -b -u \n",
         ""},
        // Three outer to one inner: r = 3.
        {"signed, r = 3", "sb", std::string("\x7f\x80\x70\x01", 4), "\nTry: -t raw -b -u \n", ""},
        // One to one: u-law input suggests -u, other styles -U.
        {"signed, r = 1", "sb", std::string("\x7f\x10", 2), "\nTry: -t raw -b -U \n", ""},
        {"u-law, r = 1", "ul", std::string("\x80\xff", 2), "\nTry: -t raw -b -u \n", ""},
        // r = 2.5: between 2 and 3.
        {"r = 2.5", "sb", std::string("\x7f\x7f\x7f\x7f\x7f\x10\x10", 7), "",
         "\nCan't guess the type\n"},
        // r = 1/4: below 1/3, nothing more.
        {"r = 1/4", "sb", std::string("\x7f\x10\x10\x10\x10", 5), "", ""},
    };
    for (const auto& c : cases) {
        report r = stat_program(c.bytes, c.type);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        // The report itself ends with the volume line or the stated line.
        std::string last = r.err.substr(r.err.rfind(tail));
        last = last.substr(last.find('\n') + 1);
        EXPECT_EQ(last, c.err_tail) << c.what << "\n" << r.err;
    }
}

TEST(Stat, SilentAndEmptyInput) {
    // Peak 0: no finite volume figure; "inf" is printed.  Everything at or
    // above zero is inner, so no hint.
    report r = stat16({0, 0, 0});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, figures({"0.000", "0.000", "0.000", "0.000", "0.000", "0.000", "inf"}));
    EXPECT_EQ(r.out, "");
    r = stat16({0, 0}, {"-V"});
    EXPECT_EQ(r.err, "inf\n");
    // No samples at all: every figure 0, the volume figure "inf", and no
    // type guess.
    r = stat16({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, figures({"0.000", "0.000", "0.000", "0.000", "0.000", "0.000", "inf"}));
    EXPECT_EQ(r.out, "");
    r = stat16({}, {"-V"});
    EXPECT_EQ(r.err, "inf\n");
}

TEST(Stat, PassesSamplesThrough) {
    std::vector<int16_t> in = tst::test_signal(3000);
    fx::program_run p = fx::run_program(in, {"stat"});
    EXPECT_EQ(p.result.status, 0);
    EXPECT_EQ(p.output, in);
    EXPECT_EQ(p.result.err.substr(0, 19), "Maximum amplitude: ");
}

TEST(Stat, HintStaysOutOfSoundOnStandardOutput) {
    // The sound goes to standard output; the hint must not be appended to it.
    tst::tempdir dir;
    std::string bytes = tst::s16le({32767, 1, -32768, 2});
    tst::write_file(dir / "in.sw", bytes);
    tst::run_result r =
        tst::tep({"-r", "8000", "-t", "sw", dir / "in.sw", "-t", "sw", "-", "stat"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, bytes);
    EXPECT_EQ(r.err, figures({"1.000", "-1.000", "-0.125", "1.000", "1.000", "0.875", "1.000"}) +
                         "\nTry: -t raw -b -U \n");
}

TEST(Stat, GoldenReportInAnySplit) {
    // Through the library, on full 32-bit samples.
    std::vector<sample> x = golden("signal.s32");
    const std::vector<std::vector<int>> splits = {{512}, {1}, {3, 500, 97}};
    for (const std::vector<int>& pieces : splits) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        std::vector<sample> y = fx::run(stat_effect, {}, x, pieces, {512, 7});
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(y, x);
        EXPECT_EQ(err, fx::golden_text("stat_signal.txt")) << pieces[0];
        EXPECT_EQ(out, fx::golden_text("stat_signal_hint.txt")) << pieces[0];
    }
    // Through the program, on a third of the signal in a 16-bit file.
    std::vector<int16_t> in16;
    for (sample s : x) in16.push_back(static_cast<int16_t>((s / 3) >> 16));
    report r = stat16(in16);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, fx::golden_text("stat_third16.txt"));
    EXPECT_EQ(r.out, fx::golden_text("stat_third16_hint.txt"));
}

} // namespace
