// The module contract, exercised through the white-balance module: record
// checks, xApiRun, destroy, and the fixed-block check of the constructor.
#include <gtest/gtest.h>

#include <vector>

#include "support/norb_test.h"
#include "wb/wb_api.h"

namespace {
// Checks the rules a module record follows, using the white-balance module as the example. The
// fixture asks WB_MemSize how large the fixed block must be, creates a module in that block and
// clears the log. The tests then damage copies of the record, or pass bad arguments, and compare
// both the codes and the logged conditions. The handle lives in memory owned by the test, so the
// block has to outlive every use of the record.
class ContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = WBConfig{LogToFile, 1, 176, 144};
        block_.assign(static_cast<size_t>(WB_MemSize(config_).fixed_size), 0);
        fix_ = XMem{block_.data(), static_cast<int32_t>(WB_MemSize(config_).fixed_size)};
        // The constructor takes its memory out of fix_ and updates it, so fix_ cannot serve for a
        // second module; tests that create another bring their own block.
        api_ = WB_CreateModule(&config_, &fix_);
        ASSERT_NE(api_.handle, nullptr);
        log_.Clear();
    }
    norbtest::LogCapture log_;
    WBConfig config_{};
    std::vector<uint8_t> block_;
    XMem fix_{};
    XAPI api_{};
};

TEST_F(ContractTest, ExactFixedBlockPassesOneByteLessFails) {
    // SetUp offered exactly the required size, and nothing is left over.
    EXPECT_EQ(fix_.size, 0);
    std::vector<uint8_t> block(static_cast<size_t>(WB_MemSize(config_).fixed_size));
    XMem small{block.data(), static_cast<int32_t>(WB_MemSize(config_).fixed_size) - 1};
    XAPI failed = WB_CreateModule(&config_, &small);
    EXPECT_EQ(failed.handle, nullptr);
    // CheckMem logs the size condition first, then the constructor logs that CheckMem failed. The
    // caller sees only a null handle.
    EXPECT_EQ(log_.Conditions(), (std::vector<std::string>{"fix_mem->size >= mem_size.fixed_size",
                                                           "XERROR_NONE == CheckMem(config, fix_buf)"}));
    EXPECT_EQ(log_.Functions(), (std::vector<std::string>{"CheckMem", "WB_CreateModule"}));
    log_.Clear();
    XAPI none = WB_CreateModule(&config_, nullptr);
    EXPECT_EQ(none.handle, nullptr);
    EXPECT_EQ(log_.Conditions().front(), "fix_mem != ((void *)0)");
}

TEST_F(ContractTest, BannerAndHandleStamp) {
    std::vector<uint8_t> block(static_cast<size_t>(WB_MemSize(config_).fixed_size));
    XMem fix{block.data(), static_cast<int32_t>(block.size())};
    // The banner is a level 0 message and needs a callback and a level that let it through.
    xSetLog(LogToFile, 1);
    XAPI api = WB_CreateModule(&config_, &fix);
    ASSERT_NE(api.handle, nullptr);
    const std::string text = log_.Text();
    EXPECT_EQ(text.rfind("[level 0]:  \twb version : v1.0.1 ", 0), 0u) << text;
    const WBHandle *handle = static_cast<const WBHandle *>(api.handle);
    // The same value that the "foreign handle" case below is checked against.
    EXPECT_EQ(handle->handle_key, 0xDE453FDBu);
    EXPECT_EQ(handle->frame_count, 0);
    // The output record is part of the handle itself, so it is valid only as long as the block is.
    EXPECT_EQ(api.param_out, &handle->out_area);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(api.handle) % 16, 0u);
}

TEST_F(ContractTest, RecordChecksInOrder) {
    struct Case {
        const char *name;
        void (*damage)(XAPI &);
        uint32_t code;
        const char *text;
    };
    // Static, so that a lambda without captures can take its address. The value differs from the
    // module's stamp, which is why the handle is refused.
    static uint32_t foreign_key = 0x1245CDAB;
    const Case cases[] = {
        {"no param_out", [](XAPI &a) { a.param_out = nullptr; }, XERROR_PARAM,
         "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
         "api->param_out != ((void *)0)"},
        {"no run", [](XAPI &a) { a.run = nullptr; }, XERROR_PARAM,
         "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
         "api->param_out != ((void *)0)"},
        {"no handle", [](XAPI &a) { a.handle = nullptr; }, XERROR_HANDLE, "api->handle != ((void *)0)"},
        {"foreign handle", [](XAPI &a) { a.handle = &foreign_key; }, XERROR_HANDLE, "handle->handle_key == 0xDE453FDB"},
    };
    for (const Case &c : cases) {
        // Only the copy is damaged. As each destroy is refused, the handle shared with api_
        // survives for the next case.
        XAPI api = api_;
        XDestroyFn destroy = api.destroy;
        c.damage(api);
        log_.Clear();
        EXPECT_EQ(destroy(&api), c.code) << c.name;
        EXPECT_EQ(log_.Conditions(), std::vector<std::string>{c.text}) << c.name;
        EXPECT_EQ(log_.Functions(), std::vector<std::string>{"CheckXAPI"}) << c.name;
    }
    log_.Clear();
    EXPECT_EQ(api_.destroy(nullptr), XERROR_PARAM);
}

TEST_F(ContractTest, ApiRunSkipsIncompleteRecordsSilently) {
    XAPI api = api_;
    // An incomplete record makes xApiRun return null without a log line, unlike a run that starts
    // and fails, which the next test covers.
    api.handle = nullptr;
    EXPECT_EQ(xApiRun(&api, nullptr), nullptr);
    EXPECT_EQ(xApiRun(nullptr, nullptr), nullptr);
    EXPECT_EQ(log_.Text(), "");
}

TEST_F(ContractTest, FailedRunWritesModuleLineThenRunFailure) {
    EXPECT_EQ(xApiRun(&api_, nullptr), nullptr);
    // The module's own check comes first, then xApiRun's line about the failed result.
    EXPECT_EQ(log_.Conditions(), (std::vector<std::string>{"param != ((void *)0)", "ret==XERROR_NONE"}));
    EXPECT_EQ(log_.Functions(), (std::vector<std::string>{"CheckParamRun", "xApiRun"}));
}

TEST_F(ContractTest, DestroyTwice) {
    XAPI api = api_;
    EXPECT_EQ(api.destroy(&api), XERROR_NONE);
    EXPECT_EQ(api.handle, nullptr);
    EXPECT_EQ(api.run, nullptr);
    EXPECT_EQ(api.param_out, nullptr);
    EXPECT_EQ(log_.Text(), "");
    // Called through api_, whose function pointers are untouched, but given the cleared copy. The
    // null members are found before the null handle, hence XERROR_PARAM and not XERROR_HANDLE.
    EXPECT_EQ(api_.destroy(&api), XERROR_PARAM);
}
}  // namespace
