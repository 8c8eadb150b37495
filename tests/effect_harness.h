// effect_harness.h - running one effect through the library or through the
// built program, for the effect tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/effects.h"
#include "support.h"

namespace fx {

using tst::fail_guard;

// A signed 16-bit signal description.
inline signalspec spec(int32_t rate, int16_t channels = 1, int16_t style = STYLE_SIGNED) {
    signalspec s;
    s.rate = rate;
    s.size = SIZE_16BIT;
    s.style = style;
    s.channels = channels;
    return s;
}

inline effectinst make_effect(const effectdef& def, const signalspec& in, const signalspec& out) {
    effectinst effp;
    effp.name = def.name;
    effp.handler = &def;
    effp.insig = in;
    effp.outsig = out;
    return effp;
}

inline effectinst make_effect(const effectdef& def, int32_t rate, int16_t style = STYLE_SIGNED) {
    return make_effect(def, spec(rate, 1, style), spec(rate, 1, style));
}

inline void call_options(const effectdef& def, effectinst& effp,
                         const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    def.options(effp, static_cast<int>(argv.size()), argv.data());
}

// The message of the first failure in options and start, or "" if none.
inline std::string setup_error(const effectdef& def, const std::vector<std::string>& args,
                               int32_t rate = 8000) {
    fail_guard guard;
    effectinst effp = make_effect(def, rate);
    try {
        call_options(def, effp, args);
        def.start(effp);
    } catch (const tst::fatal_error& e) {
        return e.message;
    }
    def.stop(effp);
    return "";
}

// The message of the failure in `f`, or "(no failure)".
inline std::string fatal_message(const std::function<void()>& f) {
    try {
        f();
    } catch (const tst::fatal_error& e) {
        return e.message;
    }
    return "(no failure)";
}

// Runs options, start, flow and stop on `in` in lock step (no samples are
// carried between calls; for effects that turn each sample into one).  The flow calls are offered
// input in pieces of the sizes in `pieces` and output room of the sizes in
// `rooms` (both used cyclically); every call must consume and produce the
// same number of samples, at least one.
inline std::vector<sample> run(const effectdef& def, const std::vector<std::string>& args,
                               const std::vector<sample>& in, std::vector<int> pieces = {512},
                               std::vector<int> rooms = {512}, int32_t rate = 8000,
                               int16_t style = STYLE_SIGNED) {
    fail_guard guard;
    effectinst effp = make_effect(def, rate, style);
    call_options(def, effp, args);
    def.start(effp);
    std::vector<sample> out;
    sample obuf[BLOCKLEN];
    size_t pos = 0;
    for (size_t call = 0; pos < in.size(); call++) {
        int32_t offered =
            static_cast<int32_t>(std::min<size_t>(pieces[call % pieces.size()], in.size() - pos));
        int32_t isamp = offered, osamp = rooms[call % rooms.size()];
        def.flow(effp, in.data() + pos, obuf, isamp, osamp);
        EXPECT_EQ(isamp, std::min(offered, rooms[call % rooms.size()]));
        EXPECT_EQ(osamp, isamp);
        if (isamp <= 0 || osamp != isamp) break;
        out.insert(out.end(), obuf, obuf + osamp);
        pos += static_cast<size_t>(isamp);
    }
    int32_t osamp = BLOCKLEN;
    def.drain(effp, obuf, osamp);
    EXPECT_EQ(osamp, 0);
    def.stop(effp);
    return out;
}

// A file under tests/data/effects.
inline std::string data_path(const std::string& name) {
    return std::string(TEP_SOURCE_DIR) + "/tests/data/effects/" + name;
}

inline std::string golden_text(const std::string& name) {
    return tst::read_file(data_path(name));
}

// A golden file of signed 32-bit little-endian samples under tests/data/effects.
inline std::vector<sample> golden(const std::string& name) {
    std::string bytes = golden_text(name);
    std::vector<sample> v(bytes.size() / 4);
    for (size_t i = 0; i < v.size(); i++) {
        uint32_t u = 0;
        for (int b = 3; b >= 0; b--) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + b]);
        v[i] = static_cast<sample>(u);
    }
    return v;
}

// 64-bit FNV-1a, the hash the golden lists give for whole output files.
inline uint64_t fnv1a64(const std::string& bytes) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

// The upper 16 bits of each sample, as a 16-bit file keeps them.
inline std::vector<int16_t> to16(const std::vector<sample>& v) {
    std::vector<int16_t> out;
    for (sample s : v) out.push_back(static_cast<int16_t>(s >> 16));
    return out;
}

// Runs the built program on a headerless signed 16-bit file at `rate`,
// writing one (in.sw -> out.sw) unless `no_output`.
struct program_run {
    tst::run_result result;
    bool output_exists = false;
    std::vector<int16_t> output;
};

inline program_run run_program(const std::vector<int16_t>& input,
                               const std::vector<std::string>& effect_words, int32_t rate = 8000,
                               bool no_output = false) {
    tst::tempdir dir;
    tst::write_file(dir / "in.sw", tst::s16le(input));
    std::vector<std::string> args = {"-r", std::to_string(rate), "-t", "sw", dir / "in.sw"};
    if (no_output) {
        args.push_back("-e");
    } else {
        args.insert(args.end(), {"-t", "sw", dir / "out.sw"});
    }
    args.insert(args.end(), effect_words.begin(), effect_words.end());
    program_run r;
    r.result = tst::tep(args);
    r.output_exists = tst::file_exists(dir / "out.sw");
    if (r.output_exists) r.output = tst::from_s16le(tst::read_file(dir / "out.sw"));
    return r;
}

// One line of a golden list: runs the program with `args` (after "-v
// volume" unless the volume is "-"), which write `out`, and expects `count`
// 16-bit samples there whose FNV-1a hash is `hash` (hex).  `line` names
// the case in messages.
inline void expect_golden_run(const std::string& volume, const std::vector<std::string>& args,
                              const std::string& out, size_t count, const std::string& hash,
                              const std::string& line) {
    std::vector<std::string> all;
    if (volume != "-") all = {"-v", volume};
    all.insert(all.end(), args.begin(), args.end());
    tst::run_result r = tst::tep(all);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string got = tst::read_file(out);
    EXPECT_EQ(got.size() / 2, count) << line;
    EXPECT_EQ(fnv1a64(got), std::stoull(hash, nullptr, 16)) << line;
}

// A failed run: exit status 2, the message alone on standard error, and
// no output file `out.sw` left behind in `d`.
inline void expect_failure(const std::vector<std::string>& args, const std::string& message,
                           const tst::tempdir& d) {
    tst::run_result r = tst::tep(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, message + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(tst::file_exists(d / "out.sw"));
}

// An effect record set up by options and start, stopped when it goes out
// of scope (also after a failure in start), with fail() turned into an
// exception meanwhile.
struct effect {
    fail_guard guard;
    const effectdef& row;
    effectinst e;
    bool started = false;
    effect(const effectdef& r, const std::vector<std::string>& args,
           const signalspec& in = spec(8000), const signalspec& out = spec(8000))
        : row(r), e(make_effect(r, in, out)) {
        call_options(row, e, args);
        started = true;
        try {
            row.start(e);
        } catch (...) {
            row.stop(e); // releases what options took
            throw;
        }
    }
    ~effect() {
        if (started) row.stop(e);
    }
    effect(const effect&) = delete;
    effect& operator=(const effect&) = delete;

    // One flow call: returns the samples stored, `consumed` the input count.
    std::vector<sample> flow(const std::vector<sample>& in, int32_t& consumed,
                             int32_t room = BLOCKLEN) {
        std::vector<sample> obuf(BLOCKLEN);
        int32_t isamp = static_cast<int32_t>(in.size()), osamp = room;
        row.flow(e, in.data(), obuf.data(), isamp, osamp);
        consumed = isamp;
        obuf.resize(static_cast<size_t>(osamp));
        return obuf;
    }
    std::vector<sample> drain(int32_t room = BLOCKLEN) {
        std::vector<sample> obuf(BLOCKLEN);
        int32_t osamp = room;
        row.drain(e, obuf.data(), osamp);
        obuf.resize(static_cast<size_t>(osamp));
        return obuf;
    }

    // The program's block loop: new samples are read in requests whose
    // sizes cycle through `reads` (never more than the block has room
    // for), the block is offered to flow with output rooms cycling through
    // `rooms` until consumed (a call that consumes nothing but stores
    // output is offered the same input again), and samples left unconsumed
    // by a call that neither consumes nor stores move to the front
    // of the next block; then drain while it fills the room.  `drains`
    // receives the count of each drain call.
    std::vector<sample> run(const std::vector<sample>& input,
                            const std::vector<int>& reads = {BLOCKLEN},
                            const std::vector<int>& rooms = {BLOCKLEN},
                            std::vector<int>* drains = nullptr) {
        std::vector<sample> result;
        sample block[BLOCKLEN], obuf[BLOCKLEN];
        size_t pos = 0, r = 0, k = 0;
        int32_t carried = 0, idle = 0;
        for (;;) {
            int32_t want = std::min(reads[r++ % reads.size()], BLOCKLEN - carried);
            int32_t n = static_cast<int32_t>(std::min<size_t>(want, input.size() - pos));
            if (n <= 0) break;
            std::copy(input.begin() + pos, input.begin() + pos + n, block + carried);
            pos += n;
            int32_t available = carried + n, position = 0;
            carried = 0;
            while (available > 0) {
                const int32_t room = rooms[k++ % rooms.size()];
                int32_t isamp = available, osamp = room;
                row.flow(e, block + position, obuf, isamp, osamp);
                EXPECT_TRUE(isamp >= 0 && isamp <= available) << "consumed " << isamp;
                EXPECT_TRUE(osamp >= 0 && osamp <= room) << "stored " << osamp;
                if (isamp == 0 && osamp == 0) {
                    std::memmove(block, block + position, sizeof(sample) * available);
                    carried = available;
                    break;
                }
                // Output from a call that consumed nothing is kept and the
                // same input offered again; the effect must get on.
                idle = isamp == 0 ? idle + 1 : 0;
                if (idle > BLOCKLEN) {
                    ADD_FAILURE() << "no input consumed in " << idle << " calls";
                    return result;
                }
                result.insert(result.end(), obuf, obuf + osamp);
                available -= isamp;
                position += isamp;
            }
        }
        // The drain is offered whole frames, as the program does (510 of
        // 512 samples on three channels), and called while it fills them.
        const int32_t channels = e.outsig.channels > 0 ? e.outsig.channels : 1;
        const int32_t drain_room = channels > BLOCKLEN ? BLOCKLEN : BLOCKLEN - BLOCKLEN % channels;
        int32_t osamp;
        do {
            osamp = drain_room;
            row.drain(e, obuf, osamp);
            EXPECT_TRUE(osamp >= 0 && osamp <= drain_room) << "drained " << osamp;
            if (drains) drains->push_back(osamp);
            result.insert(result.end(), obuf, obuf + osamp);
        } while (osamp == drain_room);
        return result;
    }
};

// A fresh effect run through the program's block loop (see effect::run).
inline std::vector<sample> run_blocks(const effectdef& row, const std::vector<std::string>& args,
                                      const std::vector<sample>& input,
                                      const std::vector<int>& reads = {BLOCKLEN},
                                      const std::vector<int>& rooms = {BLOCKLEN},
                                      const signalspec& in = spec(8000),
                                      const signalspec& out = spec(8000)) {
    effect fx(row, args, in, out);
    return fx.run(input, reads, rooms);
}

} // namespace fx
