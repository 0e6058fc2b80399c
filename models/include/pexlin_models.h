// Built-in model tables, embedded in the library's read-only data at build time.
#ifndef PEXLIN_MODELS_H
#define PEXLIN_MODELS_H

#include <stddef.h>
#include <stdint.h>

// The table built in under this name (the file models/<name>.bin) and its byte size; null and 0
// when no such table is built in.
const uint8_t* pexlin_model_find(const char* name, size_t* size);

#endif
