// Checks the component interface tests share: the fields of a version record and the zero padding
// of its inline texts. Each answers an assertion result, so a failure points at the caller:
//     EXPECT_TRUE(pexlin_test::HasVersion(*v, {3, 1, 0, 4611, "Velmora_Quillon_3.1.0.4611", "06/28/2013"}));
//     EXPECT_TRUE(pexlin_test::ZeroPadded(v->notice));
#ifndef PEXLIN_TESTS_COMPONENT_CHECKS_H
#define PEXLIN_TESTS_COMPONENT_CHECKS_H

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

namespace pexlin_test {

struct VersionFields {
    int32_t codebase;
    int32_t major;
    int32_t minor;
    int32_t build;
    const char* version;
    const char* date;
};

namespace detail {

inline bool SameText(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }
inline const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace detail

// The numbers and the version and date texts of a record (inline texts or pointers alike).
template <typename Record>
::testing::AssertionResult HasVersion(const Record& v, const VersionFields& e) {
    std::string wrong;
    auto number = [&](const char* name, int32_t got, int32_t want) {
        if (got != want) {
            wrong += std::string(name) + " is " + std::to_string(got) + ", expected " + std::to_string(want) + "; ";
        }
    };
    auto text = [&](const char* name, const char* got, const char* want) {
        if (!detail::SameText(got, want)) {
            wrong += std::string(name) + " is \"" + detail::Shown(got) + "\", expected \"" + detail::Shown(want) +
                     "\"; ";
        }
    };
    number("codebase", v.codebase, e.codebase);
    number("major", v.major, e.major);
    number("minor", v.minor, e.minor);
    number("build", v.build, e.build);
    text("version", v.version, e.version);
    text("date", v.date, e.date);
    if (wrong.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong;
}

// An inline text that ends inside its array and is followed by zero bytes only.
template <size_t N>
::testing::AssertionResult ZeroPadded(const char (&text)[N]) {
    const size_t length = strnlen(text, N);
    if (length == N) return ::testing::AssertionFailure() << "no terminating zero in " << N << " bytes";
    for (size_t i = length; i < N; ++i) {
        if (text[i] != '\0') {
            return ::testing::AssertionFailure() << "byte " << i << " after the text is " << static_cast<int>(text[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pexlin_test

#endif
