// main.cpp - the tep program: everything lives in the library.
#include "app/run.h"

int main(int argc, char** argv) {
    guard_standard_descriptors();
    catch_signals();
    return tep_main(argc, argv);
}
