// chain.cpp - the conversion chain: the two files' sessions begun, the
// effects and the converters inserted among them, and the loop
// read -> volume -> effects -> write, then the effects' tails.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "sampleio/sampleio.h"
#include "app/run.h"

namespace {

unsigned long ul_rate(int32_t rate) {
    return static_cast<uint32_t>(rate);
}

void report_file(const char* which, const audiostream& ft) {
    report("%s file: using sample rate %lu\n\tsize %s, style %s, %d %s", which, ul_rate(ft.rate),
           size_names(ft.size).label, style_names(ft.style).label, ft.channels,
           ft.channels > 1 ? "channels" : "channel");
    if (ft.comment) report("%s file: comment \"%s\"\n", which, ft.comment);
}

// The room offered to an effect: whole frames of its output, so that an
// effect that moves whole frames can always fill it (a 6-channel effect
// fills 510 of 512 samples, and "full" must mean that), and at least one
// frame, so that a frame larger than a block can be made at all.
int32_t output_room(const effectinst& effp) {
    int32_t channels = effp.outsig.channels > 0 ? effp.outsig.channels : 1;
    if (channels > BLOCKLEN) return channels;
    return BLOCKLEN - BLOCKLEN % channels;
}

// The input an effect may be left holding: a block, or one whole input
// frame where that is larger, so that an effect that waits for a whole
// frame is always offered one in the end.
int32_t input_cap(const effectinst& effp) {
    int32_t channels = effp.insig.channels > 0 ? effp.insig.channels : 1;
    return channels > BLOCKLEN ? channels : BLOCKLEN;
}

void feed(run_state& run, size_t k, const sample* buf, int32_t n);

// Offers effect k the `available` samples at `in` until it has taken them
// all or takes no more; what it makes goes on to the effects after it.
// Returns how many samples it left.
int32_t offer(run_state& run, size_t k, const sample* in, int32_t available) {
    chain_stage& stage = run.chain[k];
    effectinst& effp = stage.effect;
    int32_t position = 0;
    while (available > 0 && run.fed_from <= k) {
        int32_t isamp = available, osamp = stage.room;
        effp.handler->flow(effp, in + position, stage.out.data(), isamp, osamp);
        if (isamp < 0) isamp = 0;
        if (isamp > available) isamp = available;
        if (osamp > stage.room) osamp = stage.room;
        // The effect wants no more input: neither it nor those before it
        // are offered any (what it made in this call still goes on).
        if (effp.finished) run.fed_from = std::max(run.fed_from, k + 1);
        // Nothing consumed and nothing made: the effect needs more input.
        if (isamp == 0 && osamp <= 0) break;
        // Output from a call that consumed nothing (more outputs fall
        // before the next input frame than the room holds) goes on, and
        // the same input is offered again.
        if (osamp > 0) feed(run, k + 1, stage.out.data(), osamp);
        available -= isamp;
        position += isamp;
    }
    return available;
}

// Gives n samples to effect k, behind what it left last time; k past the
// last effect is the output file.  Each effect's buffer is passed on before
// the effect is called again, so the effects after it have taken (or kept)
// those samples by the time the buffer is overwritten.
void feed(run_state& run, size_t k, const sample* buf, int32_t n) {
    if (k == run.chain.size()) {
        // A writer is given at most a block at a time, whatever the frame.
        if (run.has_output)
            for (int32_t done = 0; done < n; done += BLOCKLEN)
                run.out.write(buf + done, std::min(BLOCKLEN, n - done));
        return;
    }
    chain_stage& stage = run.chain[k];
    while (n > 0) {
        // An effect that wants no more input (this one or one after it):
        // the samples are dropped.
        if (run.fed_from > k) return;
        if (stage.nheld == 0) {
            // The usual case: the effect reads the samples where they are.
            int32_t left = offer(run, k, buf, n);
            if (left == 0 || run.fed_from > k) return;
            if (left < stage.cap) {
                std::memcpy(stage.held.data(), buf + (n - left), sizeof(sample) * left);
                stage.nheld = left;
                return;
            }
        } else {
            int32_t take = std::min(n, stage.cap - stage.nheld);
            std::memcpy(stage.held.data() + stage.nheld, buf, sizeof(sample) * take);
            buf += take;
            n -= take;
            int32_t total = stage.nheld + take;
            int32_t left = offer(run, k, stage.held.data(), total);
            if (run.fed_from > k) return;
            if (left < stage.cap) {
                std::memmove(stage.held.data(), stage.held.data() + (total - left),
                             sizeof(sample) * left);
                stage.nheld = left;
                continue;
            }
        }
        // All it may hold left untouched, with a whole frame in it and room
        // for a whole frame out: the effect cannot go on.  Stop rather than
        // lose the rest.
        const effectinst& effp = stage.effect;
        fail("%s: a frame of %d channels does not fit in a block of %d samples", effp.name,
             std::max(effp.insig.channels, effp.outsig.channels), stage.cap);
    }
}

sample apply_gain(run_state& run, sample s) {
    double d = static_cast<double>(s) * static_cast<double>(run.gain);
    if (d < -2147483647.0) {
        d = -2147483647.0;
        run.clipcount++;
    } else if (d > 2147483647.0) {
        d = 2147483647.0;
        run.clipcount++;
    }
    return static_cast<sample>(d);
}

void main_loop(run_state& run) {
    sample* const in_block = run.in_block;
    chain_stage& first = run.chain.front();
    // A chain of copy alone (nothing to do but convert) hands each block
    // straight to the writer: copy would pass a block that fits its room
    // whole and keep nothing, so the writer sees the same calls.
    const bool copy_only = run.chain.size() == 1 && first.effect.handler == &copy_effect;
    // Until the end of the input, or until an effect wants no more.
    while (run.fed_from == 0) {
        // No more is read than the first effect can take behind what it
        // left: it is offered its samples in one piece, as many as a block.
        int32_t want = std::min(BLOCKLEN, first.cap - first.nheld);
        int32_t n = run.in.read(in_block, want);
        if (n <= 0) return;
        if (n > want) n = want; // a handler never delivers more
        if (run.gain_given)
            for (int32_t i = 0; i < n; i++) in_block[i] = apply_gain(run, in_block[i]);
        if (copy_only && n <= first.room)
            feed(run, 1, in_block, n);
        else
            feed(run, 0, in_block, n);
        progress_tick(run.progress, n);
    }
}

// The effects' tails, in order: each effect's drain is called until it
// gives less than the room offered, and what it gives flows through the
// effects after it, which are drained in turn.  Without an output file the
// last effect's tail would go nowhere, so it is not drained (an effect
// before it still is: those after it must see its tail).  An effect that
// wants no more input is drained, but not those before it, whose tails it
// would not take.
void drain(run_state& run) {
    size_t count = run.chain.size();
    if (!run.has_output) count--;
    for (size_t k = 0; k < count; k++) {
        if (k + 1 < run.fed_from) continue;
        chain_stage& stage = run.chain[k];
        effectinst& effp = stage.effect;
        int32_t osamp;
        do {
            osamp = stage.room;
            effp.handler->drain(effp, stage.out.data(), osamp);
            if (osamp > stage.room) osamp = stage.room;
            if (osamp > 0) feed(run, k + 1, stage.out.data(), osamp);
            progress_tick(run.progress, 0);
        } while (osamp == stage.room && k + 1 >= run.fed_from);
    }
}

} // namespace

void list_known_effects() {
    std::fputs("Known effects:", stderr);
    for (const effectdef* row : effect_rows()) std::fprintf(stderr, "\t%s\n", row->name);
}

void attach_effect(effectinst& effp) {
    effp.handler = find_effect(effp.name);
    if (effp.handler) return;
    list_known_effects();
    fail("\nEffect '%s' is not known!", effp.name);
}

namespace {

chain_stage& insert_stage(run_state& run, size_t at, const effectdef& row) {
    chain_stage stage;
    stage.effect.name = row.name;
    stage.effect.handler = &row;
    stage.effect.handler->options(stage.effect, 0, nullptr);
    return *run.chain.insert(run.chain.begin() + static_cast<std::ptrdiff_t>(at), std::move(stage));
}

void report_channel_change(const run_state& run, const char* name) {
    report("Changing %d input channels to %d output channels with '%s' effect\n",
           run.input.channels, run.output.channels, name);
}

void report_rate_change(const run_state& run) {
    report("Changing sample rate %lu to rate %lu via noisy 'rate' effect\n",
           ul_rate(run.input.rate), ul_rate(run.output.rate));
}

bool rates_differ(const audiostream& in, const audiostream& out) {
    // kept: rates within 200 Hz of each other count as equal and get no
    // noisy 'rate' effect (11000 for 11025 is not worth it): the samples
    // pass at the input's rate and the output's header states its own.
    int64_t diff = static_cast<int64_t>(in.rate) - out.rate;
    return diff > 200 || diff < -200;
}

// A single effect named without ':': it must do what the files need by
// itself, and no converter is inserted beside it.
void check_single(const run_state& run) {
    if (!run.has_output) return; // nothing to match: the effect runs unchecked
    const audiostream& in = run.input;
    const audiostream& out = run.output;
    const effectinst& effp = run.chain.front().effect;
    if (in.channels != out.channels && !(effp.handler->flags & CHGCHAN))
        fail("Need to do change number of channels first.  Try the '%s' effect.",
             channel_converter.name);
    if (rates_differ(in, out) && !(effp.handler->flags & CHGRATE))
        fail("Need to do rate change first.  Try the '%s' effect.", rate_converter.name);
}

// No effect, or a chain given with ':': a converter the files need and no
// effect of the chain provides is inserted: the rate converter at the end,
// the channel converter at the front when it removes channels and at the
// very end when it adds them, so that every effect (the rate converter
// too) works on as few channels as the job allows.
void complete_chain(run_state& run) {
    if (!run.has_output) return; // nothing to match
    const audiostream& in = run.input;
    const audiostream& out = run.output;
    bool has_chgchan = false, has_chgrate = false;
    for (const chain_stage& stage : run.chain) {
        has_chgchan = has_chgchan || (stage.effect.handler->flags & CHGCHAN);
        has_chgrate = has_chgrate || (stage.effect.handler->flags & CHGRATE);
    }
    const bool channels = in.channels != out.channels && !has_chgchan;
    const bool rate = rates_differ(in, out) && !has_chgrate;
    if (channels) report_channel_change(run, channel_converter.name);
    if (rate) report_rate_change(run);
    if (rate) insert_stage(run, run.chain.size(), rate_converter);
    if (channels)
        insert_stage(run, out.channels < in.channels ? 0 : run.chain.size(), channel_converter);
}

// The writers of 8 and 16-bit linear samples keep the upper bits of a
// sample and drop the rest: for an input wider than 16 bits (24 and 32-bit
// integers, floats, or a decoder's samples) that truncates, and a quiet
// signal's error becomes distortion.  Such a run ends in `dither`, or, with
// --no-dither, in its rounding alone, so that the writer's narrowing is
// exact.  An 8 or 16-bit input is written as it always was (the narrowing
// of what effects make of it keeps its rule), an output that takes every
// bit (an encoder's) or codes its samples (u-law, A-law) gets neither, and
// a chain that names dither itself gets no second one.
void add_last_step(run_state& run) {
    if (!run.has_output) return;
    const audiostream& in = run.input;
    const audiostream& out = run.output;
    const bool wide_input = in.wide || in.size > SIZE_16BIT;
    const bool linear = out.style == STYLE_SIGNED || out.style == STYLE_UNSIGNED;
    const bool narrow_output =
        !out.wide && linear && (out.size == SIZE_8BIT || out.size == SIZE_16BIT);
    if (!wide_input || !narrow_output) return;
    for (const chain_stage& stage : run.chain)
        if (stage.effect.handler == &dither_effect) return;
    const int bits = out.size == SIZE_8BIT ? 8 : 16;
    if (run.dither)
        report("Dithering to %d bits with '%s' effect", bits, dither_effect.name);
    else
        report("Rounding to %d bits", bits);
    insert_stage(run, run.chain.size(), run.dither ? dither_effect : rounding_effect);
}

// Each effect's input is the previous one's output: an effect that changes
// the channel count makes the output's count, one that changes the rate the
// output's rate.  The sizes and styles are the files' (the input's going
// in, the output's coming out), and the last effect's output is the output
// file's signal, as given (rate 0 and -1 without an output file).
void connect_chain(run_state& run) {
    signalspec signal = static_cast<const signalspec&>(run.input);
    const signalspec& out = static_cast<const signalspec&>(run.output);
    for (size_t k = 0; k < run.chain.size(); k++) {
        chain_stage& stage = run.chain[k];
        effectinst& effp = stage.effect;
        effp.insig = signal;
        if (k + 1 == run.chain.size()) {
            effp.outsig = out;
        } else {
            effp.outsig = signal;
            effp.outsig.size = out.size;
            effp.outsig.style = out.style;
            if (effp.handler->flags & CHGCHAN) effp.outsig.channels = out.channels;
            if (effp.handler->flags & CHGRATE) effp.outsig.rate = out.rate;
        }
        signal = effp.outsig;
        signal.size = run.input.size;
        signal.style = run.input.style;
        stage.room = output_room(effp);
        stage.cap = input_cap(effp);
        stage.out.assign(static_cast<size_t>(stage.room), 0);
        stage.held.assign(static_cast<size_t>(stage.cap), 0);
    }
}

void report_chain(const run_state& run) {
    if (run.chain.size() < 2) return;
    std::string text;
    for (const chain_stage& stage : run.chain) {
        if (!text.empty()) text += " : ";
        text += stage.effect.name;
        for (int i = 0; i < stage.nargs; i++) (text += ' ') += stage.args[i];
    }
    report("Effect chain: %s", text.c_str());
}

// copy passes its samples unchanged and keeps nothing: in a chain it is
// left out (one is kept if the chain holds nothing else), so that a chain
// of copies costs what one copy costs.
void drop_copies(run_state& run) {
    auto is_copy = [](const chain_stage& stage) { return stage.effect.handler == &copy_effect; };
    if (std::all_of(run.chain.begin(), run.chain.end(), is_copy))
        run.chain.resize(1);
    else
        std::erase_if(run.chain, is_copy);
}

// Completes the chain: inserts the channel and rate converters the files
// need and no effect named provides (or refuses, for a single effect named
// without ':'), and gives each effect its input and output signal.
void choose_effects(run_state& run) {
    if (run.chain.size() == 1)
        check_single(run);
    else
        complete_chain(run);
    // Nothing to do (or no output file): the input is read through copy (a
    // quick check that it reads).
    if (run.chain.empty()) insert_stage(run, 0, copy_effect);
    add_last_step(run);
    drop_copies(run);
    connect_chain(run);
    report_chain(run);
}

} // namespace

void report_clipping(const run_state& run) {
    if (run.gain_given && run.clipcount > 0)
        report("Volume change clipped %lld samples", static_cast<long long>(run.clipcount));
}

void run_chain(run_state& run) {
    audiostream& input = run.input;
    // Both types are known before any byte is read or written.
    run.in.resolve();
    if (run.has_output) run.out.resolve();

    run.in.begin();
    report_file("Input", input);
    if (run.has_output) {
        run.out.begin(&input);
        report_file("Output", run.output);
    }

    choose_effects(run);
    for (chain_stage& stage : run.chain) stage.effect.handler->start(stage.effect);

    progress_start(run.progress, run.progress_wanted, input,
                   run.has_output ? &run.output : nullptr);
    main_loop(run);
    if (input.held > 0)
        warn("%s: %llu floating-point samples beyond full scale were held at the limits (NaN "
             "read as 0)",
             input.path, static_cast<unsigned long long>(input.held));
    drain(run);
    progress_end(run.progress);

    for (chain_stage& stage : run.chain) {
        stage.effect.handler->stop(stage.effect);
        stage.effect.state.reset();
    }
    // The input's end-of-data checks only where it was read to the end.
    run.in.finish(run.fed_from == 0);
    if (run.has_output)
        run.out.finish();
    else
        finish_output(nullptr);
}
