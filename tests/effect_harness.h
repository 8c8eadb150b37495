// effect_harness.h - running one effect through the library or through the
// built program, for the effect tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../src/effects/effects.h"
#include "support.h"

namespace fx {

[[noreturn]] inline void throw_fatal(const char* message) {
    throw tst::fatal_error{message};
}

// Turns fail() into an exception for as long as it lives.
struct fail_guard {
    fail_guard() { set_fail_handler(throw_fatal); }
    ~fail_guard() { set_fail_handler(nullptr); }
    fail_guard(const fail_guard&) = delete;
    fail_guard& operator=(const fail_guard&) = delete;
};

inline effectinst make_effect(const effectdef& def, int32_t rate, int16_t style = STYLE_SIGNED) {
    effectinst effp;
    effp.name = def.name;
    effp.handler = &def;
    effp.insig.rate = rate;
    effp.insig.size = SIZE_16BIT;
    effp.insig.style = style;
    effp.insig.channels = 1;
    effp.outsig = effp.insig;
    return effp;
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

// Runs options, start, flow and stop on `in`.  The flow calls are offered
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

// A golden file of signed 32-bit little-endian samples under tests/data/effects.
inline std::vector<sample> golden(const std::string& name) {
    std::string bytes = tst::read_file(std::string(TEP_SOURCE_DIR) + "/tests/data/effects/" + name);
    std::vector<sample> v(bytes.size() / 4);
    for (size_t i = 0; i < v.size(); i++) {
        uint32_t u = 0;
        for (int b = 3; b >= 0; b--) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + b]);
        v[i] = static_cast<sample>(u);
    }
    return v;
}

inline std::string golden_text(const std::string& name) {
    return tst::read_file(std::string(TEP_SOURCE_DIR) + "/tests/data/effects/" + name);
}

// The upper 16 bits of each sample, as a 16-bit file keeps them.
inline std::vector<int16_t> to16(const std::vector<sample>& v) {
    std::vector<int16_t> out;
    for (sample s : v) out.push_back(static_cast<int16_t>(s >> 16));
    return out;
}

inline std::vector<sample> from16(const std::vector<int16_t>& v) {
    std::vector<sample> out;
    for (int16_t s : v) out.push_back(static_cast<sample>(static_cast<uint32_t>(s) << 16));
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

} // namespace fx
