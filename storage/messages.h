// The storage object's message table (the messages of its lifecycle and of
// the family protocol).
#pragma once

#include <cstddef>
#include <cstdint>

#include "zolt/object.h"

namespace vrex {

struct Storage;

// "assist" asks for the help text of inlet or outlet `index`: io is one of
// these; the text goes into `text`, a buffer of kAssistTextSize bytes.
inline constexpr int64_t ASSIST_INLET = 1;
inline constexpr int64_t ASSIST_OUTLET = 2;
inline constexpr size_t kAssistTextSize = 512;
void storage_assist(Storage* x, void* box, int64_t io, int64_t index, char* text);

// Main thread, from ext_main.
void storage_messages_register(zolt::Class* c);

}  // namespace vrex
