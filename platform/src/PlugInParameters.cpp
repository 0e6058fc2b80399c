/*
 * Keeps parameters as text in a sorted map and parses them again on each typed read. The typed
 * getters go through get(), so an absent key reaches them as null, and the numeric ones share one
 * strict digit reader that refuses overflow. Integers are turned into text first and stored
 * through the text setter.
 */
#include "PlugInParameters.h"

#include <climits>
#include <cstdio>

#include "android/log.h"

namespace android {

namespace {

const char kDumpTag[] = "PlugInParameters";

// Reads one run of decimal digits at *p into *out; fails on no digit or a value above limit.
bool ReadDigits(const char** p, int64_t limit, int64_t* out)
{
    // Works on a local cursor, so the caller's position and output change only on success.
    const char* s = *p;
    if (*s < '0' || *s > '9') {
        return false;
    }
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + (*s - '0');
        // Checking after every digit stops the loop long before v could overflow 64 bits, given
        // the int-sized limits used here.
        if (v > limit) {
            return false;
        }
    }
    *p = s;
    *out = v;
    return true;
}

}  // namespace

PlugInParameters::PlugInParameters() = default;
PlugInParameters::PlugInParameters(const PlugInParameters& other) = default;
PlugInParameters& PlugInParameters::operator=(const PlugInParameters& other) = default;
PlugInParameters::~PlugInParameters() = default;

void PlugInParameters::set(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr) {
        return;
    }
    // Replacing a value may invalidate a pointer that get() returned earlier for this key.
    mMap[String8(key)] = String8(value);
}

void PlugInParameters::set(const char* key, int value)
{
    // The longest int, "-2147483648", needs 12 bytes with its terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    set(key, text);
}

const char* PlugInParameters::get(const char* key) const
{
    if (key == nullptr) {
        return nullptr;
    }
    auto it = mMap.find(String8(key));
    return it == mMap.end() ? nullptr : it->second.string();
}

int PlugInParameters::getInt(const char* key) const
{
    const char* p = get(key);
    if (p == nullptr) {
        return -1;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    int64_t magnitude = 0;
    // The negative side reaches one further, so "-2147483648" parses while "2147483648" gives -1.
    // A stored "-1" looks the same as a failure.
    const int64_t limit = negative ? -static_cast<int64_t>(INT_MIN) : INT_MAX;
    if (!ReadDigits(&p, limit, &magnitude) || *p != '\0') {
        return -1;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool PlugInParameters::getBoolean(const char* key) const
{
    const char* p = get(key);
    // Wrapping the pointer in String8 compares the characters; two plain pointers would compare
    // addresses.
    return p != nullptr && String8(p) == String8("true");
}

bool PlugInParameters::getPlugInInputSize(int* width, int* height) const
{
    int64_t w = -1;
    int64_t h = -1;
    const char* p = get(KEY_MM_PLUGIN_INPUT_SIZE);
    bool ok = p != nullptr && ReadDigits(&p, INT_MAX, &w) && *p == 'x';
    if (ok) {
        ++p;
        ok = ReadDigits(&p, INT_MAX, &h) && *p == '\0';
    }
    if (!ok) {
        // The first part may already have been read: "1280x" leaves 1280 in w, which must not
        // reach the caller.
        w = -1;
        h = -1;
    }
    if (width != nullptr) {
        *width = static_cast<int>(w);
    }
    if (height != nullptr) {
        *height = static_cast<int>(h);
    }
    return ok;
}

void PlugInParameters::dump() const
{
    __android_log_print(ANDROID_LOG_DEBUG, kDumpTag, "dump: %zu entries", mMap.size());
    for (const auto& entry : mMap) {
        __android_log_print(ANDROID_LOG_DEBUG, kDumpTag, "%s: %s", entry.first.string(), entry.second.string());
    }
}

}  // namespace android
