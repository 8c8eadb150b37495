// aiff.cpp - not built yet.
#include "formats.h"

namespace {

constexpr const char* names[] = {"aiff", "aif", nullptr};

void unavailable(audiostream&) {
    fail("File type 'aiff' is not available yet");
}

} // namespace

const formatdef aiff_format = {
    .aliases = names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};
