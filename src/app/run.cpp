// run.cpp - the life of one run: the run object is made, the command line
// read into it, the files opened, the chain run, and the exit status
// returned; a failure on the way closes the run's files before the output's
// clean-up removes what the run made.
#include <cstring>

#include "app/run.h"

namespace {

// The run whose files a failure closes: the one tep_main is running.
run_state* active_run = nullptr;

// The clean-up of a failed run: closing the files is all a failure does to
// the run itself; what it made is removed by end_failed_run.
void end_run_after_failure() {
    if (active_run) {
        active_run->input.stream->close();
        active_run->output.stream->close();
    }
    end_failed_run();
}

} // namespace

run_state::run_state() : input(in.record()), output(out.record()) {}

int tep_main(int argc, char** argv) {
    run_state run;
    struct active_guard {
        explicit active_guard(run_state* r) { active_run = r; }
        ~active_guard() { active_run = nullptr; }
    } active(&run);
    set_reporting(false);
    set_hint_stream(nullptr);
    forget_output();
    set_fail_cleanup(end_run_after_failure);
    run.input.stream->attach_stdin();
    run.output.stream->attach_stdout();

    option_scanner& scan = run.scan;
    parse_file_options(run, argc, argv);
    if (scan.argindex >= argc) usage("No input file?");
    if (run.info_requested)
        return show_info(run.input, run.json_requested, argc - scan.argindex, argv + scan.argindex);

    const char* inname = argv[scan.argindex];
    run.in.open_file(inname);
    scan.argindex++;

    const char* outname = nullptr;
    if (scan.argindex < argc) {
        if (std::strcmp(argv[scan.argindex], "-e") != 0) {
            run.current = &run.output;
            parse_file_options(run, argc, argv);
            if (scan.argindex >= argc) usage("No output file?");
            outname = argv[scan.argindex];
            run.output.path = outname;
        }
        scan.argindex++;
    }

    parse_effects(run, argc - scan.argindex, argv + scan.argindex);
    if (!(run.gain > 0.0f)) fail("Volume must be greater than 0.0");

    // The output is created (or truncated) only once the whole command line
    // has been accepted: a misspelt effect or a bad effect argument must not
    // cost the user an existing file of that name.
    run.has_output = outname != nullptr;
    bool sound_on_stdout = outname && run.out.open_file(outname, run.input.stream);
    // Hints go to standard output, checked like the sound, unless the sound
    // itself goes there: then to standard error.
    set_hint_stream(sound_on_stdout ? stderr : text_output());
    run.input.comment = inname;

    run_chain(run);
    report_clipping(run);
    return 0;
}
