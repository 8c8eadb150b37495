// dat.cpp - not built yet.
#include "formats.h"

namespace {

constexpr const char* names[] = {"dat", nullptr};

void unavailable(audiostream&) {
    fail("File type 'dat' is not available yet");
}

} // namespace

const formatdef dat_format = {
    .aliases = names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};
