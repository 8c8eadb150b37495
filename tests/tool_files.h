// tool_files.h - sound files written by the independent tools (libsndfile
// through python3-soundfile, ffmpeg, libaudiofile's sfconvert), each with
// the samples that tool itself decodes from it, and the check that tep
// reads exactly those samples.  Used by the tests of the formats that hold
// 24- and 32-bit, float and G.711 samples.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace tst {

// One file: who writes it, the tool's name for the container and for the
// encoding, the byte order, channels and rate.
//   libsndfile:   format "AU" / "IRCAM", encoding a subtype ("PCM_24",
//                 "FLOAT", "ALAW", ...), endian "BIG" / "LITTLE"
//   ffmpeg:       format "au" / "ircam" / "voc", encoding a codec
//                 ("pcm_s24be", "pcm_f32le", "pcm_alaw", ...), endian unused
//   libaudiofile: format "next" / "bics", encoding sfconvert's words
//                 ("integer 24 2scomp", "float 1.0"), endian "big" / "little"
// Encodings "FLOAT", "DOUBLE", "pcm_f..." and "float ..." are floating point.
struct tool_case {
    std::string tool, format, encoding, endian;
    int channels = 1;
    int rate = 44100;
    std::string name() const {
        std::string n = tool + "_" + format + "_" + encoding + "_" + endian + "_" +
                        std::to_string(channels) + "_" + std::to_string(rate);
        for (char& c : n)
            if (c == ' ' || c == '.') c = '-';
        return n;
    }
};

// The samples tep must read: the tool's own decode, integers as 32-bit
// left-aligned values, floats x as x * 2^31 rounded to the nearest and held
// at the limits.  The sources hold full-scale 32-bit noise, or floats that
// are whole multiples of 2^-23 and include +-1 and +-1.5.
inline const char* TOOL_FILES_SCRIPT = R"PY(
import os, subprocess, sys
import numpy as np, soundfile as sf
d = sys.stdin.readline().strip()
rng = np.random.default_rng(7)
def want_float(x):
    return np.clip(np.rint(np.asarray(x, np.float64) * 2**31), -2**31, 2**31 - 1)
for line in sys.stdin:
    tool, fmt, enc, endian, ch, rate, name = line.rstrip('\n').split('|')
    ch, rate, path = int(ch), int(rate), os.path.join(d, name)
    isfloat = enc in ('FLOAT', 'DOUBLE') or enc.startswith('pcm_f') or enc.startswith('float')
    if isfloat:
        x = rng.integers(-2**23, 2**23, (300, ch)) / 2**23
        x[0], x[1], x[2], x[3] = 1.0, -1.0, 1.5, -1.5
    else:
        x = rng.integers(-2**31, 2**31, (300, ch), dtype=np.int64).astype(np.int32)
    if tool == 'libsndfile':
        sf.write(path, x, rate, format=fmt, subtype=enc, endian=endian)
        back = path
    elif tool == 'ffmpeg':
        src = path + '.src'
        x.astype('<f8' if isfloat else '<i4').tofile(src)
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-f', 'f64le' if isfloat else 's32le',
                        '-ar', str(rate), '-ac', str(ch), '-i', src, '-c:a', enc, '-f', fmt,
                        path], check=True)
        back = path + '.back.wav'
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i', path, '-c:a',
                        'pcm_f64le' if isfloat else 'pcm_s32le', back], check=True)
    else:
        src = path + '.src.wav'
        sf.write(src, x, rate, subtype='DOUBLE' if isfloat else 'PCM_32')
        subprocess.run(['sfconvert', src, path, 'format', fmt] + enc.split() +
                       ['byteorder', endian], check=True)
        back = path + '.back.wav'
        subprocess.run(['sfconvert', path, back, 'format', 'wave'] +
                       (['float', '1.0'] if isfloat else ['integer', '32', '2scomp']), check=True)
    if isfloat:
        want = want_float(sf.read(back, dtype='float64', always_2d=True)[0])
    else:
        want = sf.read(back, dtype='int32', always_2d=True)[0]
    np.asarray(want).astype('<i4').tofile(path + '.want')
)PY";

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
// tool decodes it, with the tool's rate and channel count.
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
        EXPECT_TRUE(read_file(d / "out.raw") == read_file(d / (c.name() + suffix + ".want")));
    }
}

} // namespace tst
