// formats.h - the format table: its lookup, and the rows, one exported by
// each format file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/contract.h"

// Every row, in the order names are searched and --help lists them.
std::span<const formatdef* const> format_rows();
// The row one of whose aliases matches `name` (letter case aside), or
// nullptr.
const formatdef* find_format(const char* name);
// Hands an input recognised as another type to the row named `type`: the
// record takes that name and row, whose begin_read then reads the header.
void read_as(audiostream& ft, const char* type);

// Probes.  `auto` reads the first PROBE_LEN bytes of an input and asks the
// probe of every row (formatdef::probe) about them; the highest score wins
// and a tie goes to the row found first in the table.  Where two magics can
// stand in the same first bytes (a word at the start and HCOM's marks at 65
// and 128, an MP4 box type at 4 behind any four bytes, "SOUND" and "SOUND
// SAMPLE DATA"), the scores keep the order in which the checks have always
// been made; the table of first bytes in tests/test_auto.cpp pins them.
constexpr size_t PROBE_LEN = 132;
// A magic word at the start that names the kind of sound, or a container's
// word and its form type: ".snd", "FORM" + "AIFF", "RIFF" + "WAVE".
constexpr int PROBE_HEADER = 100;
// An IFF container whose form type no row reads: above everything but the
// forms that are read, so such a file is taken as raw bytes (auto's own).
constexpr int PROBE_OTHER_FORM = 90;
// Marks inside the header (HCOM's "FSSD" and "HCOM", behind a file name).
constexpr int PROBE_INNER = 80;
// A magic word at the start that begins with a shorter one (SampleVision's
// "SOUND SAMPLE DATA", which begins with Soundtool's "SOUND").
constexpr int PROBE_LONG_MAGIC = 70;
// A magic word at the start ("SOUND", IRCAM's, "fLaC", "OggS", an ID3v2
// tag).
constexpr int PROBE_MAGIC = 60;
// A box type behind a size (MP4's "ftyp" at 4).
constexpr int PROBE_BOX = 50;
// A magic word at the start that an MP4 box size could spell, or a GUID
// that HCOM's marks outrank (CAF, Wave64).
constexpr int PROBE_LATE_MAGIC = 40;
// No magic, a plausible field only: snd's short header (a zero word and a
// rate).
constexpr int PROBE_PLAUSIBLE = 20;
// Frame sync bits, which any byte 0xFF may begin: the weakest.
constexpr int PROBE_SYNC = 10;

// True if `magic` stands at `pos` of the head, all of it within the head.
inline bool magic_at(std::span<const unsigned char> head, size_t pos, std::string_view magic) {
    return pos <= head.size() && magic.size() <= head.size() - pos &&
           std::equal(magic.begin(), magic.end(), head.begin() + static_cast<ptrdiff_t>(pos),
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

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
extern const formatdef w64_format;
extern const formatdef dat_format;
extern const formatdef flac_format;
extern const formatdef caf_format;
extern const formatdef mp3_format;
extern const formatdef ogg_format;
extern const formatdef opus_format;
