// output.h - where a run's output goes and how a run ends: the output file
// written under a temporary name and put in place only when the run
// succeeds, the text written on standard output, the standard descriptors
// and the signals.
#pragma once

#include <cstdio>

class bstream;

// The descriptor an output name stands for: N when `name` is an entry of
// the process's own descriptor directory, or a link leading to one (as
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are), and the
// program was started with descriptor N open; -1 for any other name.  A
// name that stands for a descriptor the program was not started with fails
// with "Can't open output file '%s': No such file or directory", as opening
// it does in a process that has it closed.
int output_descriptor(const char* name);

// Writes the output through descriptor `fd` (from output_descriptor), as
// "-" is written through standard output: at the descriptor's position, and
// appended if it was opened for appending; nothing is ever created, renamed
// or removed for it.  A descriptor open for reading only is refused with
// "Can't open output file '%s': Bad file descriptor".
void open_output_descriptor(bstream& out, int fd, const char* name);

// Opens the output file `name` (not "-", nor a name output_descriptor()
// took) for writing into `out`, failing through fail() with "Can't open
// output file '%s': %s".  A regular file, or a name that does not exist
// yet, is written under a temporary name in the same directory (the one of
// the file a symbolic link points to); an existing file keeps its contents
// until finish_output() replaces it.  A FIFO or a device is opened and
// written as it is.
void open_output_file(bstream& out, const char* name);

// --sync: finish_output() syncs a file written under a temporary name to
// the disk before it takes the output's name, and the directory after.
// Off by default, and for each run (forget_output).
void sync_output(bool on);

// The end of a successful run: checks the text written on standard output,
// then closes `out` (the output stream; nullptr when the run has none) and
// puts a file written under a temporary name in place.  Any failure ends
// the run through fail(), which removes the temporary file; with --sync a
// failed fsync of the file is a write error ("Error writing sample file:
// <reason>"), one of the directory "Can't sync the directory of '%s': %s"
// (the file is in place by then).
void finish_output(bstream* out);

// Forgets the output of an earlier run (for programs that run more than
// once): nothing is removed or put in place for it any more.
void forget_output();

// The output's part of the clean-up of a failed run (the run closes its
// files first): removes the temporary file this run made.
void end_failed_run();

// Standard output for text (hints, --help, --version, --info): a stream
// over descriptor 1 that writes at once and keeps the reason of its first
// failed write.
std::FILE* text_output();
// True once a write of text_output() has failed.
bool text_output_failed();
// Ends the run with "write error: <the system's reason>" (status 2) if a
// write of text_output() failed.
void check_text_output();

// Puts a placeholder on any of descriptors 0, 1 and 2 that is closed, so
// that no file the run opens takes the place of a standard stream; it is
// opened the wrong way round (0 for writing, 1 and 2 for reading), so that
// any use of the closed stream fails with EBADF.
void guard_standard_descriptors();

// The program's signal set-up: every signal that would end the process and
// can be caught removes the temporary file and then ends the run by the
// same signal (one the caller ignores stays ignored, except SIGPIPE, which
// always ends the run quietly); SIGXFSZ is ignored, so that a write past
// the file size limit fails with EFBIG like any other write error.
void catch_signals();
