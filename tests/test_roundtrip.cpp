// Every file tep writes with exit status 0 is read back by tep to the
// samples it was given, at the rate and channel count it reported, within
// what the format stores (8-bit formats keep the upper byte, u-law its
// codes, VOC a rate code, DAT a printed fraction, CD-R pads to whole
// sectors); or else the write is refused before anything is left behind.
//
// One case: headerless 16-bit input is converted with the options under
// test (-V, so the output's parameters are reported); the same input is
// converted to headerless words at the output's rate and channel count,
// which passes the same effect and gives what the writer was handed; the
// file written is then read back by tep to headerless words and compared.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "sampleio/alaw.h"
#include "sampleio/sampleio.h"
#include "support.h"

namespace {

struct params {
    long rate = 0;
    int channels = 0;
    std::string size;  // "bytes", "shorts", ... as -V reports them
    std::string style; // "unsigned", "signed (2's complement)", "u-law", "a-law"
};

// The parameters in a -V report line of the input or output file.
bool reported(const std::string& err, const std::string& which, params& p) {
    std::string head = which + " file: using sample rate ";
    size_t at = err.find(head);
    if (at == std::string::npos) return false;
    std::istringstream in(err.substr(at + head.size()));
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    p.rate = std::stol(line1);
    // "\tsize shorts, style signed (2's complement), 2 channels"
    size_t s = line2.find("size "), c = line2.find(", style "), n = line2.rfind(", ");
    if (s == std::string::npos || c == std::string::npos || n == std::string::npos) return false;
    p.size = line2.substr(s + 5, c - s - 5);
    p.style = line2.substr(c + 8, n - c - 8);
    p.channels = std::stoi(line2.substr(n + 2));
    return true;
}

std::string size_flag(const std::string& label) {
    if (label == "bytes") return "-b";
    if (label == "shorts") return "-w";
    if (label == "24-bit words") return "-3";
    if (label == "longs") return "-l";
    if (label == "32-bit floats") return "-f";
    if (label == "64-bit floats") return "-d";
    return "-D";
}

std::string style_flag(const std::string& label) {
    if (label == "unsigned") return "-u";
    if (label == "u-law") return "-U";
    if (label == "a-law") return "-A";
    return "-s";
}

bool headerless(const std::string& type) {
    for (const char* t : {"raw", "ub", "sb", "uw", "sw", "ul"})
        if (type == t) return true;
    return false;
}

// What a format keeps of a 16-bit value.
int16_t stored(const std::string& type, int16_t v, const params& p) {
    if (type == "dat") return v; // printed as a fraction, whatever the size
    if (p.style == "u-law") return ulaw_values[ulaw_encode(v)];
    if (p.style == "a-law") return alaw_values[alaw_encode(v)];
    if (p.size != "bytes") return v;
    return static_cast<int16_t>(v & ~0xFF);
}

// One write under test.
struct writecase {
    std::string type;
    std::vector<std::string> opts; // the output's options
    long rate = 8000;              // the input's
    int channels = 1;
    size_t frames = 1000;
    bool silence = false;
    std::string volume;   // -v for the input, to drive samples to full scale
    bool refused = false; // the write must be refused
    // The rate read back may differ from the one reported by this much
    // (VOC stores a rate code).
    long rate_slack = 0;
};

// VOC stores 256 - 1000000 / rate, a whole number: the rate read back may
// be off by one step of that code, about rate * rate / 1000000.
long voc_slack(const writecase& c) {
    long rate = c.rate;
    for (size_t i = 0; i + 1 < c.opts.size(); i++)
        if (c.opts[i] == "-r") rate = std::stol(c.opts[i + 1]);
    return rate * rate / 1000000 + 1;
}

std::string describe(const writecase& c) {
    std::string s = "-t sw -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                    (c.volume.empty() ? "" : " -v " + c.volume) + " in.sw";
    for (const auto& o : c.opts) s += " " + o;
    s += " out." + c.type + " (" + std::to_string(c.frames) + " frames" +
         (c.silence ? ", silence" : "") + ")";
    return s;
}

std::vector<int16_t> signal_for(const writecase& c) {
    std::vector<int16_t> v;
    if (c.silence) {
        v.assign(c.frames * c.channels, 0);
    } else {
        v = tst::test_signal(c.frames, c.channels, static_cast<uint32_t>(c.frames + c.rate));
        // Full scale both ways, where the signal has room for it.
        if (v.size() >= 4) {
            v[1] = 32767;
            v[2] = -32768;
        }
    }
    return v;
}

// Runs one case and returns what went wrong ("" when the property holds).
// A clean refusal is a fault only for a case that must be written, unless
// `any_refusal` allows it.
std::string check(const writecase& c, bool any_refusal = false) {
    tst::tempdir d;
    const std::string out = d / ("out." + c.type);
    auto input = signal_for(c);
    tst::write_file(d / "in.sw", tst::s16le(input));
    std::vector<std::string> in_opts{
        "-t", "sw", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels)};
    if (!c.volume.empty()) in_opts.insert(in_opts.end(), {"-v", c.volume});
    std::vector<std::string> args{"-V"};
    args.insert(args.end(), in_opts.begin(), in_opts.end());
    args.push_back(d / "in.sw");
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    args.push_back(out);
    auto w = tst::tep(args);

    if (w.status != 0) {
        std::string why;
        if (!c.refused && !any_refusal) why += "refused: " + w.err;
        if (w.status != 2 && w.status != 1) why += "exit " + std::to_string(w.status) + "; ";
        if (tst::file_exists(out)) why += "a refused write left its output; ";
        // The message is the last line of standard error, after the reports.
        if (w.err.empty() || w.err.back() != '\n') why += "no message; ";
        return why;
    }
    if (c.refused) return "written, but should be refused";

    params written;
    if (!reported(w.err, "Output", written)) return "no output report in: " + w.err;

    // What the writer was handed: the same conversion to headerless words.
    std::vector<std::string> ref_args = in_opts;
    ref_args.push_back(d / "in.sw");
    for (const std::string& o :
         {std::string("-t"), std::string("sw"), std::string("-r"), std::to_string(written.rate),
          std::string("-c"), std::to_string(written.channels)})
        ref_args.push_back(o);
    ref_args.push_back(d / "ref.sw");
    auto r = tst::tep(ref_args);
    if (r.status != 0) return "reference conversion failed: " + r.err;
    auto ref = tst::from_s16le(tst::read_file(d / "ref.sw"));

    // Read back by tep, with the options the file needs to be read (and -x
    // when it was written with -x: the reader's -x reads what the writer's
    // -x wrote).
    std::vector<std::string> back_args{"-V"};
    if (headerless(c.type)) {
        for (const std::string& o :
             {std::string("-r"), std::to_string(written.rate), std::string("-c"),
              std::to_string(written.channels), size_flag(written.size), style_flag(written.style)})
            back_args.push_back(o);
    }
    // An au file is always written big-endian, whatever -x says, and is read
    // by its magic word; -x given to its reader is a different matter.
    for (const auto& o : c.opts)
        if (o == "-x" && c.type != "au") back_args.push_back("-x");
    back_args.insert(back_args.end(), {"-t", c.type, out, "-t", "sw", "-s", "-w", d / "back.sw"});
    auto b = tst::tep(back_args);
    if (b.status != 0) return "read back failed: " + b.err;
    params got;
    if (!reported(b.err, "Input", got)) return "no input report in: " + b.err;

    std::string why;
    if (got.channels != written.channels)
        why += "channels " + std::to_string(got.channels) + " read back, " +
               std::to_string(written.channels) + " written; ";
    if (std::labs(got.rate - written.rate) > c.rate_slack)
        why += "rate " + std::to_string(got.rate) + " read back, " + std::to_string(written.rate) +
               " written; ";
    auto back = tst::from_s16le(tst::read_file(d / "back.sw"));
    size_t n = ref.size();
    if (c.type == "cdr") {
        // Padded with silence to whole 2352-byte sectors.
        if (back.size() < n || back.size() - n >= 2352 / 2)
            why += "cdr length " + std::to_string(back.size()) + " for " + std::to_string(n);
        for (size_t i = n; i < back.size(); i++)
            if (back[i] != 0) {
                why += "cdr padding is not silence; ";
                break;
            }
        back.resize(std::min(back.size(), n));
    }
    if (back.size() != n)
        return why + std::to_string(back.size()) + " samples read back, " + std::to_string(n) +
               " written";
    int tolerance = c.type == "dat" ? 1 : 0; // a printed fraction
    for (size_t i = 0; i < n; i++) {
        int expect = stored(c.type, ref[i], written);
        if (std::abs(back[i] - expect) > tolerance) {
            why += "sample " + std::to_string(i) + " is " + std::to_string(back[i]) + ", written " +
                   std::to_string(expect) + "; ";
            break;
        }
    }
    return why;
}

// The table: every output type, with the options that reach its writer.
std::vector<writecase> table() {
    std::vector<writecase> t;
    auto add = [&](const std::string& type, std::vector<std::string> opts, long rate = 8000,
                   int channels = 1, bool refused = false) -> writecase& {
        writecase c;
        c.type = type;
        c.opts = std::move(opts);
        c.rate = rate;
        c.channels = channels;
        c.refused = refused;
        t.push_back(c);
        return t.back();
    };
    // Headerless, every size and style the sample writer transfers, both
    // byte orders.
    for (const char* size : {"-b", "-w", "-3", "-l"})
        for (const char* style : {"-s", "-u"})
            for (bool swap : {false, true}) {
                std::vector<std::string> o{size, style};
                if (swap) o.push_back("-x");
                add("raw", o);
            }
    for (const char* size : {"-f", "-d"})
        for (bool swap : {false, true}) {
            std::vector<std::string> o{size, "-s"};
            if (swap) o.push_back("-x");
            add("raw", o, 96000, 2);
        }
    add("raw", {"-b", "-U"});
    add("raw", {"-b", "-A"});
    add("raw", {"-w", "-U"}, 8000, 1, true); // the companded codes are bytes
    add("raw", {"-w", "-A"}, 8000, 1, true);
    add("raw", {"-D", "-s"}, 8000, 1, true); // named only
    for (const char* type : {"ub", "sb", "uw", "sw", "ul"}) {
        add(type, {});
        add(type, {"-r", "11025"}, 22050, 1);
        add(type, {"-c", "1"}, 22050, 2);
        add(type, {"-x"}, 16000, 2);
    }
    // Headers that store several sizes.
    for (const char* type : {"wav", "w64", "au", "aiff", "sf", "caf"}) {
        add(type, {});
        add(type, {"-b"});
        add(type, {"-w", "-s"}, 44100, 2);
        add(type, {"-x"}, 22050, 2);
        add(type, {"-c", "1"}, 11025, 4);
        add(type, {"-r", "32000"}, 16000, 1);
    }
    add("wav", {"-b", "-u"}, 8000, 4);
    add("au", {"-b", "-U"});
    add("au", {"-b", "-u"}, 11025); // becomes u-law at 8012 Hz
    add("aiff", {"-b", "-u"}, 8000, 2);
    add("aiff", {"-b", "-U"});
    add("caf", {"-b", "-u"}, 8000, 2);
    add("caf", {"-b", "-A"});
    add("caf", {"-l"}, 22050, 2);
    // Formats that force their parameters.
    add("voc", {}, 11025);
    add("voc", {}, 22050, 2);
    add("voc", {"-r", "44100"}, 44100).rate_slack = 2000;
    add("voc", {"-r", "4000"}, 8000).rate_slack = 20;
    add("voc", {"-r", "3000"}, 8000, 1, true); // below what a rate code holds
    add("voc", {"-r", "100"}, 8000, 1, true);
    add("voc", {"-r", "3910"}, 8000, 1, true);
    add("8svx", {});
    add("8svx", {}, 22050, 2);
    add("8svx", {}, 11025, 4);
    add("8svx", {"-x"}, 8000, 2);
    add("8svx", {}, 8000, 3, true); // no channel code describes 3
    add("hcom", {"-r", "22050"}, 22050);
    add("hcom", {"-r", "11025"}, 11025);
    add("hcom", {"-r", "5512"}, 5512);
    add("hcom", {"-r", "7350"}, 7350);
    add("hcom", {"-r", "11025"}, 11025).silence = true;
    add("sndt", {});
    add("sndt", {}, 22050, 2);
    add("sndr", {}, 8000);
    add("sndr", {}, 25000);
    add("sndr", {}, 4000);
    add("sndr", {"-r", "3000"}, 8000, 1, true); // outside what the reader accepts
    add("sndr", {"-r", "44100"}, 44100, 1, true);
    add("smp", {});
    add("smp", {}, 44100, 2);
    add("sf", {"-x", "-b"}, 8000, 1);
    add("cdr", {}, 44100, 2);
    add("cdr", {}, 22050, 2);
    add("dat", {});
    add("dat", {"-r", "11025"}, 11025, 2);
    add("dat", {}).volume = "4"; // clipped to the largest sample, printed as 1
    add("wav", {}).volume = "4";
    // FLAC: every integer size, levels, channel counts; what it cannot hold
    // is refused.
    add("flac", {});
    add("flac", {"-b"}, 11025, 2);
    add("flac", {"-w", "-U"}, 44100, 2);
    add("flac", {"-l"}, 8000, 3);
    add("flac", {"-C", "0"}, 22050, 6);
    add("flac", {"-C", "8", "-c", "1"}, 11025, 4);
    add("flac", {"-r", "32000"}, 16000, 1);
    add("flac", {}).volume = "4";
    add("flac", {"-f"}, 8000, 1, true);
    add("flac", {"-d"}, 8000, 1, true);
    add("flac", {}, 8000, 9, true);
    // MP3 is lossy: silence comes back exact, at the nearest MPEG rate and
    // to the frame (the LAME tag); what it cannot hold is refused.
    add("mp3", {"-C", "128k"}, 25000, 2).silence = true;
    add("mp3", {"-C", "9"}, 11025, 1).silence = true;
    add("mp3", {}, 8000, 3, true);
    add("mp3", {"-C", "9.5"}, 8000, 1, true);
    add("mp3", {"-C", "100k"}, 8000, 1, true);
    // Opus is lossy (its files are read by test_opus): only its refusals.
    add("opus", {"-C", "5"}, 8000, 1, true);
    add("opus", {}, 8000, 256, true);
    // Silence and the empty sound for every type.
    for (const char* type :
         {"raw",  "ub",   "sb",   "uw",  "sw", "ul",  "wav", "w64",  "au",  "voc", "aiff",
          "8svx", "sndt", "sndr", "smp", "sf", "cdr", "dat", "flac", "caf", "mp3", "ogg"}) {
        std::vector<std::string> o;
        if (std::strcmp(type, "raw") == 0) o = {"-w", "-s"};
        long rate = std::strcmp(type, "cdr") == 0 ? 44100 : 8000;
        int channels = std::strcmp(type, "cdr") == 0 ? 2 : 1;
        add(type, o, rate, channels).silence = true;
        add(type, o, rate, channels).frames = 0;
    }
    add("hcom", {"-r", "11025"}, 11025).frames = 0;
    for (auto& c : t)
        if (c.type == "voc") c.rate_slack = voc_slack(c);
    return t;
}

// A case's name, from what sets it apart: type, writer options, the
// input's rate and channels, then what else differs from the defaults, e.g.
// "raw_w_U_8000Hz_1ch_refused" or "voc_r44100_44100Hz_1ch".
std::string case_name(const writecase& c) {
    std::string s = c.type;
    for (const auto& o : c.opts) {
        s += o.front() == '-' ? "_" : "";
        for (char ch : o)
            if (std::isalnum(static_cast<unsigned char>(ch))) s += ch;
    }
    s += "_" + std::to_string(c.rate) + "Hz_" + std::to_string(c.channels) + "ch";
    if (c.frames == 0)
        s += "_empty";
    else if (c.frames != writecase{}.frames)
        s += "_" + std::to_string(c.frames) + "frames";
    if (c.silence) s += "_silence";
    if (!c.volume.empty()) s += "_vol" + std::to_string(std::stoi(c.volume));
    if (c.refused) s += "_refused";
    return s;
}

// How GoogleTest shows a case (in the list of tests and in a failure).
void PrintTo(const writecase& c, std::ostream* os) {
    *os << describe(c);
}

class RoundTripTable : public testing::TestWithParam<writecase> {};

TEST_P(RoundTripTable, ReadsBackOrRefuses) {
    const writecase& c = GetParam();
    SCOPED_TRACE(describe(c));
    EXPECT_EQ(check(c), "");
}

INSTANTIATE_TEST_SUITE_P(EveryTypeAndWriterOption, RoundTripTable, testing::ValuesIn(table()),
                         [](const testing::TestParamInfo<writecase>& info) {
                             return case_name(info.param);
                         });

// A seeded sweep over types, rates, channel counts and writer options.  It
// knows no expectations of its own: each write either reads back or is
// refused cleanly.  The seed is fixed, so a failure repeats.
TEST(RoundTrip, SeededSweep) {
    std::mt19937 rng(20261213);
    const std::vector<std::string> types{"raw", "ub",  "sb",   "uw",   "sw",   "ul",   "wav",
                                         "au",  "voc", "aiff", "8svx", "hcom", "sndt", "sndr",
                                         "smp", "sf",  "cdr",  "dat",  "caf"};
    const std::vector<long> rates{100,  2000,  3906,  3915,  4000,  5512,
                                  8000, 11025, 22050, 25000, 44100, 50000};
    const std::vector<std::string> sizes{"", "-b", "-w"};
    const std::vector<std::string> styles{"", "-s", "-u", "-U"};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    for (int i = 0; i < 120; i++) {
        writecase c;
        c.type = types[pick(types.size())];
        c.rate = rates[pick(rates.size())];
        c.channels = 1 + static_cast<int>(pick(4));
        c.frames = pick(4) == 0 ? pick(3) : pick(3000);
        c.silence = pick(5) == 0;
        if (pick(2)) c.opts.insert(c.opts.end(), {"-r", std::to_string(rates[pick(rates.size())])});
        if (pick(3) == 0) c.opts.insert(c.opts.end(), {"-c", std::to_string(1 + pick(4))});
        std::string size = sizes[pick(sizes.size())], style = styles[pick(styles.size())];
        if (headerless(c.type) && c.type == "raw") {
            if (size.empty()) size = "-w";
            if (style.empty()) style = "-s";
        }
        if (!size.empty()) c.opts.push_back(size);
        if (!style.empty()) c.opts.push_back(style);
        if (pick(4) == 0) c.opts.push_back("-x");
        // Only the rate code's resolution is allowed to move the rate.
        if (c.type == "voc") c.rate_slack = voc_slack(c);
        SCOPED_TRACE(describe(c));
        // Refusals are allowed here, as long as they are clean.
        EXPECT_EQ(check(c, true), "");
    }
}

} // namespace
