// Host text type stand-in: an owned, NUL-terminated 8-bit string.
#ifndef PEXLIN_PLATFORM_UTILS_STRING8_H
#define PEXLIN_PLATFORM_UTILS_STRING8_H

#include <cstddef>
#include <string>

namespace android {

// Wraps a std::string, so copies own their text and a moved-from object may still be assigned to
// or destroyed. The pointers from string() and c_str() belong to this object and end with its next
// change or its destruction.
class String8 {
public:
    String8() = default;
    // A null text gives the empty string.
    String8(const char* text) : mText(text ? text : "") {}  // NOLINT: implicit by design
    // Reads exactly len bytes, so text need not be terminated. Embedded NULs are kept and counted
    // by length(), though a reader of c_str() stops at the first one.
    String8(const char* text, size_t len) : mText(text ? std::string(text, len) : std::string()) {}
    String8(const String8&) = default;
    String8(String8&&) noexcept = default;
    String8& operator=(const String8&) = default;
    String8& operator=(String8&&) noexcept = default;
    String8& operator=(const char* text) { return setTo(text); }
    ~String8() = default;

    String8& setTo(const char* text)
    {
        mText.assign(text ? text : "");
        return *this;
    }

    const char* string() const { return mText.c_str(); }
    const char* c_str() const { return mText.c_str(); }
    size_t length() const { return mText.size(); }
    size_t size() const { return mText.size(); }
    bool isEmpty() const { return mText.empty(); }

    // <0, 0, >0 in byte order.
    int compare(const String8& other) const { return mText.compare(other.mText); }

    bool operator==(const String8& o) const { return mText == o.mText; }
    bool operator!=(const String8& o) const { return mText != o.mText; }
    // Gives the same byte order as compare(), which lets the type serve as a std::map key.
    bool operator<(const String8& o) const { return mText < o.mText; }

private:
    std::string mText;
};

}  // namespace android

#endif
