#include "android/log.h"

#include <cstdio>

namespace {

char PriorityLetter(int prio)
{
    switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return '?';
    }
}

// Clamps an snprintf result to what landed in a buffer of room bytes.
size_t Written(int n, size_t room)
{
    if (n <= 0 || room == 0) {
        return 0;
    }
    return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

}  // namespace

extern "C" int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
{
    // One byte is kept back for the newline.
    char line[PEXLIN_LOG_LINE_MAX];
    const size_t room = sizeof line - 1;

    int n = snprintf(line, room, "%c/%s: ", PriorityLetter(prio), tag ? tag : "");
    if (n < 0) {
        return -1;
    }
    size_t used = Written(n, room);
    if (fmt != nullptr) {
        n = vsnprintf(line + used, room - used, fmt, ap);
        if (n < 0) {
            return -1;
        }
        used += Written(n, room - used);
    }
    if (used > 0 && line[used - 1] == '\n') {
        --used;
    }
    line[used++] = '\n';
    // One write per line so that lines from several threads do not mix.
    if (fwrite(line, 1, used, stderr) != used) {
        return -1;
    }
    return static_cast<int>(used);
}

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = __android_log_vprint(prio, tag, fmt, ap);
    va_end(ap);
    return n;
}

extern "C" int __android_log_write(int prio, const char* tag, const char* text)
{
    return __android_log_print(prio, tag, "%s", text ? text : "");
}
