// run.h - the application's run state and conversion chain.  Included by
// the application's own files, the tests and the fuzz harnesses; never by a
// format or effect handler, which sees only the contract in core/.
#pragma once

#include <csignal>

#include "app/output.h"
#include "core/contract.h"
#include "effects/effects.h"
#include "formats/formats.h"

// The run's records and program-wide settings.
extern audiostream input_stream;
extern audiostream output_stream;
extern effectinst active_effect;
extern float gain;
extern int gain_given;
extern int has_output;
extern int64_t clipcount; // samples clipped by the volume factor

// Conversion chain.
// Finds the row of ft.type_name and stores it in ft.handler.
void resolve_type(audiostream& ft);
// Finds the row of effp.name and stores it in effp.handler.
void attach_effect(effectinst& effp);
void inherit_params(const audiostream& in, audiostream& out);
void check_params(audiostream& ft);
void choose_effect();
sample apply_gain(sample s);
void report_clipping();
void run_chain();

// Puts the records and settings back to their state before a command line
// is read (for programs that run the chain more than once).
void reset_run();

// The whole program: command line, chain, exit status.
int tep_main(int argc, char** argv);

// What the program tells about itself and about files (info.cpp): the help
// text and the version on standard output (each returns the exit status),
// and --info on the named files with the input options already scanned
// into input_stream.
int print_help();
int print_version();
int show_info(int nfiles, char** names);

// The type named by a file name's suffix, or nullptr.
const char* type_from_name(const char* name);
