#pragma once

#include <cstdint>

/** The resources compiled into the plug-in file: images, fonts, background presets, the mode and
    impulse-response archives and their key. Each edition's build generates its own table (one
    row per file, in the order the build lists them) and links it into the plug-in; every block
    is static, shared by all instances and never copied.

    A row's identifier is its file name with "." and " " turned into "_" and every other
    character that is not a letter, digit or "_" dropped: "big-knob.png" is "bigknob_png". */
namespace EmbeddedResources
{
/** The table's identifiers, in table order. */
extern const char* const identifiers[];
/** The file names the rows were made from ("big-knob.png"), parallel to `identifiers`. */
extern const char* const fileNames[];
/** The number of rows of both lists. */
extern const int numResources;

/** The block of the row with this identifier and its size in bytes. A null or empty name, or a
    name that is not in the table, gives null and a size of 0. Rows are selected by `hashName`
    alone, without comparing strings; the build rejects tables whose identifiers share a hash. */
const char* findByName (const char* identifier, int& sizeOut);

/** The lookup hash of an identifier: h := h * 31 + c over its bytes, each taken as a signed
    8-bit value, wrapping modulo 2^32. */
constexpr std::uint32_t hashName (const char* identifier) noexcept
{
    std::uint32_t h = 0;

    if (identifier != nullptr)
        for (; *identifier != 0; ++identifier)
            h = h * 31u + static_cast<std::uint32_t> (static_cast<std::int32_t> (static_cast<signed char> (*identifier)));

    return h;
}
} // namespace EmbeddedResources
