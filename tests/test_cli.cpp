// The command line, the conversion chain and the headerless formats, through
// the built program.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "app/options.h"
#include "support.h"

using tst::tep;

namespace {

using tst::USAGE;

const std::string KNOWN_EFFECTS =
    "Known effects:\tcopy\n\tavg\n\tpred\n\tstat\n\tvibro\n\techo\n\tband\n"
    "\tlowp\n\thighp\n\trate\n\treverse\n\tresample\n\ttrim\n\tpad\n"
    "\tfade\n\tgain\n\tlevels\n\tdither\n";

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Usage, MissingFilesGiveStatusOne) {
    auto r = tep({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE + "\nFailed at: No input file?\n");
    EXPECT_EQ(r.out, "");

    tst::tempdir d;
    tst::write_file(d / "in.sw", "");
    r = tep({d / "in.sw", "-r"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(TEP_BINARY) + ": option requires an argument -- r\n" + USAGE +
                         "\nFailed at: No output file?\n");

    r = tep({d / "in.sw", "-r", "8000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE + "\nFailed at: No output file?\n");
}

TEST(Scanner, IllegalLetterIsReportedAndIgnored) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    auto r = tep({"-q", d / "in.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(TEP_BINARY) + ": illegal option -- q\n");
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({1, 2, 3}));

    // ':' is never an option letter, even though it appears in the letter string.
    r = tep({"-:", d / "in.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string(TEP_BINARY) + ": illegal option -- :\n");
}

TEST(Scanner, GroupedLettersAttachedValuesAndDoubleDash) {
    tst::tempdir d;
    tst::write_file(d / "in.raw", bytes({0x00, 0x80, 0xFF}));
    // -bu is -b -u; -r8000 is -r 8000; "--" ends the options.
    auto r = tep({"-bu", "-r8000", "--", d / "in.raw", "-t", "sb", d / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out"), bytes({0x80, 0x00, 0x7F}));
    // -t with a leading dot.
    r = tep({"-r", "8000", "-t", ".ub", d / "in.raw", "-t", ".sb", d / "out2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out2"), bytes({0x80, 0x00, 0x7F}));
}

// The scanner's letter string comes from the option table: every letter
// once, ':' after exactly those that take a value.
TEST(Scanner, LetterStringFromTheTable) {
    EXPECT_EQ(std::string(option_letters()), "t:r:c:C:v:bw3lfdDsuUAxVSh");
    EXPECT_EQ(find_option('h'), find_long_option("--help"));
    EXPECT_EQ(find_option(':'), nullptr);
    EXPECT_EQ(find_long_option("--"), nullptr);
}

// Letters grouped in one word, values attached or in the next word, and
// letters the scanner does not know, in every position of a word: what is
// applied, what is said on standard error, and the exit status.
TEST(Scanner, LettersInEveryPosition) {
    tst::tempdir d;
    const std::string in = d / "in.sw", out = d / "out.sw", argv0 = TEP_BINARY;
    tst::write_file(d / "in.raw", tst::s16le({1, -2, 3}));
    struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-r8000", "-traw", "-c1", "-ws", in, out}, 0, ""},
        {{"-wsr", "8000", "-t", "raw", in, out}, 0, ""},
        {{"-wqs", "-r8000", "-traw", in, out}, 0, argv0 + ": illegal option -- q\n"},
        {{"-ws?", "-r8000", "-traw", in, out}, 0, argv0 + ": illegal option -- ?\n"},
        {{"-ews", "-r8000", "-traw", in, out}, 0, argv0 + ": illegal option -- e\n"},
        {{"-SwsS", "-r", "8000", "-traw", in, out}, 0, ""},
        {{"-rwc", "-traw", in, out}, 2, "-r must be given a positive integer\n"},
        {{"-ws", "-traw", in, "-r"},
         1,
         argv0 + ": option requires an argument -- r\n" + USAGE + "\nFailed at: No output file?\n"},
        {{"-ws", "-traw", "-Cx", in, out},
         1,
         USAGE + "\nFailed at: -C is an option of the output file\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove(out);
        std::filesystem::copy_file(d / "in.raw", in,
                                   std::filesystem::copy_options::overwrite_existing);
        auto r = tep(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        if (c.status == 0)
            EXPECT_EQ(tst::read_file(out), tst::s16le({1, -2, 3}));
        else
            EXPECT_FALSE(tst::file_exists(out));
    }
}

TEST(Scanner, BadOptionValues) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1}));
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-r", "0"}, "-r must be given a positive integer\n"},
        {{"-r", "-5"}, "-r must be given a positive integer\n"},
        {{"-r", "abc"}, "-r must be given a positive integer\n"},
        {{"-r", "2147483648"}, "-r must be given a positive integer\n"},
        {{"-v", "abc"}, "Volume value 'abc' is not a number\n"},
        {{"-v", "0"}, "Volume value '0' is not a number\n"},
        {{"-v", "-1"}, "Volume value '-1' is not a number\n"},
        {{"-v", "inf"}, "Volume value 'inf' is not a number\n"},
        {{"-c", "x"}, "-c must be given a number\n"},
        // A number followed by anything is refused, never read as its start.
        {{"-r", "44.1k"}, "-r must be given a positive integer\n"},
        {{"-r", "8000abc"}, "-r must be given a positive integer\n"},
        {{"-r", "8000 "}, "-r must be given a positive integer\n"},
        {{"-v", "0.5dB"}, "Volume value '0.5dB' is not a number\n"},
        {{"-v", "2,5"}, "Volume value '2,5' is not a number\n"},
        {{"-c", "2x"}, "-c must be given a number\n"},
        {{"-c", "1.5"}, "-c must be given a number\n"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        args.push_back(d / "in.sw");
        args.push_back(d / "out.sw");
        auto r = tep(args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_EQ(r.err, c.message) << c.args[1];
        EXPECT_FALSE(tst::file_exists(d / "out.sw"));
    }
}

// A channel count is a number from 1 to 32767 (what a record holds), for
// either file: a count out of that range is refused naming the range, a
// word that is no number as such, before any file is made.  (-1 was once
// taken as "not given", 0 reached the file's check, and 99999 was called
// no number.)
TEST(Scanner, ChannelCountsOutsideTheRangeAreRefused) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2}));
    const std::string range = "-c must be from 1 to 32767\n";
    const std::string number = "-c must be given a number\n";
    const struct {
        const char* word;
        const std::string& message;
    } cases[] = {
        {"0", range},     {"-1", range},    {"-32768", range}, {"32768", range},
        {"65535", range}, {"99999", range}, {"-99999", range}, {"99999999999999999999", range},
        {"", number},     {"x", number},    {"1e3", number},   {"513 ", number},
    };
    for (const auto& c : cases) {
        for (bool output : {false, true}) {
            std::vector<std::string> args{"-c", c.word, d / "in.sw", d / "out.sw"};
            if (output) args = {d / "in.sw", "-c", c.word, d / "out.sw"};
            auto r = tep(args);
            EXPECT_EQ(r.status, 2) << c.word;
            EXPECT_EQ(r.err, c.message) << c.word;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"}) << c.word;
        }
    }
    // The ends of the range are accepted.
    for (const char* word : {"1", "32767"}) {
        auto r = tep({"-c", word, d / "in.sw", d / "out.sw"});
        EXPECT_EQ(r.status, 0) << word << r.err;
        EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({1, 2})) << word;
    }
}

// Whole numbers are read as before: blanks and a sign before them, any
// form of a decimal float for -v.
TEST(Scanner, WholeNumbersAreAccepted) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({100, -200}));
    struct {
        std::vector<std::string> opts;
        std::vector<int16_t> out;
    } cases[] = {
        {{"-r", " +8000"}, {100, -200}}, {{"-r", "08000"}, {100, -200}},
        {{"-v", ".5"}, {50, -100}},      {{"-v", " 5e-1"}, {50, -100}},
        {{"-v", "+2"}, {200, -400}},     {{"-c", "+1"}, {100, -200}},
        {{"-c", " 1"}, {100, -200}},
    };
    for (const auto& c : cases) {
        auto args = c.opts;
        args.push_back(d / "in.sw");
        args.push_back(d / "out.sw");
        auto r = tep(args);
        EXPECT_EQ(r.status, 0) << c.opts[1] << r.err;
        EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), c.out) << c.opts[1];
    }
}

TEST(Files, OpenFailures) {
    tst::tempdir d;
    auto r = tep({d / "missing.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Can't open input file '" + d / "missing.sw" + "': No such file or directory\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));

    tst::write_file(d / "in.sw", tst::s16le({1}));
    r = tep({d / "in.sw", d / "nodir/out.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "Can't open output file '" + d / "nodir/out.sw" + "': No such file or directory\n");
}

TEST(Files, OutputThatIsTheInputIsRefused) {
    tst::tempdir d;
    std::string data = tst::s16le({1, 2, 3, 4});
    tst::write_file(d / "in.sw", data);
    ASSERT_EQ(link((d / "in.sw").c_str(), (d / "alias.sw").c_str()), 0);
    for (std::string out :
         std::vector<std::string>{d / "in.sw", d / "alias.sw", d.path() + "/./in.sw"}) {
        auto r = tep({d / "in.sw", out});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Can't open output file '" + out + "': it is the input file\n");
        EXPECT_EQ(tst::read_file(d / "in.sw"), data);
    }
}

// A failure after the output was created removes it; a failure never
// removes a file the run did not create.
TEST(Files, FailureLeavesNoOutput) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2}));
    auto r = tep({d / "in.sw", d / "out.sw", "nosuch"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, KNOWN_EFFECTS + "\nEffect 'nosuch' is not known!\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});

    // Failing before the output is opened leaves an existing file of that name alone.
    tst::write_file(d / "keep.sw", "keep");
    r = tep({"-r", "0", d / "in.sw", d / "keep.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep");
    r = tep({d / "missing.sw", d / "keep.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep");
    // A misspelt effect or a refused effect argument is found before the
    // output is opened: the existing file is not even truncated.
    for (std::vector<std::string> effect :
         {std::vector<std::string>{"revrese"}, std::vector<std::string>{"copy", "x"},
          std::vector<std::string>{"echo", "0.1"}}) {
        std::vector<std::string> args{d / "in.sw", d / "keep.sw"};
        args.insert(args.end(), effect.begin(), effect.end());
        r = tep(args);
        EXPECT_EQ(r.status, 2) << effect[0];
        EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep") << effect[0];
    }
    r = tep({d / "in.sw", d / "keep.sw", "revrese"});
    EXPECT_EQ(r.err, KNOWN_EFFECTS + "\nEffect 'revrese' is not known!\n");
    r = tep({d / "in.sw", d / "keep.sw", "copy", "x"});
    EXPECT_EQ(r.err, "Copy effect takes no options.\n");
    // ... and so is a failure once the output is open (avg cannot start on
    // one channel): the output is written under a temporary name, which
    // the failure removes.
    r = tep({d / "in.sw", d / "keep.sw", "avg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Can't average 1 channels into 1 channels\n");
    EXPECT_EQ(tst::read_file(d / "keep.sw"), "keep");
    EXPECT_EQ(d.list(), (std::vector<std::string>{"in.sw", "keep.sw"}));
}

TEST(Types, ResolutionAndMessages) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1}));
    auto r = tep({d / "in.sw", d / "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Must give file type for " + d / "out" +
                         " file, either as suffix or with -t option\n");
    EXPECT_FALSE(tst::file_exists(d / "out"));

    r = tep({d / "in.sw", d / "out.xyz"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "File type 'xyz' of " + d / "out.xyz" + " file is not known!\n");

    // A name ending in '.' gives the empty type name; "wa" is only a prefix.
    r = tep({d / "in.sw", d / "out."});
    EXPECT_EQ(r.err, "File type '' of " + d / "out." + " file is not known!\n");
    r = tep({d / "in.sw", "-t", "wa", d / "out"});
    EXPECT_EQ(r.err, "File type 'wa' of " + d / "out" + " file is not known!\n");

    // Letter case is ignored; the dots of directories do not count.
    tst::write_file(d / "in.SB", bytes({1, 2}));
    r = tep({d / "in.SB", "-t", "Sou", d / "out.x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.x"), bytes({0x81, 0x82}));
}

TEST(Types, AliasesSelectTheirRows) {
    tst::tempdir d;
    tst::write_file(d / "in.ub", bytes({0x00, 0x80, 0xFF}));
    for (const char* alias : {"ub", "sou", "fssd", "UB", "FsSd"}) {
        auto r = tep({d / "in.ub", "-t", alias, d / "out"});
        EXPECT_EQ(r.status, 0) << alias << r.err;
        EXPECT_EQ(tst::read_file(d / "out"), bytes({0x00, 0x80, 0xFF})) << alias;
    }
}

// Each headerless type against the same signal, with -x and u-law.
TEST(Raw, ConversionsBetweenHeaderlessTypes) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({0, 256, -256, 32767, -32768, 1000}));
    struct {
        std::vector<std::string> opts;
        std::string out;
    } cases[] = {
        {{"-t", "sb"}, bytes({0x00, 0x01, 0xFF, 0x7F, 0x80, 0x03})},
        {{"-t", "ub"}, bytes({0x80, 0x81, 0x7F, 0xFF, 0x00, 0x83})},
        {{"-t", "uw"},
         bytes({0x00, 0x80, 0x00, 0x81, 0x00, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0xE8, 0x83})},
        {{"-t", "sw", "-x"},
         bytes({0x00, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x7F, 0xFF, 0x80, 0x00, 0x03, 0xE8})},
        {{"-t", "ul"}, bytes({0xFF, 0xE7, 0x67, 0x80, 0x02, 0xCE})},
        {{"-t", "raw", "-b", "-s"}, bytes({0x00, 0x01, 0xFF, 0x7F, 0x80, 0x03})},
        {{"-t", "raw", "-w", "-u", "-x"},
         bytes({0x80, 0x00, 0x81, 0x00, 0x7F, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x83, 0xE8})},
    };
    for (const auto& c : cases) {
        auto args = std::vector<std::string>{d / "in.sw"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back(d / "out");
        auto r = tep(args);
        EXPECT_EQ(r.status, 0) << c.opts[1] << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(tst::read_file(d / "out"), c.out) << c.opts[1];
    }
}

TEST(Raw, RefusedSizesFailAtTheFirstTransfer) {
    tst::tempdir d;
    tst::write_file(d / "in.raw", "abcdefgh");
    const std::string ieee = "Sample size IEEE floats (-D) is not supported: use -f for 32-bit or "
                             "-d for 64-bit floats\n";
    auto r = tep({"-t", "raw", "-r", "8000", "-D", "-s", d / "in.raw", d / "out.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ieee);
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));
    r = tep({"-t", "ub", d / "in.raw", "-t", "raw", "-D", d / "out"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, ieee);
    EXPECT_FALSE(tst::file_exists(d / "out"));
    r = tep({"-t", "raw", "-r", "8000", "-w", "-U", d / "in.raw", d / "out.sw"});
    EXPECT_EQ(r.err, "No U-Law support for shorts\n");
    // "ul" fixes bytes even when -w is given.
    r = tep({"-t", "ul", "-w", d / "in.raw", d / "out.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw").size(), 16u);
}

TEST(Params, ChecksAndMessages) {
    tst::tempdir d;
    tst::write_file(d / "in.raw", "ab");
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-t", "raw", d / "in.raw", d / "o.sw"},
         "Sampling rate for " + d / "in.raw" + " file was not given\n\n"},
        {{"-t", "raw", "-r", "99", d / "in.raw", d / "o.sw"},
         "Sampling rate 99 for " + d / "in.raw" + " file is bogus\n\n"},
        {{"-t", "raw", "-r", "768001", d / "in.raw", d / "o.sw"},
         "Sampling rate 768001 for " + d / "in.raw" + " file is bogus (the highest is 768000)\n\n"},
        {{"-t", "raw", "-r", "8000", d / "in.raw", d / "o.sw"},
         "Data size was not given for " + d / "in.raw" + " file\nUse one of -b/-w/-l/-f/-d/-D\n"},
        {{"-t", "raw", "-r", "8000", "-b", d / "in.raw", d / "o.sw"},
         "Data style was not given for " + d / "in.raw" + " file\nUse one of -s/-u/-U/-A\n"},
    };
    for (const auto& c : cases) {
        auto r = tep(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(tst::file_exists(d / "o.sw"));
    }
    // 100 and 768000 are accepted.
    for (const char* rate : {"100", "50000", "96000", "768000"}) {
        auto r = tep({"-t", "raw", "-r", rate, "-b", "-s", d / "in.raw", d / "o.sb"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(Reports, VerboseTextIsExact) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    auto r = tep({d / "in.sw", "-V", "-c", "1", d / "out.ub"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Input file: using sample rate 8000\n\tsize shorts, style signed (2's complement), 1 "
              "channel\n"
              "Input file: comment \"" +
                  d / "in.sw" +
                  "\"\n\n"
                  "Output file: using sample rate 8000\n\tsize bytes, style unsigned, 1 channel\n"
                  "Output file: comment \"" +
                  d / "in.sw" + "\"\n\n");
    // Size and style codes that raw cannot transfer still have display names.
    r = tep(
        {"-V", "-t", "raw", "-r", "8000", "-D", "-A", "-c", "2", d / "in.sw", "-t", "sw", d / "o"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find("Input file: comment")),
              "Input file: using sample rate 8000\n\tsize IEEE floats, style a-law, 2 channels\n");
    EXPECT_FALSE(tst::file_exists(d / "o"));
}

TEST(Reports, SilentWithoutVerbose) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    auto r = tep({d / "in.sw", d / "out.ub"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}

// Stereo to mono without a named effect inserts avg; differing rates and
// channels without a named effect insert both converters; a single effect
// named that does not make what the files need is refused.
TEST(EffectChoice, InsertedConvertersAndRefusals) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({100, 300, -100, -300}));
    auto r = tep({"-V", "-c", "2", d / "in.sw", "-c", "1", d / "mono.sw"});
    EXPECT_NE(r.err.find("Changing 2 input channels to 1 output channels with 'avg' effect\n\n"),
              std::string::npos)
        << r.err;

    r = tep({"-c", "2", d / "in.sw", "-c", "1", "-r", "11025", d / "both.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(tst::file_exists(d / "both.sw"));

    r = tep({"-c", "2", d / "in.sw", "-c", "1", d / "out.sw", "copy"});
    EXPECT_EQ(r.err, "Need to do change number of channels first.  Try the 'avg' effect.\n");
    r = tep({d / "in.sw", "-r", "11025", d / "out.sw", "avg"});
    EXPECT_EQ(r.err, "Need to do rate change first.  Try the 'rate' effect.\n");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));
}

// With no output and no effect there is nothing to match: the input is read
// through copy, so `tep FILE` tells whether a file reads.
TEST(EffectChoice, NoOutputReadsTheInputThroughCopy) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({100, 300, -100, -300}));
    for (std::vector<std::string> args :
         {std::vector<std::string>{d / "in.sw"}, std::vector<std::string>{d / "in.sw", "-e"},
          std::vector<std::string>{"-c", "2", d / "in.sw"}}) {
        auto r = tep(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.err, "") << args.size();
        EXPECT_EQ(r.out, "") << args.size();
    }
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
    // With -V only the input is reported; no converter is chosen.
    auto r = tep({"-V", d / "in.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Input file: using sample rate 8000\n\tsize shorts, style signed (2's "
                     "complement), 1 channel\nInput file: comment \"" +
                         d / "in.sw" + "\"\n\n");
    // A file that does not read says so.
    tst::write_file(d / "cut.hcom", "");
    r = tep({d / "cut.hcom"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err, "");
}

// Rates that differ by 200 or less count as equal: the samples are copied
// and the output header states its own rate; 201 apart, rate is inserted.
TEST(EffectChoice, RatesWithin200AreEqual) {
    tst::tempdir d;
    auto sig = tst::test_signal(1000);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    for (const char* out_rate : {"8200", "7800"}) {
        auto r = tep({"-V", "-r", "8000", d / "in.sw", "-r", out_rate, d / "out.au"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Changing sample rate"), std::string::npos) << out_rate;
        r = tep({"--info", d / "out.au"});
        EXPECT_NE(r.out.find(std::string("\nrate=") + out_rate + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nframes=1000\n"), std::string::npos) << out_rate << r.out;
    }
    for (const char* out_rate : {"8201", "7799"}) {
        auto r = tep({"-V", "-r", "8000", d / "in.sw", "-r", out_rate, d / "out.au"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("Changing sample rate 8000 to rate ") + out_rate +
                             " via noisy 'rate' effect\n\n"),
                  std::string::npos)
            << r.err;
        r = tep({"--info", d / "out.au"});
        EXPECT_EQ(r.out.find("\nframes=1000\n"), std::string::npos) << out_rate << r.out;
    }
}

TEST(EffectChoice, SmallRateDifferenceCopies) {
    tst::tempdir d;
    std::string data = tst::s16le({5, -5, 7});
    tst::write_file(d / "in.sw", data);
    auto r = tep({"-V", "-r", "8012", d / "in.sw", "-r", "8000", d / "out.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Changing sample rate"), std::string::npos);
    EXPECT_EQ(tst::read_file(d / "out.sw"), data);
}

TEST(EffectChoice, EffectNamesIgnoreCase) {
    tst::tempdir d;
    std::string data = tst::s16le({5, -5, 7});
    tst::write_file(d / "in.sw", data);
    auto r = tep({d / "in.sw", d / "out.sw", "COPY"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), data);
}

TEST(Volume, ScalingAndClipping) {
    tst::tempdir d;
    // 0x4000 << 16 = 2^30: doubled it clips; -3 << 16 halved is -1.5 << 16 exactly.
    tst::write_file(d / "in.sw", tst::s16le({0x4000, -3, -32768, 100}));
    auto r = tep({"-V", "-v", "2", d / "in.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")),
              (std::vector<int16_t>{32767, -6, -32768, 200}));
    // Both the positive and the negative extreme are clipped and counted.
    EXPECT_TRUE(ends_with(r.err, "\nVolume change clipped 2 samples\n")) << r.err;

    // -v among the output options still scales the input; -32768 clips at 1.0.
    r = tep({d / "in.sw", "-V", "-v", "1", d / "out.sw"});
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")),
              (std::vector<int16_t>{0x4000, -3, -32768, 100}));
    EXPECT_TRUE(ends_with(r.err, "\nVolume change clipped 1 samples\n")) << r.err;

    tst::write_file(d / "in2.sw", tst::s16le({-3}));
    r = tep({"-v", "0.5", "-t", "raw", "-r", "8000", "-w", "-s", d / "in2.sw", "-t", "raw", "-l",
             d / "out"});
    EXPECT_EQ(r.status, 0) << r.err; // 32-bit output keeps the whole product
    EXPECT_EQ(tst::read_file(d / "out"), tst::Bytes().le32(static_cast<uint32_t>(-98304)).str());
    r = tep({"-v", "0.5", d / "in2.sw", d / "out.sw"});
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "out.sw")), (std::vector<int16_t>{-2}));
}

TEST(Streams, StandardInputAndOutput) {
    std::string data = tst::s16le(tst::test_signal(5000));
    auto r = tep({"-t", "sw", "-", "-t", "sw", "-x", "-"}, data);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), data.size());
    for (size_t i = 0; i < data.size(); i += 2) {
        ASSERT_EQ(r.out[i], data[i + 1]);
        ASSERT_EQ(r.out[i + 1], data[i]);
    }
    // A failure with standard output removes nothing.
    tst::tempdir d;
    tst::write_file(d / "x.sw", "x");
    r = tep({"-t", "sw", "-", "-t", "xyz", "-"}, data, d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "File type 'xyz' of - file is not known!\n");
    EXPECT_TRUE(tst::file_exists(d / "x.sw"));
}

TEST(Streams, LargeInputThroughBlocks) {
    tst::tempdir d;
    auto sig = tst::test_signal(100000, 2);
    tst::write_file(d / "in.sw", tst::s16le(sig));
    auto r = tep({"-c", "2", d / "in.sw", "-t", "uw", d / "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tep({"-c", "2", "-t", "uw", d / "out", d / "back.sw"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::from_s16le(tst::read_file(d / "back.sw")), sig);
}

} // namespace

namespace {

// Started with standard output or error closed, the files the run opens
// must not take their places: reports, hints and the fallback lines of
// auto detection never reach the sound file.  A closed stream stays unusable:
// writing standard output or reading standard input fails the run.
TEST(Streams, ClosedStandardDescriptorsNeverReceiveTheSound) {
    tst::tempdir d;
    std::vector<int16_t> values{0, 256, -256, 32767, -32768, 1000};
    std::string in = tst::s16le(values);
    std::string as_ub("\x80\x81\x7f\xff\x00\x83", 6);
    tst::write_file(d / "in.sw", in);

    // Standard output closed, input from standard input: the output file
    // would get descriptor 1, where stat writes its hint; the hint fails
    // instead, and so does the run.
    auto r = tst::tep_closed(">&-", {"-V", "-t", "sw", "-", d / "out1.ub", "stat"}, in);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(tst::file_exists(d / "out1.ub"));
    EXPECT_NE(r.err.find("Input file: using sample rate 8000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Maximum amplitude"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nwrite error: Bad file descriptor\n")) << r.err;

    // Both closed, a named input: the input gets 1, the output 2, where the
    // -V reports go.
    r = tst::tep_closed(">&- 2>&-", {"-V", d / "in.sw", d / "out2.ub"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tst::read_file(d / "out2.ub"), as_ub);

    // Standard error closed, a failure: nothing is written into the output
    // before it is removed, and the status still tells.
    r = tst::tep_closed("2>&-", {"-V", d / "in.sw", d / "out3.ub", "avg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(tst::file_exists(d / "out3.ub"));

    // Unrecognised bytes through auto detection: its two fallback lines go
    // to standard output, which is closed here.
    std::string noise(300, '\x55');
    r = tst::tep_closed(">&-", {"-", d / "out4.ub"}, noise);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "write error: Bad file descriptor\n");
    EXPECT_FALSE(tst::file_exists(d / "out4.ub"));

    // Standard error closed, the input on standard input and -V: the output
    // would get descriptor 2, where the reports go.
    r = tst::tep_closed("2>&-", {"-V", "-t", "sw", "-", d / "out6.ub"}, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tst::read_file(d / "out6.ub"), as_ub);

    // Standard input closed: reading "-" fails.
    r = tst::tep_closed("<&-", {"-t", "sw", "-", d / "out5.sw"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error reading input file '-': Bad file descriptor\n");
    EXPECT_FALSE(tst::file_exists(d / "out5.sw"));
    EXPECT_EQ(r.out, "");
}

const std::string HELP =
    "Usage: tep [ -V -S ] [ fopts ] ifile [ fopts ] ofile [ chain ]\n"
    "       tep [ -V -S ] [ fopts ] ifile -e [ chain ]\n"
    "       tep [ fopts ] --info file ...\n"
    "       tep --help | --version\n"
    "chain: effect [ effopts ] [ : effect [ effopts ] ]...  (run in that order)\n"
    "fopts (below): before ifile they describe the input, before ofile the output;\n"
    "-e: no output file; \"-\" is standard input or output.\n"
    "\n"
    "Options:\n"
    "  -t TYPE          the file's type (else its name's suffix; for the input, else auto)\n"
    "  -r RATE          samples per second\n"
    "  -c CHANNELS      channels, 1 to 32767\n"
    "  -C LEVEL         the output's compression: level, quality or bit rate (--help TYPE)\n"
    "  -v VOLUME        scale the input's samples by VOLUME (above 0), wherever it stands\n"
    "  -b               8-bit samples\n"
    "  -w               16-bit samples\n"
    "  -3               24-bit samples\n"
    "  -l               32-bit samples\n"
    "  -f               32-bit float samples\n"
    "  -d               64-bit float samples\n"
    "  -D               IEEE float samples (64-bit)\n"
    "  -s               signed linear\n"
    "  -u               unsigned linear\n"
    "  -U               u-law\n"
    "  -A               A-law\n"
    "  -x               swap the bytes of every word\n"
    "  -V               report what is done, for the whole run\n"
    "  -S               accepted and ignored\n"
    "  -h, --help       this help; followed by an effect or a type, its own help\n"
    "  --version        the program's version\n"
    "  --info           describe the files named after the options (before the names)\n"
    "  --json           with --info: one JSON document describing every file\n"
    "  --no-dither      round a wider input to 8 or 16 bits instead of dithering\n"
    "  --tag KEY=VALUE  set a tag of the output; KEY= removes it (repeatable)\n"
    "  --no-tags        carry no tags from the input to the output\n"
    "  --sync           put the output file on the disk (fsync) before the run ends\n"
    "  --progress       show the progress of a long run, even when not on a terminal\n"
    "  --no-progress    never show the progress line\n"
    "\n"
    "File types:\n"
    "  auto             recognise the type from the header (input only)\n"
    "  smp              SampleVision, 16-bit signed mono\n"
    "  raw              headerless data; rate, channels, size and style from the options\n"
    "  cdr              CD-R audio track, 16-bit signed stereo at 44100 Hz\n"
    "  voc              Creative Voice File, 8-bit unsigned mono\n"
    "  au               Sun/NeXT/DEC sound, u-law, A-law, 8- to 32-bit signed, float\n"
    "  ub sou fssd      headerless unsigned bytes\n"
    "  sb               headerless signed bytes\n"
    "  uw               headerless unsigned 16-bit words\n"
    "  sw               headerless signed 16-bit words\n"
    "  ul               headerless u-law bytes\n"
    "  aiff aif         Audio IFF, 8- to 32-bit signed (floats as AIFF-C)\n"
    "  aifc             AIFF-C: 8- to 32-bit, float, u-law, A-law; reads sowt and ima4 too\n"
    "  8svx iff svx     Amiga IFF 8SVX, 8-bit signed, 1, 2 or 4 channels\n"
    "  hcom             Macintosh HCOM, Huffman-coded 8-bit mono\n"
    "  sf               IRCAM SoundFile, 16-bit signed or float\n"
    "  sndt snd         Soundtool, 8-bit unsigned mono\n"
    "  sndr             short-header SND, 8-bit unsigned mono\n"
    "  wav              RIFF WAVE and RF64: PCM, float, A-law, u-law, ADPCM\n"
    "  w64              Sony Wave64 (64-bit RIFF WAVE): the codings of WAV\n"
    "  dat              text listing of time and value, mono\n"
    "  flac             FLAC lossless (libFLAC), 4 to 32-bit; -C 0 to 8 sets the level\n"
    "  caf              Apple Core Audio Format: 8- to 32-bit, float, u-law, A-law\n"
    "  mp3              MPEG audio: reads layers I-III (libmpg123), writes MP3 (LAME); -C quality "
    "or kb/s\n"
    "  ogg oga          Ogg Vorbis (libvorbis), lossy; -C -1 to 10 sets the quality\n"
    "  opus             Ogg Opus (libopusfile, libopusenc), decoded at 48000 Hz; -C sets the bit "
    "rate\n"
    "\n"
    "Effects:\n"
    "  copy                               pass the samples unchanged (the default)\n"
    "  avg [-l|-r]                        average or repeat channels, or keep the left or right "
    "one\n"
    "  pred -c|-d                         delta coding (-c) or decoding (-d)\n"
    "  stat [-V]                          amplitude statistics; a guess at a raw file's type\n"
    "  vibro speed [depth]                tremolo of up to 30 Hz, depth 0 to 1\n"
    "  echo delay gain [delay gain ...]   echoes, delays in seconds\n"
    "  band [-n] center [width]           band-pass filter\n"
    "  lowp frequency [1|2]               low-pass filter, -3 dB at frequency, 6 or 12 dB per "
    "octave\n"
    "  highp frequency [1|2]              high-pass filter, -3 dB at frequency, 6 or 12 dB per "
    "octave\n"
    "  rate                               change the sample rate by linear interpolation\n"
    "  reverse                            play the sound backwards\n"
    "  resample [-q|-f]                   band-limited rate change (-q: higher quality, -f: "
    "faster)\n"
    "  trim start [length|=end]           keep a part of the sound (a leading - counts from the "
    "end)\n"
    "  pad before [after]                 add silence before and after the sound\n"
    "  fade [t|q|h|l|p] in [stop [out]]   fade in, and out up to a stop, in one of five shapes\n"
    "  gain dB | -n [dB] | -l LUFS [-t dBTP] change the level by dB; -n: the peak to dB dBFS (0); "
    "-l: the loudness to LUFS\n"
    "  levels [-j]                        levels and EBU R 128 loudness on standard error (-j: "
    "JSON)\n"
    "  dither [-s] [-S SEED]              TPDF dither to the output's 8 or 16 bits; -s: noise "
    "shaping\n";

TEST(LongOptions, HelpAndVersion) {
    auto r = tep({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HELP);
    EXPECT_EQ(r.err, "");
    // Wherever options are scanned, and before anything is opened.
    tst::tempdir d;
    r = tep({"-r", "8000", "--help", d / "missing.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HELP);
    EXPECT_EQ(d.list(), std::vector<std::string>{});

    r = tep({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tep 1.1.0\n");
    EXPECT_EQ(r.err, "");
}

// -h answers like --help; --help or -h followed by an effect's name gives
// that effect's usage and description, from its row.
TEST(LongOptions, ShortHelpAndEffectHelp) {
    tst::tempdir d;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"-Vh"},
          std::vector<std::string>{"-h", d / "in.sw", d / "out.sw"},
          std::vector<std::string>{"-hV", "echo"}}) {
        auto r = tep(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, HELP) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    auto r = tep({"--help", "flac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Type flac: FLAC lossless (libFLAC), 4 to 32-bit; -C 0 to 8 sets the level\n"
                     "-C LEVEL: the compression level, 0 (fastest) to 8 (smallest), default 5\n");
    EXPECT_EQ(r.err, "");
    r = tep({"-h", "WAV"});
    EXPECT_EQ(r.out, "Type wav: RIFF WAVE and RF64: PCM, float, A-law, u-law, ADPCM\n");
    r = tep({"--help", "echo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Usage: tep [ fopts ] ifile [ fopts ] ofile echo delay gain [delay gain ...]\n"
                     "echo: echoes, delays in seconds\n");
    EXPECT_EQ(r.err, "");
    r = tep({"-r", "8000", "-h", "COPY", d / "in.sw"});
    EXPECT_EQ(r.out, "Usage: tep [ fopts ] ifile [ fopts ] ofile copy\n"
                     "copy: pass the samples unchanged (the default)\n");
    // Among the output's options too, before the output is made.
    tst::write_file(d / "in.sw", tst::s16le({1}));
    r = tep({d / "in.sw", "-h", "resample", d / "out.sw"});
    EXPECT_EQ(r.out, "Usage: tep [ fopts ] ifile [ fopts ] ofile resample [-q|-f]\n"
                     "resample: band-limited rate change (-q: higher quality, -f: faster)\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
}

// A last word after --help or -h that names no effect is refused as an
// unknown effect is (once the whole help answered, with status 0): the
// known effects and the message on standard error, nothing on standard
// output, status 1.
TEST(LongOptions, HelpForAnUnknownEffect) {
    tst::tempdir d;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help", "nosuch"}, std::vector<std::string>{"-h", "nosuch"},
          std::vector<std::string>{"-Vh", "nosuch"},
          std::vector<std::string>{"-r", "8000", "--help", "nosuch"},
          std::vector<std::string>{"--help", ""}}) {
        auto r = tep(args, "", d.path());
        EXPECT_EQ(r.status, 1) << args.back();
        EXPECT_EQ(r.out, "") << args.back();
        EXPECT_EQ(r.err, KNOWN_EFFECTS + "\nEffect '" + args.back() + "' is not known!\n");
        EXPECT_EQ(d.list(), std::vector<std::string>{});
    }
}

// Only "--" itself ends the options; any other word starting with "--" is
// refused, naming it, before any file is touched.
TEST(LongOptions, UnknownOnesAreUsageErrors) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    tst::write_file(d / "keep.wav", "keep");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--rate=8000", d / "in.sw", d / "keep.wav"},
          std::vector<std::string>{d / "in.sw", "--rate", "8000", d / "keep.wav"},
          std::vector<std::string>{"---", d / "in.sw", d / "keep.wav"},
          std::vector<std::string>{"--HELP", d / "in.sw", d / "keep.wav"}}) {
        const std::string& word = args[0][0] == '-' ? args[0] : args[1];
        auto r = tep(args);
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_EQ(r.err, USAGE + "\nFailed at: Unknown option " + word + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tst::read_file(d / "keep.wav"), "keep");
    }
    // --info belongs before the file names.
    auto r = tep({d / "in.sw", "--info", d / "keep.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, USAGE + "\nFailed at: --info must come before the file names\n");
    EXPECT_EQ(tst::read_file(d / "keep.wav"), "keep");
    // After the output name the words are the effect's: a long word there is
    // the effect's business.
    r = tep({d / "in.sw", d / "out.sw", "--help"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, KNOWN_EFFECTS + "\nEffect '--help' is not known!\n");
    // "--" still ends the options, also before a name that starts with "-".
    tst::write_file(d / "-x.sw", tst::s16le({4}));
    r = tep({"--", d / "in.sw", d / "out.sw"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(d / "out.sw"), tst::s16le({1, 2, 3}));
}

// A WAV holds whole frames: an input that ends inside a frame (an odd
// count of samples read as stereo) loses that partial frame, with a
// warning, and the file reads back as the whole frames before it.
TEST(WavPython, PartialLastFrameIsDropped) {
    tst::tempdir d;
    struct {
        std::vector<std::string> opts;
        int channels;
        size_t samples;
    } cases[] = {
        {{"-t", "sw", "-c", "2"}, 2, 1001},
        {{"-t", "sw", "-c", "3"}, 3, 3 * 700 + 2}, // blocks of 512 cut frames anywhere
        {{"-t", "sb", "-c", "2"}, 2, 3},           // 8-bit: no pad byte is needed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        auto sig = tst::test_signal(c.samples);
        std::string in = c.opts[1] == "sb" ? std::string(c.samples, '\x11') : tst::s16le(sig);
        tst::write_file(d / "in", in);
        auto args = c.opts;
        args.insert(args.end(), {d / "in", d / "out.wav"});
        auto r = tep(args);
        EXPECT_EQ(r.status, 0) << r.err;
        size_t kept = c.samples - c.samples % c.channels;
        EXPECT_EQ(r.err, "Warning: WAV: the input ended inside a frame; its " +
                             std::to_string(c.samples % c.channels) + " samples (of " +
                             std::to_string(c.channels) + " channels) were dropped\n");
        size_t bytes_per_sample = c.opts[1] == "sb" ? 1 : 2;
        std::string frames = tst::wave_frames(d / "out.wav");
        if (c.opts[1] == "sb")
            EXPECT_EQ(frames, std::string(kept, '\x91')); // unsigned in a WAV
        else
            EXPECT_EQ(frames, in.substr(0, kept * bytes_per_sample));
        EXPECT_EQ(tst::read_file(d / "out.wav").size(), 44 + kept * bytes_per_sample);
    }
    // Whole frames: nothing is said.
    tst::write_file(d / "in", tst::s16le(tst::test_signal(1000)));
    auto r = tep({"-t", "sw", "-c", "2", d / "in", d / "out.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::wave_frames(d / "out.wav"), tst::read_file(d / "in"));
}

} // namespace
