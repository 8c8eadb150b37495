// scratch_file.h - the unnamed temporary file an effect keeps what it holds
// back in when memory should not hold it (gain -n's whole input, the tail
// fade holds back).  Made in $TMPDIR (or /tmp) and gone when closed, so a
// run that fails leaves nothing behind.  Its failures name the effect, the
// directory and the system's reason on one line, as reverse's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/contract.h"

struct scratch_file {
    bstream file;
    std::string dir;           // where it is, for messages
    const char* who = nullptr; // the effect's name, for messages

    // Makes the file; fails "<who>: can't create temporary file in DIR: reason".
    void open(const char* effect_name);
    // Writes n bytes at the current end of what was written (append), or at
    // `offset`; fails "<who>: write error on temporary file in DIR: reason".
    void append(const void* src, size_t n);
    void write_at(const void* src, size_t n, int64_t offset);
    // Reads exactly n bytes at `offset`; a short read fails "<who>: read
    // error from temporary file in DIR: unexpected end of file".
    void read_at(void* dst, size_t n, int64_t offset);
    // Writes out what is buffered: a write that cannot reach the disk is a
    // failure, not a shorter sound.
    void flush();
};
