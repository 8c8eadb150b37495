// smp.cpp - not built yet.
#include "formats.h"

namespace {

constexpr const char* names[] = {"smp", nullptr};

void unavailable(audiostream&) {
    fail("File type 'smp' is not available yet");
}

} // namespace

const formatdef smp_format = {
    .aliases = names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};
