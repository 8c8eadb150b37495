// fuzz_read.cpp - libFuzzer program for the input side of the format rows.
//
// One program serves every type: the environment variable TEP_FUZZ_TYPE
// names the row ("auto", "wav", ...), so that each type keeps its own
// corpus and dictionary and a finding replays as
//   TEP_FUZZ_TYPE=wav fuzz_read crash-wav-...
// TEP_FUZZ_TYPE=list prints the type names, one a line (fuzz/run.sh takes
// the list from there).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "targets.h"

namespace {
const char* type = nullptr;
std::string who; // "fuzz_read (<type>)", for the report of a violation
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    type = std::getenv("TEP_FUZZ_TYPE");
    if (type && std::string_view(type) == "list") {
        for (std::string_view t : fuzz::read_types)
            std::printf("%.*s\n", static_cast<int>(t.size()), t.data());
        std::exit(0);
    }
    if (!type || !fuzz::is_read_type(type)) {
        std::fprintf(stderr, "fuzz_read: set TEP_FUZZ_TYPE to one of:");
        for (std::string_view t : fuzz::read_types)
            std::fprintf(stderr, " %.*s", static_cast<int>(t.size()), t.data());
        std::fprintf(stderr, "\n");
        std::exit(1);
    }
    who = std::string("fuzz_read (") + type + ")";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::trap_on_violation(fuzz::read_target(type, {data, size}), who.c_str());
    return 0;
}
