// main.cpp - the tep program: everything lives in the library.
#include "wq.h"

int main(int argc, char** argv) {
    catch_signals();
    return tep_main(argc, argv);
}
