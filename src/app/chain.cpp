// chain.cpp - the conversion chain: type resolution, parameter checks, the
// choice of effect, and the read -> volume -> effect -> write loop.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sampleio/sampleio.h"
#include "app/run.h"

namespace {

// The highest rate a file may have; resampling arithmetic is sized for it.
constexpr int32_t MAX_RATE = 768000;

unsigned long ul_rate(int32_t rate) {
    return static_cast<uint32_t>(rate);
}

void report_file(const char* which, const audiostream& ft) {
    report("%s file: using sample rate %lu\n\tsize %s, style %s, %d %s", which, ul_rate(ft.rate),
           size_names(ft.size).label, style_names(ft.style).label, ft.channels,
           ft.channels > 1 ? "channels" : "channel");
    if (ft.comment) report("%s file: comment \"%s\"\n", which, ft.comment);
}

void write_out(run_state& run, int32_t n) {
    run.output.handler->write(run.output, run.out_block, n);
}

// The room offered to the effect: whole frames of its output, so that an
// effect that moves whole frames can always fill it (a 6-channel effect
// fills 510 of 512 samples, and "full" must mean that).
int32_t output_room(const effectinst& effp) {
    int32_t channels = effp.outsig.channels > 0 ? effp.outsig.channels : 1;
    if (channels > BLOCKLEN) return BLOCKLEN;
    return BLOCKLEN - BLOCKLEN % channels;
}

void main_loop(run_state& run) {
    effectinst& effp = run.effect;
    sample* const in_block = run.in_block;
    const int32_t room = output_room(effp);
    int32_t carried = 0;
    for (;;) {
        int32_t n = run.input.handler->read(run.input, in_block + carried, BLOCKLEN - carried);
        if (n <= 0) return;
        if (n > BLOCKLEN - carried) n = BLOCKLEN - carried; // a handler never delivers more
        if (run.gain_given)
            for (int32_t i = carried; i < carried + n; i++)
                in_block[i] = apply_gain(run, in_block[i]);
        int32_t available = carried + n;
        int32_t position = 0;
        carried = 0;
        while (available > 0) {
            int32_t isamp = available, osamp = room;
            effp.handler->flow(effp, in_block + position, run.out_block, isamp, osamp);
            if (isamp < 0) isamp = 0;
            if (isamp > available) isamp = available;
            if (osamp > room) osamp = room;
            if (isamp == 0 && osamp <= 0) {
                // An effect that moves whole frames cannot take a frame
                // larger than the block: stop rather than lose the rest.
                if (available == BLOCKLEN)
                    fail("%s: a frame of %d channels does not fit in a block of %d samples",
                         effp.name, effp.insig.channels, BLOCKLEN);
                // Nothing consumed and nothing made: the effect needs more
                // input; keep the samples for the next pass.
                std::memmove(in_block, in_block + position, sizeof(sample) * available);
                carried = available;
                break;
            }
            // Output from a call that consumed nothing (more outputs fall
            // before the next input frame than the room holds) is written,
            // and the same input is offered again.
            if (run.has_output && osamp > 0) write_out(run, osamp);
            available -= isamp;
            position += isamp;
        }
    }
}

// The effect's tail: called until it gives less than the room offered.
void drain(run_state& run) {
    effectinst& effp = run.effect;
    const int32_t room = output_room(effp);
    int32_t osamp = room;
    effp.handler->drain(effp, run.out_block, osamp);
    if (osamp > room) osamp = room;
    if (osamp > 0) write_out(run, osamp);
    while (osamp == room) {
        osamp = room;
        effp.handler->drain(effp, run.out_block, osamp);
        if (osamp > room) osamp = room;
        if (osamp > 0) write_out(run, osamp);
    }
}

} // namespace

void resolve_type(audiostream& ft) {
    if (!ft.type_name)
        fail("Must give file type for %s file, either as suffix or with -t option", ft.path);
    ft.handler = find_format(ft.type_name);
    if (ft.handler) return;
    fail("File type '%s' of %s file is not known!", ft.type_name, ft.path);
}

void attach_effect(effectinst& effp) {
    effp.handler = find_effect(effp.name);
    if (effp.handler) return;
    std::fputs("Known effects:", stderr);
    for (const effectdef* row : effect_rows()) std::fprintf(stderr, "\t%s\n", row->name);
    fail("\nEffect '%s' is not known!", effp.name);
}

void inherit_params(const audiostream& in, audiostream& out) {
    if (out.rate == 0) out.rate = in.rate;
    if (out.size == -1) out.size = in.size;
    if (out.style == -1) out.style = in.style;
    if (out.channels == -1) out.channels = in.channels;
    if (!out.comment) out.comment = in.comment;
}

void check_params(audiostream& ft) {
    if (ft.rate == 0) fail("Sampling rate for %s file was not given\n", ft.path);
    if (ft.rate < 100) fail("Sampling rate %lu for %s file is bogus\n", ul_rate(ft.rate), ft.path);
    if (ft.rate > MAX_RATE)
        fail("Sampling rate %lu for %s file is bogus (the highest is %ld)\n", ul_rate(ft.rate),
             ft.path, static_cast<long>(MAX_RATE));
    if (ft.size == -1)
        fail("Data size was not given for %s file\nUse one of -b/-w/-3/-l/-f/-d/-D", ft.path);
    if (ft.style == -1)
        fail("Data style was not given for %s file\nUse one of -s/-u/-U/-A", ft.path);
    if (ft.channels == -1) ft.channels = 1;
    // No handler may divide by the channel count or loop on empty frames.
    if (ft.channels < 1) fail("Channel count %d for %s file is bogus\n", ft.channels, ft.path);
}

void choose_effect(run_state& run) {
    effectinst& effp = run.effect;
    const audiostream& in = run.input;
    const audiostream& out = run.output;
    bool named = effp.name != nullptr;
    const char* chan_conv = channel_converter.name;
    const char* rate_conv = rate_converter.name;
    if (!run.has_output) {
        // Nothing to match: an effect named runs unchecked, and without one
        // the input is read through copy (a quick check that it reads).
        if (!named) {
            effp.name = "copy";
            attach_effect(effp);
            effp.handler->options(effp, 0, nullptr);
        }
        return;
    }

    if (in.channels != out.channels) {
        if (named && !(effp.handler->flags & CHGCHAN))
            fail("Need to do change number of channels first.  Try the '%s' effect.", chan_conv);
        if (!effp.name) {
            effp.name = chan_conv;
            report("Changing %d input channels to %d output channels with '%s' effect\n",
                   in.channels, out.channels, effp.name);
            attach_effect(effp);
        }
    }
    int64_t diff = static_cast<int64_t>(in.rate) - out.rate;
    if (diff < 0) diff = -diff;
    if (diff > 200) {
        if (effp.name && !(effp.handler->flags & CHGRATE))
            fail("Need to do rate change first.  Try the '%s' effect.", rate_conv);
        if (!effp.name) {
            effp.name = rate_conv;
            report("Changing sample rate %lu to rate %lu via noisy 'rate' effect\n",
                   ul_rate(in.rate), ul_rate(out.rate));
            attach_effect(effp);
        }
    }
    if (!effp.name) effp.name = "copy";
    if (!named) {
        attach_effect(effp);
        effp.handler->options(effp, 0, nullptr);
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

void report_clipping(const run_state& run) {
    if (run.gain_given && run.clipcount > 0)
        report("Volume change clipped %lld samples", static_cast<long long>(run.clipcount));
}

void run_chain(run_state& run) {
    audiostream& input = run.input;
    audiostream& output = run.output;
    effectinst& effect = run.effect;
    resolve_type(input);
    if (run.has_output) resolve_type(output);

    input.handler->begin_read(input);
    check_params(input);
    report_file("Input", input);

    if (run.has_output) {
        inherit_params(input, output);
        output.handler->begin_write(output);
        check_params(output);
        report_file("Output", output);
    }

    choose_effect(run);
    effect.insig = static_cast<const signalspec&>(input);
    effect.outsig = static_cast<const signalspec&>(output);
    effect.handler->start(effect);

    main_loop(run);
    if (input.held > 0)
        warn("%s: %llu floating-point samples beyond full scale were held at the limits (NaN "
             "read as 0)",
             input.path, static_cast<unsigned long long>(input.held));
    if (run.has_output) drain(run);

    effect.handler->stop(effect);
    effect.state.reset();
    input.handler->end_read(input);
    input.state.reset();
    input.stream->close();
    if (run.has_output) {
        output.handler->end_write(output);
        output.state.reset();
        if (!output.stream->close()) fail_write();
    }
}
