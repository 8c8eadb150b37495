// kernels.h - the loops that turn a block of file words into samples and
// back, in two builds: plain code for every x86-64 (or any other
// processor), and the same loops built for AVX2, which are chosen once at
// run time where the processor has it.  Both builds give
// the same bytes and samples for every input; rawio.cpp calls the best
// one, the tests call each.
#pragma once

#include <cstdint>

#include "core/contract.h"

enum class kernel_level { plain, avx2 };

// The level rawio uses: avx2 where the processor has it, else plain.
kernel_level best_kernel_level();
// Whether this processor can run the given level.
bool kernel_level_available(kernel_level level);

// The bytes may lie at any address.  `swap` reverses the bytes of each
// word; `flip` is xored into each value (its top bit for unsigned words),
// in the file's value after the swap on reading, before it on writing.
// Words of 8, 16 and 32 bits travel left-aligned in a sample.
void bytes_to_samples(kernel_level level, const unsigned char* p, sample* buf, int32_t n,
                      uint8_t flip);
void samples_to_bytes(kernel_level level, const sample* buf, unsigned char* p, int32_t n,
                      uint8_t flip);
void words_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf, int32_t n,
                      uint16_t flip);
void samples_to_words(kernel_level level, bool swap, const sample* buf, unsigned char* p, int32_t n,
                      uint16_t flip);
void longs_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf, int32_t n,
                      uint32_t flip);
void samples_to_longs(kernel_level level, bool swap, const sample* buf, unsigned char* p, int32_t n,
                      uint32_t flip);

// Floats of 32 and 64 bits, full scale -1 to 1, read as float_to_sample
// reads each one (rounded to nearest, held at the limits, NaN as 0; each
// value held or NaN counted in `held`), written as x / 2^31.
void floats_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf,
                       int32_t n, uint64_t& held);
void doubles_to_samples(kernel_level level, bool swap, const unsigned char* p, sample* buf,
                        int32_t n, uint64_t& held);
void samples_to_floats(kernel_level level, bool swap, const sample* buf, unsigned char* p,
                       int32_t n);
void samples_to_doubles(kernel_level level, bool swap, const sample* buf, unsigned char* p,
                        int32_t n);
