/*
 * Looks up unknown and null names: the result is null, size is reset to 0, and size may be null.
 */
#include <gtest/gtest.h>

#include "pexlin_models.h"

TEST(ModelIndex, UnknownNamesAreAbsent) {
    size_t size = 123;
    EXPECT_EQ(pexlin_model_find("no_such_table", &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 123;
    EXPECT_EQ(pexlin_model_find(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(pexlin_model_find("no_such_table", nullptr), nullptr);
}
