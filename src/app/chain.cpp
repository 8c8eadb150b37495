// chain.cpp - the conversion chain: type resolution, parameter checks, the
// choice of effect, and the read -> volume -> effect -> write loop.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sampleio/sampleio.h"
#include "app/run.h"

audiostream input_stream;
audiostream output_stream;
effectinst active_effect;
float gain = 1.0f;
int gain_given = 0;
int has_output = 0;
int64_t clipcount = 0;

namespace {

// The two sample buffers of the main loop.
sample in_block[BLOCKLEN];
sample out_block[BLOCKLEN];

unsigned long ul_rate(int32_t rate) {
    return static_cast<uint32_t>(rate);
}

void report_file(const char* which, const audiostream& ft) {
    report("%s file: using sample rate %lu\n\tsize %s, style %s, %d %s", which, ul_rate(ft.rate),
           size_label(ft.size), style_label(ft.style), ft.channels,
           ft.channels > 1 ? "channels" : "channel");
    if (ft.comment) report("%s file: comment \"%s\"\n", which, ft.comment);
}

void write_out(int32_t n) {
    output_stream.handler->write(output_stream, out_block, n);
}

// The room offered to the effect: whole frames of its output, so that an
// effect that moves whole frames can always fill it (a 6-channel effect
// fills 510 of 512 samples, and "full" must mean that).
int32_t output_room() {
    int32_t channels = active_effect.outsig.channels > 0 ? active_effect.outsig.channels : 1;
    if (channels > BLOCKLEN) return BLOCKLEN;
    return BLOCKLEN - BLOCKLEN % channels;
}

void main_loop() {
    effectinst& effp = active_effect;
    const int32_t room = output_room();
    int32_t carried = 0;
    for (;;) {
        int32_t n =
            input_stream.handler->read(input_stream, in_block + carried, BLOCKLEN - carried);
        if (n <= 0) return;
        if (n > BLOCKLEN - carried) n = BLOCKLEN - carried; // a handler never delivers more
        if (gain_given)
            for (int32_t i = carried; i < carried + n; i++) in_block[i] = apply_gain(in_block[i]);
        int32_t available = carried + n;
        int32_t position = 0;
        carried = 0;
        while (available > 0) {
            int32_t isamp = available, osamp = room;
            effp.handler->flow(effp, in_block + position, out_block, isamp, osamp);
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
            if (has_output && osamp > 0) write_out(osamp);
            available -= isamp;
            position += isamp;
        }
    }
}

// The effect's tail: called until it gives less than the room offered.
void drain() {
    effectinst& effp = active_effect;
    const int32_t room = output_room();
    int32_t osamp = room;
    effp.handler->drain(effp, out_block, osamp);
    if (osamp > room) osamp = room;
    if (osamp > 0) write_out(osamp);
    while (osamp == room) {
        osamp = room;
        effp.handler->drain(effp, out_block, osamp);
        if (osamp > room) osamp = room;
        if (osamp > 0) write_out(osamp);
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
    if (ft.rate < 100 || ft.rate > 50000)
        fail("Sampling rate %lu for %s file is bogus\n", ul_rate(ft.rate), ft.path);
    if (ft.size == -1)
        fail("Data size was not given for %s file\nUse one of -b/-w/-l/-f/-d/-D", ft.path);
    if (ft.style == -1)
        fail("Data style was not given for %s file\nUse one of -s/-u/-U/-A", ft.path);
    if (ft.channels == -1) ft.channels = 1;
    // No handler may divide by the channel count or loop on empty frames.
    if (ft.channels < 1) fail("Channel count %d for %s file is bogus\n", ft.channels, ft.path);
}

void choose_effect() {
    effectinst& effp = active_effect;
    bool named = effp.name != nullptr;
    const char* chan_conv = channel_converter.name;
    const char* rate_conv = rate_converter.name;
    if (named && !has_output) return;

    if (input_stream.channels != output_stream.channels) {
        if (named && !(effp.handler->flags & CHGCHAN))
            fail("Need to do change number of channels first.  Try the '%s' effect.", chan_conv);
        if (!effp.name) {
            effp.name = chan_conv;
            report("Changing %d input channels to %d output channels with '%s' effect\n",
                   input_stream.channels, output_stream.channels, effp.name);
            attach_effect(effp);
        }
    }
    int64_t diff = static_cast<int64_t>(input_stream.rate) - output_stream.rate;
    if (diff < 0) diff = -diff;
    if (diff > 200) {
        if (effp.name && !(effp.handler->flags & CHGRATE))
            fail("Need to do rate change first.  Try the '%s' effect.", rate_conv);
        if (!effp.name) {
            effp.name = rate_conv;
            report("Changing sample rate %lu to rate %lu via noisy 'rate' effect\n",
                   ul_rate(input_stream.rate), ul_rate(output_stream.rate));
            attach_effect(effp);
        }
    }
    if (!effp.name) effp.name = "copy";
    if (!named) {
        attach_effect(effp);
        effp.handler->options(effp, 0, nullptr);
    }
}

sample apply_gain(sample s) {
    double d = static_cast<double>(s) * static_cast<double>(gain);
    if (d < -2147483647.0) {
        d = -2147483647.0;
        clipcount++;
    } else if (d > 2147483647.0) {
        d = 2147483647.0;
        clipcount++;
    }
    return static_cast<sample>(d);
}

void report_clipping() {
    if (gain_given && clipcount > 0)
        report("Volume change clipped %lld samples", static_cast<long long>(clipcount));
}

void run_chain() {
    resolve_type(input_stream);
    if (has_output) resolve_type(output_stream);

    input_stream.handler->begin_read(input_stream);
    check_params(input_stream);
    report_file("Input", input_stream);

    if (has_output) {
        inherit_params(input_stream, output_stream);
        output_stream.handler->begin_write(output_stream);
        check_params(output_stream);
        report_file("Output", output_stream);
    }

    choose_effect();
    active_effect.insig = static_cast<const signalspec&>(input_stream);
    active_effect.outsig = static_cast<const signalspec&>(output_stream);
    active_effect.handler->start(active_effect);

    main_loop();
    if (has_output) drain();

    active_effect.handler->stop(active_effect);
    active_effect.state.reset();
    input_stream.handler->end_read(input_stream);
    input_stream.state.reset();
    input_stream.stream->close();
    if (has_output) {
        output_stream.handler->end_write(output_stream);
        output_stream.state.reset();
    }
    finish_output(has_output ? output_stream.stream : nullptr);
}
