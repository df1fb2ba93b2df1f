#pragma once

// Compiles a stretch of a file for an instruction set beyond the program's
// own baseline, which stays plain x86-64 so that the program runs on any
// such processor; the caller checks at run time that the processor has the
// set before it calls into the stretch.
//
// Functions declared inside the stretch get the set. Templates and inline
// functions declared before it (the standard library, the project's headers)
// keep the baseline wherever they are used, so none of their out-of-line
// copies, which the linker shares between files, is ever built with the
// wider instructions. A file using a region therefore:
// - opens one around <utility> alone, before any other include: a library
//   type built on std::pair, such as simdjson's object field, must have its
//   pair members built for the set too (the compiler refuses to put the
//   set's always-inline code into baseline functions);
// - then includes, outside any region, every other header the stretch uses;
// - gives classes that hold library parts built for the set (a simdjson
//   parser) constructors and destructors defined inside the stretch, as
//   code the compiler writes for a thread_local or static is baseline code.
//
// KESTRUNE_TARGET_REGIONS is 1 where the compiler supports this for x86-64
// (GCC, whose target pragma also defines the set's macros, such as __AVX2__,
// that simdjson reads); elsewhere it is 0 and only baseline code is built.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTRUNE_TARGET_REGIONS 1
#define KESTRUNE_PRAGMA(text) _Pragma(#text)
#define KESTRUNE_TARGET_REGION(isa) KESTRUNE_PRAGMA(GCC push_options) KESTRUNE_PRAGMA(GCC target(isa))
#define KESTRUNE_UNTARGET_REGION KESTRUNE_PRAGMA(GCC pop_options)
#else
#define KESTRUNE_TARGET_REGIONS 0
#endif
