// A context over the recording stand-ins on a pool of its own, with the printed lines captured; the
// stand-ins' calls made by VNR_Create are cleared. Teardown checks that nothing is left behind.
#ifndef PEXLIN_TESTS_INTEGRATOR_CONTEXT_FIXTURE_H
#define PEXLIN_TESTS_INTEGRATOR_CONTEXT_FIXTURE_H

#include <gtest/gtest.h>

#include "call_log.h"
#include "kst.h"
#include "integrator_fixtures.h"
#include "test_support.h"
#include "vnr.h"

namespace integrator_test {

class ContextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fakes::Reset();
        freeAtStart_ = pool_.LargestFree();
        init_ = ModelsInit(outlineModel_, makeupModel_);
        ASSERT_EQ(VNR_Create(pool_.manager(), &init_, &ctx_), 0);
        fakes::Reset();
        print_.Clear();
    }

    void TearDown() override {
        EXPECT_EQ(VNR_Release(ctx_), 0);
        EXPECT_EQ(fakes::LiveObjects(), 0);
        EXPECT_EQ(pool_.LargestFree(), freeAtStart_) << "memory left behind";
    }

    fakes::Pool pool_{24u << 20};
    fakes::PrintCapture print_;
    uint32_t freeAtStart_ = 0;
    uint8_t outlineModel_[KST_MODEL_DATA_SIZE] = {};  // the outline reads a whole block
    uint8_t makeupModel_[16] = {};
    VnrInitData init_;
    VnrContext* ctx_ = nullptr;
};

}  // namespace integrator_test

#endif
