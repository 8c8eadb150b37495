// tool_files.h - sound files written by the independent tools (libsndfile
// through python3-soundfile, ffmpeg, libaudiofile's sfconvert), each with
// the samples that tool itself decodes from it, and the check that tep
// reads exactly those samples; and the other way, the check that the tools
// decode tep's own files exactly.  Used by the tests of the formats that
// hold 24- and 32-bit, float and G.711 samples.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace tst {

// One file: who writes it, the tool's name for the container and for the
// encoding, the byte order, channels and rate.
//   libsndfile:   format "AU" / "IRCAM" / "WAV" / "WAVEX" / "AIFF",
//                 encoding a subtype ("PCM_24", "FLOAT", "ALAW", ...),
//                 endian "BIG" / "LITTLE" / "FILE" (the container's own
//                 order)
//   ffmpeg:       format "au" / "ircam" / "voc" / "wav" / "aiff", encoding a
//                 codec ("pcm_s24be", "pcm_f32le", "pcm_alaw", ...); the
//                 endian field is the codec tag to force ("in24"), or "-"
//                 for the muxer's own choice
//   libaudiofile: format "next" / "bics" / "wave" / "aiff" / "aifc",
//                 encoding sfconvert's words ("integer 24 2scomp",
//                 "float 1.0"), or "double": sfconvert has no word for
//                 doubles and keeps the double source's format when given
//                 none; endian "big" / "little"
// Encodings "FLOAT", "DOUBLE", "pcm_f...", "float ..." and "double" are
// floating point.  `form`, when given, is what the file must hold at bytes
// 8-11: the container the tool chose ("AIFF" or "AIFC").
struct tool_case {
    std::string tool, format, encoding, endian;
    int channels = 1;
    int rate = 44100;
    std::string form = {};
    std::string name() const {
        std::string n = tool + "_" + format + "_" + encoding + "_" + endian + "_" +
                        std::to_string(channels) + "_" + std::to_string(rate);
        for (char& c : n)
            if (c == ' ' || c == '.') c = '-';
        return n;
    }
};

// The size tep reports (with -V) for a file of a 24-bit, 32-bit, float or
// double encoding, so that a case is sure to hold what it names; "" for the
// other encodings.
inline std::string reported_size(const std::string& encoding) {
    auto has = [&](const char* s) { return encoding.find(s) != std::string::npos; };
    if (has("PCM_24") || has("pcm_s24") || has("integer 24")) return "24-bit words";
    if (has("PCM_32") || has("pcm_s32") || has("integer 32")) return "longs";
    if (has("FLOAT") || has("pcm_f32") || has("float")) return "32-bit floats";
    if (has("DOUBLE") || has("pcm_f64") || has("double")) return "64-bit floats";
    return "";
}

// The samples tep must read: the tool's own decode, integers as 32-bit
// left-aligned values, floats x as x * 2^31 rounded to the nearest (ties to
// even), held at the limits, NaN as 0.  The integer sources are full-scale
// 32-bit noise after the extremes; the float sources are whole multiples of
// 2^-23, then values of every scale at full precision, after values that
// test the rounding and the limits (ties, +-1.5, infinities, NaN).  Each
// file has 300 frames (a block codec's tool may pad its last block).
// ffmpeg is slow to start: one ffmpeg run writes all its files, another
// decodes them.
inline const char* TOOL_FILES_SCRIPT = R"PY(
import os, subprocess, sys
import numpy as np, soundfile as sf
d = sys.stdin.readline().strip()
rng = np.random.default_rng(7)
SPECIAL_INT = [-2**31, 2**31 - 1, 0, -1, 1, 0x7FFFFF80, -0x80]
SPECIAL_FLOAT = [1.0, -1.0, 1.5, -1.5, 0.5, -0.25, 0.0, 1e-9, 2.0**-32, 3 * 2.0**-32,
                 5 * 2.0**-32, -2.0**-32, -3 * 2.0**-32, 1 - 3 * 2.0**-32, 1 - 2.0**-32,
                 float('nan'), float('inf'), float('-inf')]
def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(' '.join(cmd[:12]) + ' ...: ' + p.stderr)
def source(isfloat, ch):
    if isfloat:
        x = rng.integers(-2**23, 2**23, (300, ch)) / 2**23
        x[100:200] = rng.uniform(-1, 1, (100, ch)) * 2.0**rng.integers(-40, 1, (100, ch))
        x[:len(SPECIAL_FLOAT)] = np.array(SPECIAL_FLOAT)[:, None]
    else:
        x = rng.integers(-2**31, 2**31, (300, ch), dtype=np.int64).astype(np.int32)
        x[:len(SPECIAL_INT)] = np.array(SPECIAL_INT, np.int32)[:, None]
    return x
def want_float(x):
    y = np.asarray(x, np.float64) * 2**31
    y[np.isnan(y)] = 0
    return np.clip(np.rint(y), -2**31, 2**31 - 1)
files = []
ff_write, ff_write_out, ff_back, ff_back_out = [], [], [], []
for line in sys.stdin:
    tool, fmt, enc, endian, ch, rate, name = line.rstrip('\n').split('|')
    ch, rate, path = int(ch), int(rate), os.path.join(d, name)
    isfloat = (enc in ('FLOAT', 'DOUBLE', 'double') or enc.startswith('pcm_f') or
               enc.startswith('float'))
    x = source(isfloat, ch)
    if tool == 'libsndfile':
        sf.write(path, x, rate, format=fmt, subtype=enc, endian=endian)
        back = path
    elif tool == 'ffmpeg':
        src = path + '.src'
        x.astype('<f8' if isfloat else '<i4').tofile(src)
        k = len(ff_back) // 2
        ff_write += ['-f', 'f64le' if isfloat else 's32le', '-ar', str(rate), '-ac', str(ch),
                     '-i', src]
        ff_write_out += (['-map', '%d:a' % k, '-c:a', enc] +
                         (['-tag:a', endian] if endian != '-' else []) + ['-f', fmt, path])
        back = path + '.back.wav'
        ff_back += ['-i', path]
        ff_back_out += ['-map', '%d:a' % k, '-c:a', 'pcm_f64le' if isfloat else 'pcm_s32le',
                        back]
    else:
        src = path + '.src.wav'
        sf.write(src, x, rate, subtype='DOUBLE' if isfloat else 'PCM_32')
        words = [] if enc == 'double' else enc.split()
        run(['sfconvert', src, path, 'format', fmt] + words + ['byteorder', endian])
        back = path + '.back.wav'
        run(['sfconvert', path, back, 'format', 'wave'] +
            ([] if enc == 'double' else ['float', '1.0'] if isfloat else
             ['integer', '32', '2scomp']))
    files.append((path, back, isfloat, enc, ch))
if ff_write:
    run(['ffmpeg', '-v', 'error', '-y'] + ff_write + ff_write_out)
    run(['ffmpeg', '-v', 'error', '-y'] + ff_back + ff_back_out)
for path, back, isfloat, enc, ch in files:
    if isfloat:
        want = want_float(sf.read(back, dtype='float64', always_2d=True)[0])
    else:
        want = sf.read(back, dtype='int32', always_2d=True)[0]
    if want.shape[1] != ch or (want.shape[0] != 300 and 'adpcm' not in enc):
        sys.exit('%s: the tool decodes %s samples' % (path, want.shape))
    np.asarray(want).astype('<i4').tofile(path + '.want')
)PY";

// The layouts of every_layout: each channel count at each of 44.1, 96 and
// 192 kHz, or (diagonal) the first count at the first rate, the second at
// the second and so on, for a tool that is slow to start (ffmpeg).
struct layout_grid {
    std::vector<int> channels = {1, 2, 6};
    bool diagonal = false;
};

// Each encoding in each byte order, in each layout of the grid.
inline std::vector<tool_case> every_layout(const std::string& tool, const std::string& format,
                                           const std::vector<std::string>& encodings,
                                           const std::vector<std::string>& endians,
                                           const std::string& form = {},
                                           const layout_grid& grid = {}) {
    const int rates[] = {44100, 96000, 192000};
    std::vector<tool_case> cases;
    for (const std::string& e : encodings)
        for (const std::string& o : endians)
            for (size_t i = 0; i < grid.channels.size(); i++)
                for (size_t j = 0; j < std::size(rates); j++)
                    if (!grid.diagonal || i == j)
                        cases.push_back({tool, format, e, o, grid.channels[i], rates[j], form});
    return cases;
}

// The cases of several lists, one list after the other.
inline std::vector<tool_case> concat(std::initializer_list<std::vector<tool_case>> lists) {
    std::vector<tool_case> cases;
    for (const std::vector<tool_case>& l : lists) cases.insert(cases.end(), l.begin(), l.end());
    return cases;
}

// Writes every case's file into `dir` (named by tool_case::name() plus
// `suffix`) with its .want samples; expects the tools to succeed.
inline void write_tool_files(const std::string& dir, const std::vector<tool_case>& cases,
                             const std::string& suffix) {
    std::string input = dir + "\n";
    for (const tool_case& c : cases)
        input += c.tool + "|" + c.format + "|" + c.encoding + "|" + c.endian + "|" +
                 std::to_string(c.channels) + "|" + std::to_string(c.rate) + "|" + c.name() +
                 suffix + "\n";
    run_result r = python(TOOL_FILES_SCRIPT, input);
    ASSERT_EQ(r.status, 0) << r.err;
}

// tep reads each file (by its suffix, or with `options` before it) as the
// tool decodes it, with the tool's rate and channel count, the size the
// encoding names, and in the container `form` names.
inline void expect_tep_reads_tool_files(const std::vector<tool_case>& cases,
                                        const std::string& suffix,
                                        const std::vector<std::string>& options = {}) {
    tempdir d;
    write_tool_files(d.path(), cases, suffix);
    for (const tool_case& c : cases) {
        SCOPED_TRACE(c.name());
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-V", c.name() + suffix, "-t", "raw", "-l", "-s", "out.raw"});
        run_result r = tep(args, "", d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Input file: using sample rate " + std::to_string(c.rate) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(", " + std::to_string(c.channels) + " channel"), std::string::npos)
            << r.err;
        const std::string size = reported_size(c.encoding);
        if (!size.empty()) {
            EXPECT_NE(r.err.find("\tsize " + size + ","), std::string::npos) << r.err;
        }
        if (!c.form.empty()) {
            const std::string file = read_file(d / (c.name() + suffix));
            EXPECT_EQ(file.substr(std::min<size_t>(8, file.size()), 4), c.form);
        }
        EXPECT_TRUE(read_file(d / "out.raw") == read_file(d / (c.name() + suffix + ".want")));
    }
}

// `count` 32-bit values for tep to write: `first` (the extremes, say),
// then noise from `seed`.
inline std::vector<int32_t> noise32(std::vector<int32_t> first, uint32_t seed, size_t count) {
    std::vector<int32_t> v = std::move(first);
    while (v.size() < count) {
        seed = seed * 1103515245u + 12345u;
        v.push_back(static_cast<int32_t>(seed ^ (seed << 13)));
    }
    return v;
}

// A 32-bit value as a float file keeps it, read back: x / 2^31 rounded to
// the nearest float, times 2^31, held at the largest 32-bit value.
inline int32_t as_float(int32_t x) {
    double y = static_cast<double>(static_cast<float>(x / 2147483648.0)) * 2147483648.0;
    return static_cast<int32_t>(y >= 2147483647.0 ? 2147483647.0 : y);
}

// A file tep wrote, and what the tools must find in it: the samples in
// `<name>.want` beside it (32-bit little-endian values, as above), the
// rate, the channels and libsndfile's name for the encoding.
struct tep_file {
    std::string name, subtype;
    int channels = 1;
    int rate = 44100;
    bool is_float = false;
};

// Each tool's decode of each file, in `<name>.<tool>`: libsndfile's own,
// ffmpeg's (one run for all the files) and libaudiofile's (sfconvert to a
// WAV of the sample format it decodes to, read by libsndfile); each
// printed with the rate and channels the tool found, after libsndfile's
// subtype.
inline const char* TEP_FILES_SCRIPT = R"PY(
import os, subprocess, sys
import numpy as np, soundfile as sf
d = sys.stdin.readline().strip()
def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        sys.exit(' '.join(cmd[:12]) + ' ...: ' + p.stderr)
def want_float(x):
    y = np.asarray(x, np.float64) * 2**31
    y[np.isnan(y)] = 0
    return np.clip(np.rint(y), -2**31, 2**31 - 1)
files = [line.rstrip('\n').split('|') for line in sys.stdin]
ff_in, ff_out = [], []
for k, (name, isfloat) in enumerate(files):
    path = os.path.join(d, name)
    ff_in += ['-i', path]
    ff_out += ['-map', '%d:a' % k, '-c:a', 'pcm_f64le' if isfloat == '1' else 'pcm_s32le',
               path + '.ffmpeg.wav']
    run(['sfconvert', path, path + '.libaudiofile.wav', 'format', 'wave'])
run(['ffmpeg', '-v', 'error', '-y'] + ff_in + ff_out)
for name, isfloat in files:
    path = os.path.join(d, name)
    line = name + ' ' + sf.info(path).subtype
    for tool, back in (('libsndfile', path), ('ffmpeg', path + '.ffmpeg.wav'),
                       ('libaudiofile', path + '.libaudiofile.wav')):
        x, rate = sf.read(back, dtype='float64' if isfloat == '1' else 'int32', always_2d=True)
        line += ' %s %d %d' % (tool, rate, x.shape[1])
        (want_float(x) if isfloat == '1' else x).astype('<i4').tofile(path + '.' + tool)
    print(line)
)PY";

// libsndfile, ffmpeg and libaudiofile each read every file of `files` (in
// `dir`, beside its .want) to exactly its samples, rate and channels.
inline void expect_tools_read_tep_files(const std::string& dir,
                                        const std::vector<tep_file>& files) {
    std::string input = dir + "\n", want;
    for (const tep_file& f : files) {
        input += f.name + "|" + (f.is_float ? "1" : "0") + "\n";
        want += f.name + " " + f.subtype;
        for (const char* tool : {"libsndfile", "ffmpeg", "libaudiofile"})
            want += std::string(" ") + tool + " " + std::to_string(f.rate) + " " +
                    std::to_string(f.channels);
        want += "\n";
    }
    run_result r = python(TEP_FILES_SCRIPT, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
    for (const tep_file& f : files)
        for (const char* tool : {"libsndfile", "ffmpeg", "libaudiofile"}) {
            SCOPED_TRACE(f.name + " read by " + tool);
            const std::string expected = read_file(dir + "/" + f.name + ".want");
            EXPECT_FALSE(expected.empty());
            EXPECT_TRUE(read_file(dir + "/" + f.name + "." + tool) == expected);
        }
}

} // namespace tst
