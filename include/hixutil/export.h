// Symbol visibility for libhixutil. The library is built with hidden
// visibility; only declarations marked HIXUTIL_EXPORT reach the dynamic
// symbol table.
#ifndef HIXUTIL_EXPORT_H_
#define HIXUTIL_EXPORT_H_

#if defined(__GNUC__) || defined(__clang__)
#define HIXUTIL_EXPORT __attribute__((visibility("default")))
#else
#define HIXUTIL_EXPORT
#endif

#endif  // HIXUTIL_EXPORT_H_
