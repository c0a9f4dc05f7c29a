// The RapidJSON headers the page's state and requests are written and read with.
//
// RapidJSON's internal stack adds to its null pointer before its first
// allocation: harmless, but the sanitizer build stops there. Its functions
// are exempt from that one check.
#pragma once

// The standard templates RapidJSON's headers instantiate are kept out of the
// exemption (it may not follow their definitions).
#include <istream>
#include <ostream>
#include <string>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif
