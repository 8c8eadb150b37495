// main.cpp - the tep program: everything lives in the library.
#include "driver/run.h"

int main(int argc, char** argv) {
    return tep_main(argc, argv);
}
