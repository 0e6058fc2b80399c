// The built-in makeup model's generator and layout checker, and the block built into the library.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "makeup_model.h"
#include "pexlin_models.h"
#include "vts.h"

namespace {

TEST(MakeupModelBlock, GeneratedBlockHasTheBuiltinLayout) {
    const std::vector<uint8_t> block = makeup_model::WriteBlock(makeup_model::BuiltinRecords());
    ASSERT_EQ(block.size(), makeup_model::kBuiltinBytes);
    std::string why;
    EXPECT_TRUE(makeup_model::CheckBuiltinLayout(block.data(), block.size(), &why)) << why;
    // The generator is deterministic, and the library holds its output.
    EXPECT_EQ(makeup_model::WriteBlock(makeup_model::BuiltinRecords()), block);
    size_t size = 0;
    const uint8_t* builtin = pexlin_model_find("makeup_model", &size);
    ASSERT_NE(builtin, nullptr);
    // The null and size checks must stop the test here, because memcmp reads that many bytes from
    // both blocks.
    ASSERT_EQ(size, block.size());
    EXPECT_EQ(memcmp(builtin, block.data(), size), 0) << "models/makeup_model.bin is stale: re-make it";
}

TEST(MakeupModelBlock, CheckerRefusesBrokenBlocks) {
    std::vector<uint8_t> block = makeup_model::WriteBlock(makeup_model::BuiltinRecords());
    std::string why;
    // Even one missing byte is refused, so the size has to match exactly.
    EXPECT_FALSE(makeup_model::CheckBuiltinLayout(block.data(), block.size() - 1, &why));
    std::vector<uint8_t> swapped = block;
    const int32_t type = 13;
    memcpy(swapped.data(), &type, 4);  // the first record must be type 0
    EXPECT_FALSE(makeup_model::CheckBuiltinLayout(swapped.data(), swapped.size(), &why));
    std::vector<makeup_model::Record> records;
    // The reader, unlike the layout checker, gets a block cut to 30 bytes here and must report
    // failure and not return a partial list as valid.
    EXPECT_FALSE(makeup_model::ReadBlock(block.data(), 30, &records, &why));
    EXPECT_TRUE(makeup_model::ReadBlock(block.data(), block.size(), &records, &why));
    // Stops the test on a wrong count, so that the first record is only read when it exists.
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[0].values[0], 0x5B3DFE);
}

TEST(MakeupModelBlock, EngineAcceptsTheGeneratedBlock) {
    const std::vector<uint8_t> block = makeup_model::WriteBlock(makeup_model::BuiltinRecords());
    VTS_CONTEXT e = nullptr;
    ASSERT_EQ(VTS_InitialEngine(nullptr, &e), VTS_OK);
    // A failure here does not end the test, so the engine is still released below. The block
    // outlives the engine, so it does not matter here whether the engine copies the data or keeps
    // pointers into it.
    EXPECT_EQ(VTS_SetModelData(e, block.data(), static_cast<int32_t>(block.size())), VTS_OK);
    VTS_UnInitialEngine(e);
}

}  // namespace
