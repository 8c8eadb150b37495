// run.h - one run of the program: its files, records and settings, the
// conversion chain, and what the program tells about itself and about
// files.  Included by the application's own files, the tests and the fuzz
// harnesses; never by a format or effect handler, which sees only the
// contract in core/.
#pragma once

#include <csignal>
#include <vector>

#include "app/output.h"
#include "app/progress.h"
#include "app/session.h"
#include "core/contract.h"
#include "effects/effects.h"
#include "formats/formats.h"

// Where the option scanner stands in the command line: kept between the
// input's options and the output's, so the scan resumes where it stopped.
struct option_scanner {
    int argindex = 1;              // the next word to look at
    const char* scanpos = nullptr; // inside the word being scanned; null between words
    int optletter = 0;             // the last letter looked at
    const char* optvalue = nullptr;
    const char* optstring = nullptr; // the letter string of the previous call
};

// One effect of the chain: its record, the words that configured it, and
// its two buffers, allocated when the chain is built and never per block.
// `out` receives what the effect makes, which goes on to the next effect
// (or to the output file after the last); `held` keeps what the effect left
// unconsumed (the start of a frame, or input it could not take yet), to be
// offered again, before anything new, on the next call.  Both hold a block,
// or one whole frame where a frame is larger than a block (more than
// BLOCKLEN channels).
struct chain_stage {
    effectinst effect;
    const char* const* args = nullptr; // its words on the command line (none if inserted)
    int nargs = 0;
    std::vector<sample> out;  // `room` samples
    std::vector<sample> held; // `cap` samples
    int32_t nheld = 0;
    int32_t room = BLOCKLEN; // output offered per call: whole frames of its output
    int32_t cap = BLOCKLEN;  // input held at most: a block, or one input frame if larger
};

// Everything one run holds: the two files (each in its session, which owns
// its record and stream), the effects, the settings the command line gives
// for the whole run, the scanner, and the input block of the main loop.
// tep_main makes one; nothing of it outlives the run.
struct run_state {
    run_state();
    run_state(const run_state&) = delete;
    run_state& operator=(const run_state&) = delete;

    input_session in;
    output_session out;
    audiostream& input;  // in's record
    audiostream& output; // out's record
    // The effects in the order the samples pass through them: those named
    // on the command line, then (choose_effects) the converters inserted.
    std::vector<chain_stage> chain;
    // No stage below this index is fed any more, nor is the input read:
    // the stage just below it wants no more input (effectinst::finished).
    // 0 while every stage takes input.
    size_t fed_from = 0;
    audiostream* current = &input; // the record the file options describe

    float gain = 1.0f;       // -v, wherever it stands
    bool gain_given = false; // the samples are scaled (and clipping counted)
    bool has_output = false; // an output file was named (not -e)
    bool info_requested = false;
    bool json_requested = false; // --json: --info's answer as one JSON document
    // A wider input going to 8 or 16 bits is dithered (else rounded).
    bool dither = true;
    progress_choice progress_wanted = progress_choice::automatic; // --progress, --no-progress
    progress_meter progress;
    int64_t clipcount = 0; // samples clipped by the volume factor
    option_scanner scan;

    sample in_block[BLOCKLEN];
};

// The run (run.cpp): the whole program, command line, chain and exit
// status.  While it runs, a failure closes its files (the clean-up it
// registers with set_fail_cleanup) before the output's clean-up.
int tep_main(int argc, char** argv);

// The command line (cmdline.cpp).
// The options of one file (the input's, then the output's): applied to
// run.current until a word that is no option; --help, -h and --version
// answer at once.
void parse_file_options(run_state& run, int argc, char** argv);
// The words after the output name (or -e): the effects of the chain, each
// looked up and handed its own words.
void parse_effects(run_state& run, int nwords, char** words);
// Prints the usage summary (and the reason) on standard error and exits
// with status 1.
[[noreturn]] void usage(const char* reason);

// The conversion chain (chain.cpp).
// Finds the row of effp.name and stores it in effp.handler; an unknown
// name fails after the list of known effects.
void attach_effect(effectinst& effp);
// "Known effects:" and the name of every effect, on standard error.
void list_known_effects();
void report_clipping(const run_state& run);
// Reads the input through the effects into the output, from the types'
// resolution to the output put in place.
void run_chain(run_state& run);

// What the program tells about itself and about files (info.cpp): the help
// text, one effect's help and the version on standard output (each returns
// the exit status), and --info on the named files, read with the input
// options scanned into `given`: key=value blocks, or (`json`) one JSON
// document.
int print_help();
int print_effect_help(const effectdef& row);
// --help TYPE: the type's names, description and what -C means for it.
int print_format_help(const formatdef& row);
int print_version();
int show_info(const audiostream& given, bool json, int nfiles, char** names);
