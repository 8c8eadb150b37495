// auto.cpp - not built yet.
#include "formats.h"

namespace {

constexpr const char* names[] = {"auto", nullptr};

void unavailable(audiostream&) {
    fail("File type 'auto' is not available yet");
}

} // namespace

const formatdef auto_format = {
    .aliases = names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};
