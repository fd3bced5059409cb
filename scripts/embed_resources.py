#!/usr/bin/env python3
"""Generates the embedded resource table of one plug-in edition.

Usage: embed_resources.py --source OUT.cpp --header OUT.h [--style literal|array] FILE...

Every FILE becomes one row of the table, in the order given. A row's identifier is its file
name with "." and " " turned into "_" and every other character that is not an ASCII letter,
digit or "_" dropped ("big-knob.png" -> "bigknob_png"). The generated source defines, in
namespace EmbeddedResources (declared in plugin/resources/EmbeddedResources.h):

  - one block per file (a char array holding the bytes, followed by one zero byte),
  - `identifiers` and `fileNames`, the two parallel lists in table order, and `numResources`,
  - `findByName`, which selects a row by the identifier hash through a switch.

The generated header declares the blocks whose identifiers are valid C++ names, each with a
`<identifier>Size` constant, for code that addresses one resource directly.

The script fails, writing nothing, when a file is missing, when two files give the same
identifier, when an identifier is empty or when two identifiers share a hash. Outputs whose
content would not change are left untouched, so an unchanged table is not recompiled.
"""

import argparse
import os
import sys

from build_outputs import write_if_changed

# Names the generated code defines itself; a resource may not take them.
RESERVED_NAMES = {"findByName", "hashName", "identifiers", "fileNames", "numResources"}

CPP_KEYWORDS = set("""
alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
co_return co_yield decltype default delete do double dynamic_cast else enum explicit export
extern false float for friend goto if inline int long mutable namespace new noexcept not not_eq
nullptr operator or or_eq private protected public register reinterpret_cast requires return
short signed sizeof static static_assert static_cast struct switch template this thread_local
throw true try typedef typeid typename union unsigned using virtual void volatile wchar_t while
xor xor_eq""".split())


class TableError(Exception):
    pass


def identifier_for(file_name):
    """The table identifier of a file name."""
    out = []
    for ch in file_name:
        if ch in ". ":
            out.append("_")
        elif ch == "_" or ("a" <= ch <= "z") or ("A" <= ch <= "Z") or ("0" <= ch <= "9"):
            out.append(ch)
    return "".join(out)


def name_hash(identifier):
    """32-bit hash over the identifier's bytes, each taken as a signed 8-bit value."""
    h = 0
    for byte in identifier.encode("utf-8"):
        signed = byte - 256 if byte > 127 else byte
        h = (h * 31 + signed) & 0xFFFFFFFF
    return h


def is_cpp_name(identifier):
    return (identifier != "" and not identifier[0].isdigit() and identifier not in CPP_KEYWORDS
            and not identifier.startswith("__") and identifier not in RESERVED_NAMES)


def build_rows(paths):
    rows = []
    by_identifier = {}
    by_hash = {}
    for path in paths:
        if not os.path.isfile(path):
            raise TableError(f"resource file not found: {path}")
        file_name = os.path.basename(path)
        identifier = identifier_for(file_name)
        if identifier == "":
            raise TableError(f"file name '{file_name}' ({path}) gives an empty identifier")
        if identifier in RESERVED_NAMES:
            raise TableError(f"file name '{file_name}' gives the identifier '{identifier}', "
                             f"which the table reserves for itself")
        if identifier in by_identifier:
            raise TableError(f"duplicate identifier '{identifier}': '{by_identifier[identifier]}' "
                             f"and '{path}' give the same name; rename one of them")
        h = name_hash(identifier)
        if h in by_hash:
            raise TableError(f"identifier hash collision: '{by_hash[h]}' and '{identifier}' both "
                             f"hash to 0x{h:08x}; rename one of the files")
        by_identifier[identifier] = path
        by_hash[h] = identifier
        with open(path, "rb") as f:
            data = f.read()
        if len(data) > 0x7FFFFFFF:
            raise TableError(f"{path} is too large to embed")
        rows.append({"identifier": identifier, "file_name": file_name, "data": data, "hash": h})
    return rows


def _escape(byte):
    if 0x20 <= byte <= 0x7E and byte not in (0x22, 0x5C, 0x3F):
        return chr(byte)
    return "\\%03o" % byte


# Printable characters stand for themselves; '"', '\\', '?' and all others become three-digit
# octal escapes, which never run into the character that follows.
ESCAPES = [_escape(b) for b in range(256)]


def c_string(text):
    """A C++ string literal for an ASCII or UTF-8 text."""
    return '"' + "".join(ESCAPES[b] for b in text.encode("utf-8")) + '"'


def literal_lines(data, bytes_per_line=64):
    """The block as concatenated string literals (fast to compile with GCC and Clang)."""
    if not data:
        return ['""']
    return ['"' + "".join([ESCAPES[b] for b in data[i:i + bytes_per_line]]) + '"'
            for i in range(0, len(data), bytes_per_line)]


def array_lines(data):
    """The block as a brace list with a final zero (for compilers with short string limits)."""
    values = [str(b - 256 if b > 127 else b) for b in data] + ["0"]
    return ["{"] + [",".join(values[i:i + 40]) + "," for i in range(0, len(values), 40)] + ["}"]


def block_name(row, index):
    return row["identifier"] if is_cpp_name(row["identifier"]) else f"resourceBlock{index}"


def generate_source(rows, header_name, style):
    out = ["// Generated by scripts/embed_resources.py from the edition's resource files. Do not edit.",
           "",
           '#include "plugin/resources/EmbeddedResources.h"',
           f'#include "{header_name}"',
           "",
           "namespace EmbeddedResources",
           "{"]
    for index, row in enumerate(rows):
        name = block_name(row, index)
        storage = "" if is_cpp_name(row["identifier"]) else "static "
        out.append(f"// {row['file_name']}, {len(row['data'])} bytes")
        out.append(f"{storage}const char {name}[] =")
        lines = literal_lines(row["data"]) if style == "literal" else array_lines(row["data"])
        out.extend("    " + line for line in lines)
        out[-1] += ";"
        out.append("")

    if rows:
        out.append("const char* const identifiers[] = {")
        out.extend(f"    {c_string(row['identifier'])}," for row in rows)
        out.append("};")
        out.append("")
        out.append("const char* const fileNames[] = {")
        out.extend(f"    {c_string(row['file_name'])}," for row in rows)
        out.append("};")
    else:
        out.append("const char* const identifiers[] = { nullptr };")
        out.append("const char* const fileNames[] = { nullptr };")
    out.append("")
    out.append(f"const int numResources = {len(rows)};")
    out.append("")
    out.append("const char* findByName (const char* identifier, int& sizeOut)")
    out.append("{")
    out.append("    sizeOut = 0;")
    out.append("")
    out.append("    if (identifier == nullptr || *identifier == 0)")
    out.append("        return nullptr;")
    out.append("")
    out.append("    switch (hashName (identifier))")
    out.append("    {")
    for index, row in enumerate(rows):
        out.append(f"        case 0x{row['hash']:08x}u: sizeOut = {len(row['data'])}; "
                   f"return {block_name(row, index)};")
    out.append("        default: break;")
    out.append("    }")
    out.append("")
    out.append("    return nullptr;")
    out.append("}")
    out.append("} // namespace EmbeddedResources")
    out.append("")
    return "\n".join(out)


def generate_header(rows):
    out = ["// Generated by scripts/embed_resources.py from the edition's resource files. Do not edit.",
           "// The edition's resources as named blocks; each block is followed by one zero byte.",
           "#pragma once",
           "",
           '#include "plugin/resources/EmbeddedResources.h"',
           "",
           "namespace EmbeddedResources",
           "{"]
    for row in rows:
        if is_cpp_name(row["identifier"]):
            out.append(f"extern const char {row['identifier']}[];")
            out.append(f"constexpr int {row['identifier']}Size = {len(row['data'])};")
    out.append("} // namespace EmbeddedResources")
    out.append("")
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description="Generates an embedded resource table.")
    parser.add_argument("--source", required=True, help="generated C++ source")
    parser.add_argument("--header", required=True, help="generated header of named blocks")
    parser.add_argument("--style", choices=("literal", "array"), default="literal",
                        help="how blocks are written: string literals or brace lists")
    parser.add_argument("files", nargs="*", help="resource files in table order")
    args = parser.parse_args()

    try:
        rows = build_rows(args.files)
    except TableError as error:
        print(f"embed_resources.py: error: {error}", file=sys.stderr)
        return 1

    write_if_changed(args.header, generate_header(rows).encode("utf-8"))
    write_if_changed(args.source, generate_source(rows, os.path.basename(args.header), args.style).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
