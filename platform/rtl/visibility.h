#pragma once
// HALVEX_PUBLIC marks the namespace blocks of the headers installed for
// embedding programs (namespace halvex HALVEX_PUBLIC { ... }). The shared
// library is built with hidden visibility, so it exports what those blocks
// declare and keeps every other helper of the engine to itself; the static
// libraries are unaffected.

#if defined(__GNUC__) || defined(__clang__)
#define HALVEX_PUBLIC __attribute__((visibility("default")))
#else
#define HALVEX_PUBLIC
#endif
