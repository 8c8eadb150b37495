// fuzz_effect.cpp - libFuzzer harness for the effects' arguments.
//
// The first byte picks the effect (modulo the table), the second the signal
// shape (bit 0: stereo input; bit 7: four input channels; bit 2: one output
// channel, or two from four with bit 0; bit 1: another output rate, chosen
// by bits 5 and 6; bits 3 and 4: the input rate).  The rest is split at
// newlines into words; the first word is ignored, the others are the
// effect's arguments.  The effect then runs as the driver would run it on a
// short signal, through options, start, flow in blocks, drain (capped) and
// stop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/run.h"

namespace {

struct fatal {};

[[noreturn]] void throw_fatal(const char*) {
    throw fatal{};
}

int table_size() {
    int n = 0;
    while (effect_table[n]) n++;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 2; i < size; i++) {
        if (data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else if (data[i] != 0)
            word += static_cast<char>(data[i]);
    }
    words.push_back(word);
    if (words.size() > 64) return 0;
    std::vector<const char*> argv;
    for (size_t i = 1; i < words.size(); i++) argv.push_back(words[i].c_str());

    reset_run();
    set_fail_handler(throw_fatal);
    effectinst& effp = active_effect;
    effp.name = effect_table[data[0] % table_size()]->name;
    // Rates from the ends of the range the driver accepts (100 to 50000).
    static constexpr int32_t in_rates[] = {8000, 100, 44100, 50000};
    static constexpr int32_t out_rates[] = {16000, 100, 44100, 50000};
    int channels = (data[1] & 0x80) ? 4 : 1 + (data[1] & 1);
    int32_t rate = in_rates[(data[1] >> 3) & 3];
    effp.insig = signalspec{rate, SIZE_16BIT, STYLE_SIGNED, static_cast<int16_t>(channels)};
    effp.outsig = effp.insig;
    // As the driver does, only an effect that can change the rate or the
    // channel count gets an output that differs in it.
    const effectdef* def = effect_table[data[0] % table_size()];
    if ((data[1] & 2) && (def->flags & CHGRATE)) effp.outsig.rate = out_rates[(data[1] >> 5) & 3];
    if ((data[1] & 4) && (def->flags & CHGCHAN))
        effp.outsig.channels = channels == 4 && (data[1] & 1) ? 2 : 1;
    static sample in[BLOCKLEN], out[BLOCKLEN];
    bool configured = false; // options returned: the effect may hold memory or a file
    try {
        find_effect(effp);
        effp.handler->options(effp, static_cast<int>(argv.size()), argv.data());
        configured = true;
        effp.handler->start(effp);
        for (int block = 0; block < 8; block++) {
            for (int i = 0; i < BLOCKLEN; i++)
                in[i] = static_cast<sample>((i * 2654435761u + block * 40503u) & 0xFFFF0000u);
            int32_t pos = 0, guard = 0;
            while (pos < BLOCKLEN && guard++ < 4 * BLOCKLEN) {
                int32_t isamp = BLOCKLEN - pos, osamp = BLOCKLEN;
                effp.handler->flow(effp, in + pos, out, isamp, osamp);
                if (isamp < 0 || isamp > BLOCKLEN - pos || osamp < 0 || osamp > BLOCKLEN)
                    __builtin_trap();
                if (isamp == 0) break;
                pos += isamp;
            }
        }
        // Each drain call keeps to its room.  How long a tail runs is the
        // effect's own matter (an echo may run for minutes); a few dozen
        // blocks of it are enough here and keep the fuzzer fast.
        int32_t osamp = BLOCKLEN;
        for (int i = 0; i < 64; i++) {
            osamp = BLOCKLEN;
            effp.handler->drain(effp, out, osamp);
            if (osamp < 0 || osamp > BLOCKLEN) __builtin_trap();
            if (osamp < BLOCKLEN) break;
        }
        configured = false;
        effp.handler->stop(effp);
    } catch (const fatal&) {
        // The program would end here; the harness goes on, so the effect
        // releases what it holds.
        if (configured) {
            try {
                effp.handler->stop(effp);
            } catch (const fatal&) {
            }
        }
    }
    set_fail_handler(nullptr);
    return 0;
}
