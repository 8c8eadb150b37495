// main.cpp - the tep program: everything lives in the library.
#include "wq.h"

int main(int argc, char** argv) {
    return tep_main(argc, argv);
}
