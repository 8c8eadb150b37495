// run.h - the application's run state and conversion chain.  Included by
// the application's own files, the tests and the fuzz harnesses; never by a
// format or effect handler, which sees only the contract in core/.
#pragma once

#include <csignal>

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


// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens later can take the place of a standard stream.
void guard_standard_descriptors();

// Driver internals shared between its files: the output file that fail()
// and the signal handler may remove, given by its name and the descriptor
// just opened on it (it is recorded only if that is a regular file;
// nullptr: none), and dropping the kept texts.
void note_output_created(const char* path, int fd);
// Removes the recorded output file if the name still refers to it.
void remove_output_made();
// The clean-up of a failed run (registered with set_fail_cleanup): closes
// both files and removes the output this run made.
void end_failed_run();

// The program's signal set-up: SIGINT, SIGTERM and SIGHUP remove the output
// made so far and end the run by the same signal; SIGPIPE gets its default
// action.
void catch_signals();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a file made
// in its scope is recorded before a signal can end the run.
class fatal_signals_held {
  public:
    fatal_signals_held();
    ~fatal_signals_held();
    fatal_signals_held(const fatal_signals_held&) = delete;
    fatal_signals_held& operator=(const fatal_signals_held&) = delete;

  private:
    sigset_t old_;
};
