// libraries.h - the codec libraries (libFLAC, libmpg123, LAME, libogg,
// libvorbis, libopusfile, libopusenc, libebur128), loaded when first used.
//
// The program is not linked with them: a run that codes no compressed
// type should not pay for mapping and relocating ten libraries it does
// not use.  libraries.cpp defines, under each library function's own
// name and with its header's signature, a function that finds the real
// one once (loading its library on the way) and calls it; the handlers
// call the library functions as they are declared.
#pragma once

#include <type_traits>

enum class library : unsigned char {
    flac,
    mpg123,
    mp3lame,
    ogg,
    vorbis,
    vorbisenc,
    vorbisfile,
    opusfile,
    opusenc,
    ebur128,
};

// The address of `name` in `lib`, loaded by its soname on the first call.
// A library that cannot be loaded ends the run with "Sorry, <what> needs
// <soname>, which cannot be loaded: <the loader's reason>" (status 2), one
// that lacks the name with "Sorry, <what> needs <name> from <soname>,
// which cannot be found".
void* library_symbol(library lib, const char* name);

// A data object of a library, typed as its header declares it:
// LIBRARY_DATA(flac, FLAC__StreamDecoderStateString)[state].
#define LIBRARY_DATA(lib, name)                                                                    \
    (*static_cast<std::add_pointer_t<decltype(name)>>(library_symbol(library::lib, #name)))
