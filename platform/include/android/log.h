// Host log stand-in: one line per message on standard error, "P/tag: text".
#ifndef PEXLIN_PLATFORM_ANDROID_LOG_H
#define PEXLIN_PLATFORM_ANDROID_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8
} android_LogPriority;

// Longest line written, newline included; longer messages are cut.
#define PEXLIN_LOG_LINE_MAX 4096

// Writes "<letter>/<tag>: <message>\n" to stderr (V D I W E F, '?' for other priorities; a null tag
// prints as empty). One trailing newline of the message is folded into the line's own. Returns the
// number of bytes written, or -1 when nothing could be formatted or written.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
int __android_log_write(int prio, const char* tag, const char* text);

#ifdef __cplusplus
}
#endif

#endif
