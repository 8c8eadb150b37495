// formats.h - the format table: its lookup, and the rows, one exported by
// each format file.
#pragma once

#include <span>

#include "core/contract.h"

// Every row, in the order names are searched and --help lists them.
std::span<const formatdef* const> format_rows();
// The row one of whose aliases matches `name` (letter case aside), or
// nullptr.
const formatdef* find_format(const char* name);
// Hands an input recognised as another type to the row named `type`: the
// record takes that name and row, whose begin_read then reads the header.
void read_as(audiostream& ft, const char* type);

extern const formatdef auto_format;
extern const formatdef smp_format;
extern const formatdef raw_format;
extern const formatdef cdr_format;
extern const formatdef voc_format;
extern const formatdef au_format;
extern const formatdef ub_format;
extern const formatdef sb_format;
extern const formatdef uw_format;
extern const formatdef sw_format;
extern const formatdef ul_format;
extern const formatdef aiff_format;
extern const formatdef aifc_format;
extern const formatdef svx_format; // "8svx"
extern const formatdef hcom_format;
extern const formatdef sf_format;
extern const formatdef sndt_format;
extern const formatdef sndr_format;
extern const formatdef wav_format;
extern const formatdef dat_format;
extern const formatdef flac_format;
