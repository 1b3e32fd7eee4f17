// Text into UTF-16LE without the code-page converters: ASCII widened a
// vector at a time, well-formed UTF-8 decoded a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Widens the ASCII bytes at the start of text into UTF-16LE units at out
// (room for two bytes a byte); answers how many bytes it took.
std::size_t baseWidenAscii(const uint8_t* text, std::size_t length, uint8_t* out);

// How baseDecodeUtf8 goes: the best the processor has, or (for tests) one
// way alone, a vector way falling back to the one below it where the
// processor lacks it.
enum class BaseUtf8Way { best, scalar, shuffles, wideShuffles };

// Decodes well-formed UTF-8 into UTF-16LE at out (room for two bytes a
// byte), characters past U+FFFF as surrogate pairs. Stops at the first byte
// of a sequence that is not well formed (overlong, an encoded surrogate,
// past U+10FFFF, a stray or missing continuation byte) or that the end
// cuts, so that a converter behind it takes the rest from a character's
// start; answers the bytes taken, and the bytes written in *written.
std::size_t baseDecodeUtf8(const uint8_t* text, std::size_t length, uint8_t* out, std::size_t* written,
                           BaseUtf8Way way = BaseUtf8Way::best);
