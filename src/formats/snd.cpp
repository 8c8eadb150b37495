// snd.cpp - not built yet.
#include "formats.h"

namespace {

constexpr const char* sndt_names[] = {"sndt", "snd", nullptr};
constexpr const char* sndr_names[] = {"sndr", nullptr};

void unavailable(audiostream&) {
    fail("File type 'snd' is not available yet");
}

} // namespace

const formatdef sndt_format = {
    .aliases = sndt_names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};

const formatdef sndr_format = {
    .aliases = sndr_names,
    .begin_read = unavailable,
    .read = no_op,
    .end_read = no_op,
    .begin_write = unavailable,
    .write = no_op,
    .end_write = no_op,
};
