// A module created straight from its configuration, in blocks of exactly the
// sizes its memory requirement gives, as the front end would plan them. The
// fixed block is filled with `fill` before creation, so that a run relying on
// memory the module never prepared shows it; the dynamic block is followed by
// a canary that catches any write past its planned size.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/api_configs.h"
#include "support/norb_test.h"
#include "xapi.h"

namespace norbtest {

// The five module configurations exactly as the front end fills them for
// an instance of this geometry.
inline ModuleConfigs FrontEndConfigs(const InstanceConfig &g) { return FillConfigs(g.stride, g.width, g.height); }

template <class Config, class Handle>
struct ModuleBlocks {
    using SizeFn = XMemSize (*)(const Config &);
    using CreateFn = XAPI (*)(const Config *, XMem *);

    ModuleBlocks(const Config &config_, SizeFn size_fn, CreateFn create, uint8_t fill = 0) : config(config_) {
        const XMemSize size = size_fn(config);
        fixed.assign(static_cast<size_t>(size.fixed_size), fill);
        dynamic.assign(static_cast<size_t>(size.dynamic_size) + kCanary, kCanaryByte);
        fix = XMem{fixed.data(), static_cast<int32_t>(size.fixed_size)};
        dyn = XMem{dynamic.data(), static_cast<int32_t>(size.dynamic_size)};
        api = create(&config, &fix);
    }
    ModuleBlocks(const ModuleBlocks &) = delete;
    ModuleBlocks &operator=(const ModuleBlocks &) = delete;

    Handle *handle() const { return static_cast<Handle *>(api.handle); }

    // Runs the module once: the dynamic block must come back whole, and
    // nothing may be written past it.
    template <class Param>
    uint32_t Run(Param *param) {
        const XMem before = dyn;
        const uint32_t ret = api.run(&api, param);
        EXPECT_EQ(dyn.ptr, before.ptr) << "dynamic block not given back";
        EXPECT_EQ(dyn.size, before.size) << "dynamic block not given back";
        EXPECT_TRUE(CanaryIntact()) << "write past the planned dynamic block";
        return ret;
    }

    // The dynamic block is whole.
    bool DynamicWhole() const {
        return dyn.ptr == dynamic.data() && dyn.size == static_cast<int32_t>(dynamic.size() - kCanary);
    }
    bool CanaryIntact() const {
        for (size_t i = dynamic.size() - kCanary; i < dynamic.size(); ++i)
            if (dynamic[i] != kCanaryByte) return false;
        return true;
    }
    // The handle's bytes, to show that a refused run changes no state.
    std::vector<uint8_t> State() const {
        const uint8_t *p = reinterpret_cast<const uint8_t *>(api.handle);
        return std::vector<uint8_t>(p, p + sizeof(Handle));
    }

    static constexpr size_t kCanary = 64;
    static constexpr uint8_t kCanaryByte = 0x5A;
    Config config;
    std::vector<uint8_t> fixed;    // the fixed block
    std::vector<uint8_t> dynamic;  // the dynamic block and its canary
    XMem fix{};                    // what is left of the fixed block
    XMem dyn{};
    XAPI api{};
};

// The constructor's memory contract: a fixed block of exactly the planned
// size creates the module and is used up; one byte less, or no block, creates
// nothing, carves nothing and logs the CheckMem lines naming `create_name`.
template <class Config>
void ExpectExactFixedBlock(const Config &config, XMemSize (*size_fn)(const Config &),
                           XAPI (*create)(const Config *, XMem *), const char *create_name) {
    using Texts = std::vector<std::string>;
    LogCapture log;
    const int32_t fixed = static_cast<int32_t>(size_fn(config).fixed_size);
    std::vector<uint8_t> block(static_cast<size_t>(fixed));
    XMem exact{block.data(), fixed};
    EXPECT_NE(create(&config, &exact).handle, nullptr) << create_name;
    EXPECT_EQ(exact.size, 0) << create_name << ": the records take the whole figure";

    log.Clear();
    XMem small{block.data(), fixed - 1};
    EXPECT_EQ(create(&config, &small).handle, nullptr) << create_name;
    EXPECT_EQ(small.size, fixed - 1) << create_name << ": nothing carved";
    EXPECT_EQ(log.Conditions(),
              (Texts{"fix_mem->size >= mem_size.fixed_size", "XERROR_NONE == CheckMem(config, fix_buf)"}));
    EXPECT_EQ(log.Functions(), (Texts{"CheckMem", create_name}));

    log.Clear();
    EXPECT_EQ(create(&config, nullptr).handle, nullptr) << create_name;
    EXPECT_EQ(log.Conditions(), (Texts{"fix_mem != ((void *)0)", "XERROR_NONE == CheckMem(config, fix_buf)"}));
}

}  // namespace norbtest
