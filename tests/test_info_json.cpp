// tep --info --json: one JSON document for all the files named, exact for
// small files, checked by independent JSON parsers (Python's json module,
// jq) for awkward names and comments and for many files at once.
#include <gtest/gtest.h>

#include <sstream>

#include "support.h"

using tst::tep;

namespace {

using tst::USAGE;
const std::string FFFD = "\xEF\xBF\xBD";

using tst::au_with_comment;

// The object of a file that was read, every key given; the name is a
// temporary directory's path and plain ASCII, so it is written as it is.
// These files hold no pictures.
std::string object(const std::string& name, const std::string& middle, const std::string& tags) {
    return "{\"file\": \"" + name + "\", " + middle + ", \"tags\": {" + tags +
           "}, \"pictures\": []}";
}

const std::string NO_DETAILS =
    "\"bitrate\": null, \"vbr\": null, \"stated_frames\": null, \"original_rate\": null";

// Whole documents, byte for byte, for a few small files: a WAV, headerless
// data described by the options, standard input, comments and names with
// bytes JSON must escape or that are not UTF-8, and failures among them.
TEST(InfoJson, ExactDocuments) {
    tst::tempdir d;
    tst::write_file(d / "a.raw", tst::s16le(tst::test_signal(3000, 2)));
    ASSERT_EQ(tep({"-t", "sw", "-r", "11025", "-c", "2", d / "a.raw", d / "a.wav"}).status, 0);
    tst::write_file(d / "ctl.au", au_with_comment("tab\there\nnl \"q\" \\ del\x7f esc\x1b"
                                                  " cr\r \xC3\xA9"));
    // Ill-formed sequences (each maximal part one U+FFFD: a cut three-byte
    // sequence, an overlong two-byte form, a surrogate, a value past
    // U+10FFFF, a lone continuation byte) among well-formed ones of two,
    // three and four bytes, the largest of each kept.
    tst::write_file(d / "bad.au", au_with_comment("\xE2\x82|\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|"
                                                  "\x80|\xC3\xA9\xDF\xBF\xE2\x82\xAC\xEF\xBF\xBF"
                                                  "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"));
    const std::string odd = "q\"b\nc\xFF.sw", odd_json = "q\\\"b\\nc" + FFFD + ".sw",
                      odd_err = "q\"b\\nc\xFF.sw";
    tst::write_file(d / odd, tst::s16le({5, 6, 7}));
    tst::write_file(d / "noise", std::string(500, '\x33'));

    const std::string WAV = "\"type\": \"wav\", \"codec\": null, \"rate\": 11025, \"channels\": 2, "
                            "\"size\": \"16-bit\", \"style\": \"signed\", \"frames\": 3000, "
                            "\"duration\": 0.272108843537415, " +
                            NO_DETAILS;
    const std::string AU = "\"type\": \"au\", \"codec\": null, \"rate\": 8000, \"channels\": 1, "
                           "\"size\": \"16-bit\", \"style\": \"signed\", \"frames\": 2, "
                           "\"duration\": 0.00025, " +
                           NO_DETAILS;
    const std::string MISSING =
        "Can't open input file '" + d / "gone.wav" + "': No such file or directory";
    struct doc_case {
        std::vector<std::string> args;
        std::string input; // standard input
        int status;
        std::string out, err;
    } cases[] = {
        {{"--info", "--json", d / "a.wav"},
         "",
         0,
         "[\n  " + object(d / "a.wav", WAV, "") + "\n]\n",
         ""},
        // The options describe headerless data, before or after --json.
        {{"-t", "sw", "--json", "-r", "11025", "-c", "2", "--info", d / "a.raw"},
         "",
         0,
         "[\n  " +
             object(d / "a.raw",
                    "\"type\": \"sw\", \"codec\": null, \"rate\": 11025, \"channels\": 2, "
                    "\"size\": \"16-bit\", \"style\": \"signed\", \"frames\": 3000, "
                    "\"duration\": 0.272108843537415, " +
                        NO_DETAILS,
                    "") +
             "\n]\n",
         ""},
        // Standard input, detected; a file no header is recognised in, whose
        // hint goes to standard error; a failure in the middle, which keeps
        // its place in the array and its line on standard error.
        {{"--info", "--json", "-", d / "gone.wav", d / "noise"},
         tst::read_file(d / "a.wav"),
         2,
         "[\n  " + object("-", WAV, "") + ",\n  {\"file\": \"" + d / "gone.wav" +
             "\", \"error\": \"" + MISSING + "\"},\n  " +
             object(d / "noise",
                    "\"type\": \"raw\", \"codec\": null, \"rate\": 11000, \"channels\": 1, "
                    "\"size\": \"8-bit\", \"style\": \"unsigned\", \"frames\": 500, "
                    "\"duration\": 0.045454545454545456, " +
                        NO_DETAILS,
                    "") +
             "\n]\n",
         d / "gone.wav: " + MISSING +
             "\nType AUTO doesn't recognize this header\nTrying: -t raw -r 11000 -b -u\n\n"},
        // Control bytes, a quote and a backslash in a comment; UTF-8 kept.
        {{"--info", "--json", d / "ctl.au"},
         "",
         0,
         "[\n  " +
             object(d / "ctl.au", AU,
                    "\"comment\": \"tab\\there\\nnl \\\"q\\\" \\\\ del\\u007f esc\\u001b cr\\r "
                    "\xC3\xA9\"") +
             "\n]\n",
         ""},
        {{"--info", "--json", d / "bad.au"},
         "",
         0,
         "[\n  " +
             object(d / "bad.au", AU,
                    "\"comment\": \"" + FFFD + "|" + FFFD + FFFD + "|" + FFFD + FFFD + FFFD + "|" +
                        FFFD + FFFD + FFFD + FFFD + "|" + FFFD +
                        "|\xC3\xA9\xDF\xBF\xE2\x82\xAC\xEF\xBF\xBF\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF"
                        "\"") +
             "\n]\n",
         ""},
        // A name with a quote, a newline and a byte that is not UTF-8, read
        // and missing (the message holds the name).
        {{"--info", "--json", "-t", "sw", d / odd, d / ("no" + odd)},
         "",
         2,
         "[\n  " +
             object(d / odd_json,
                    "\"type\": \"sw\", \"codec\": null, \"rate\": 8000, \"channels\": 1, "
                    "\"size\": \"16-bit\", \"style\": \"signed\", \"frames\": 3, "
                    "\"duration\": 0.000375, " +
                        NO_DETAILS,
                    "") +
             ",\n  {\"file\": \"" + d / ("no" + odd_json) +
             "\", \"error\": \"Can't open input file '" + d / ("no" + odd_json) +
             "': No such file or directory\"}\n]\n",
         d / ("no" + odd_err) + ": Can't open input file '" + d / ("no" + odd_err) +
             "': No such file or directory\n"},
        // A message of two lines is one, joined by "; ".
        {{"--info", "--json", "-t", "raw", "-r", "8000", d / "a.raw"},
         "",
         2,
         "[\n  {\"file\": \"" + d / "a.raw" + "\", \"error\": \"Data size was not given for " +
             d / "a.raw" + " file; Use one of -b/-w/-l/-f/-d/-D\"}\n]\n",
         d / "a.raw: Data size was not given for " + d / "a.raw" +
             " file; Use one of -b/-w/-l/-f/-d/-D\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        auto r = tep(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// What the readers of compressed types tell fills codec, bitrate, vbr,
// stated_frames and original_rate; their tags go into tags (the writers
// write none from headerless data, the input's name being no tag).
TEST(InfoJson, ReaderDetails) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le(tst::test_signal(2205, 1)));
    struct detail_case {
        std::string name;
        std::string keys; // from "codec" to "original_rate", the numbers whose values vary as "#"
        std::string tags;
    } cases[] = {
        {"o.mp3",
         "\"codec\": \"MPEG-2.5 Layer III\", \"rate\": 11025, \"channels\": 1, \"size\": "
         "\"16-bit\", \"style\": \"signed\", \"frames\": 2205, \"duration\": 0.2, "
         "\"bitrate\": #, \"vbr\": true, \"stated_frames\": 2205, \"original_rate\": null",
         ""},
        {"o.ogg",
         "\"codec\": \"Vorbis\", \"rate\": 11025, \"channels\": 1, \"size\": \"16-bit\", "
         "\"style\": \"signed\", \"frames\": 2205, \"duration\": 0.2, \"bitrate\": #, "
         "\"vbr\": true, \"stated_frames\": 2205, \"original_rate\": null",
         ""},
        {"o.opus",
         "\"codec\": \"Opus\", \"rate\": 48000, \"channels\": 1, \"size\": \"16-bit\", "
         "\"style\": \"signed\", \"frames\": 9600, \"duration\": 0.2, \"bitrate\": #, "
         "\"vbr\": null, \"stated_frames\": 9600, \"original_rate\": 11025",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tep({"-t", "sw", "-r", "11025", d / "in.sw", d / c.name}).status, 0);
        auto r = tep({"--info", "--json", d / c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        // The bit rate depends on the encoder's version: a positive count.
        std::string out = r.out;
        size_t at = out.find("\"bitrate\": ");
        ASSERT_NE(at, std::string::npos) << out;
        at += 11;
        size_t end = out.find(',', at);
        ASSERT_NE(end, std::string::npos);
        const std::string bitrate = out.substr(at, end - at);
        EXPECT_TRUE(bitrate.find_first_not_of("0123456789") == std::string::npos &&
                    bitrate[0] != '0')
            << bitrate;
        out.replace(at, end - at, "#");
        EXPECT_EQ(out, "[\n  {\"file\": \"" + d / c.name + "\", \"type\": \"" + c.name.substr(2) +
                           "\", " + c.keys + ", \"tags\": {" + c.tags +
                           "}, \"pictures\": []}\n]\n");
    }
}

// --json only with --info, and only among the input's options.
TEST(InfoJson, RefusedWithoutInfo) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    const std::string REFUSED =
        USAGE + "\nFailed at: --json is given with --info, before the file names\n";
    const std::vector<std::string> refused[] = {
        {"--json"},
        {"--json", d / "in.sw"},
        {"-t", "sw", "--json", d / "in.sw", d / "out.wav"},
        {d / "in.sw", "--json", d / "out.wav"},
        {"--json", d / "in.sw", "--info", d / "out.wav"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.size());
        auto r = tep(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, REFUSED);
        EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
    }
}

// A document that cannot be written is a write error, as --info's blocks
// are: a closed standard output, and a full device made here.
TEST(InfoJson, StandardOutputFailing) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", tst::s16le({1, 2, 3}));
    const std::vector<std::string> args{"--info", "--json", "-t", "sw", d / "in.sw", d / "in.sw"};
    auto r = tst::tep_closed(">&-", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "write error: Bad file descriptor\n");
    if (!tst::make_full_device(d / "full"))
        GTEST_SKIP() << "making device nodes is not permitted here";
    r = tst::tep_closed(">" + d / "full", args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "write error: No space left on device\n");
    EXPECT_EQ(d.list(), (std::vector<std::string>{"full", "in.sw"}));
}

// The script that checks a document with Python's json module: it reads
// the document from standard input and runs `check` on it as `doc`.
tst::run_result python_check(const std::string& document, const std::string& check) {
    return tst::python("import json, sys\n"
                       "doc = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n" +
                           check,
                       document);
}

// Names and comments of every kind of byte: the document parses, and each
// string is what Python makes of the same bytes when it replaces what is
// not UTF-8 (maximal ill-formed parts, one U+FFFD each).
TEST(InfoJsonPython, StringsAreWhatPythonDecodes) {
    tst::tempdir d;
    std::vector<std::string> texts;
    // Every single byte but NUL and '/', then sequences around the edges of
    // UTF-8.
    for (int b = 1; b < 256; b++)
        if (b != '/') texts.push_back(std::string(1, static_cast<char>(b)));
    for (const char* s :
         {"\xC2\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xED\xA0\x80",
          "\xEE\x80\x80", "\xF0\x8F\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xF0\x9F\x98", "\xE2\x82x",
          "\xF0\x9Fy\x98\x80", "\xFE\xFF", "a\"b\\c\nd\x7f", "\xE2\x80\xA8\xE2\x80\xA9"})
        texts.push_back(s);
    std::vector<std::string> args{"--info", "--json", "-t", "au"};
    std::string expect_script = "want = [";
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string name = "n" + std::to_string(i) + "_" + texts[i];
        tst::write_file(d / name, au_with_comment(texts[i] + "|"));
        args.push_back(d / name);
        char hex[8];
        std::string literal;
        for (unsigned char c : name) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            literal += hex;
        }
        expect_script += "b'" + literal + "',";
    }
    expect_script += "]\n";
    auto r = tep(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto p = python_check(r.out, expect_script + "assert len(doc) == len(want), len(doc)\n"
                                                 "for o, n in zip(doc, want):\n"
                                                 "    name = o['file'].rsplit('/', 1)[1]\n"
                                                 "    assert name == n.decode('utf-8', 'replace'), "
                                                 "(name, n)\n"
                                                 "    text = n.split(b'_', 1)[1]\n"
                                                 "    got = o['tags']['comment']\n"
                                                 "    assert got == (text + b'|').decode('utf-8', "
                                                 "'replace'), (got, text)\n"
                                                 "print(len(doc))\n");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, std::to_string(texts.size()) + "\n");
}

// Many files in one run, failures among them: one object each, in order,
// every count right; every duration is the double nearest frames / rate,
// written in the fewest decimals (numpy's shortest positional form).
TEST(InfoJsonPython, ManyFilesInOneRun) {
    tst::tempdir d;
    std::vector<std::string> args{"--info", "--json", "-t", "sw", "-r", "44100"};
    for (int i = 0; i < 500; i++) {
        const std::string name = "f" + std::to_string(i) + ".sw";
        // Every 50th missing; the others hold i * 7 frames (from none).
        if (i % 50 != 49) tst::write_file(d / name, tst::s16le(std::vector<int16_t>(i * 7, 1)));
        args.push_back(d / name);
    }
    auto r = tep(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 10);
    auto p = python_check(r.out, R"(
assert len(doc) == 500, len(doc)
for i, o in enumerate(doc):
    assert o['file'].endswith('/f%d.sw' % i), (i, o)
    if i % 50 == 49:
        assert set(o) == {'file', 'error'}, o
        assert o['error'].endswith('No such file or directory'), o
        continue
    assert o['frames'] == i * 7 and o['rate'] == 44100, o
    assert o['duration'] == i * 7 / 44100, o
print('ok')
)");
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "ok\n");

    // The numbers as written: shortest positional, no exponent.
    p = tst::python(R"(
import re, sys, numpy as np
text = sys.stdin.buffer.read().decode()
tokens = re.findall(r'"frames": (\d+), "duration": ([^,]*),', text)
assert len(tokens) == 490, len(tokens)
for frames, token in tokens:
    want = np.format_float_positional(int(frames) / 44100, unique=True, trim='-')
    assert token == want, (token, want)
print('ok')
)",
                    r.out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "ok\n");
}

// The same documents through jq and `python3 -m json.tool`, as a script
// would use them.
TEST(InfoJsonTools, JqAndJsonTool) {
    if (!tst::have_program("jq")) GTEST_SKIP() << "jq is not installed";
    tst::tempdir d;
    tst::write_file(d / "a.sw", tst::s16le(std::vector<int16_t>(8000, 3)));
    tst::write_file(d / "b.sw", tst::s16le(std::vector<int16_t>(4000, 3)));
    tst::write_file(d / "c\x01\xFF\".sw", tst::s16le(std::vector<int16_t>(2, 3)));
    auto r = tep({"--info", "--json", "-t", "sw", d / "a.sw", d / "b.sw", d / "gone.sw",
                  d / "c\x01\xFF\".sw"});
    EXPECT_EQ(r.status, 2);
    auto q = tst::run({"jq", "-c", ".[] | [.duration, .frames, .error != null]"}, r.out);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "[1,8000,false]\n[0.5,4000,false]\n[null,null,true]\n[0.00025,2,false]\n");
    q = tst::run({"jq", "-r", ".[3].file | ltrimstr(\"" + d.path() + "/\") | @json"}, r.out);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "\"c\\u0001" + FFFD + "\\\".sw\"\n");
    q = tst::run({"/usr/bin/python3", "-m", "json.tool", "--compact"}, r.out);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(std::count(q.out.begin(), q.out.end(), '\n'), 1);
}

} // namespace
