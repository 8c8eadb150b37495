// format_table.cpp - the format table and its lookup.
#include <iterator>

#include "formats/formats.h"

namespace {

// Searched from the top; the first alias that matches wins, so "snd" finds
// the Soundtool row before "sndr".
const formatdef* const format_table[] = {
    &auto_format, &smp_format, &raw_format,  &cdr_format,  &voc_format,  &au_format,   &ub_format,
    &sb_format,   &uw_format,  &sw_format,   &ul_format,   &aiff_format, &aifc_format, &svx_format,
    &hcom_format, &sf_format,  &sndt_format, &sndr_format, &wav_format,  &w64_format,  &dat_format,
    &flac_format, &caf_format, &mp3_format,  &ogg_format,  &opus_format,
};

} // namespace

std::span<const formatdef* const> format_rows() {
    return format_table;
}

const formatdef* find_format(const char* name) {
    for (const formatdef* row : format_rows())
        for (const char* const* a = row->aliases; *a; a++)
            if (names_match(name, *a)) return row;
    return nullptr;
}

void read_as(audiostream& ft, const char* type) {
    ft.type_name = type;
    ft.handler = find_format(type);
    if (!ft.handler) fail("File type '%s' of %s file is not known!", type, ft.path);
    ft.handler->begin_read(ft);
}
