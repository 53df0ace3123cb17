// The set of live instances: a static table of slot words, changed only by
// compare-and-swap, so that entering, leaving, creating and releasing an
// instance take no lock and never wait.
#include "api/api_registry.h"

#include <atomic>

namespace {
// The mark of a slot a call is inside (or NORB_Init is filling).
constexpr uintptr_t kBusyMark = 1;

std::atomic<uintptr_t> g_slots[kApiRegistrySlots];

uintptr_t WordOf(const InstanceHandle *hd) { return reinterpret_cast<uintptr_t>(hd); }

// Instance records are 16-byte aligned heap blocks: nothing else can be one,
// and no such address equals an empty or a marked slot word.
bool MayBeInstance(uintptr_t word) { return word != 0 && (word & 15u) == 0; }
}  // namespace

ApiInstanceState ApiInstanceStateOf(const InstanceHandle *hd) {
    const uintptr_t word = WordOf(hd);
    if (!MayBeInstance(word)) return ApiInstanceState::kNotLive;
    for (std::atomic<uintptr_t> &slot : g_slots) {
        const uintptr_t seen = slot.load(std::memory_order_relaxed);
        if (seen == word) return ApiInstanceState::kIdle;
        if (seen == (word | kBusyMark)) return ApiInstanceState::kBusy;
    }
    return ApiInstanceState::kNotLive;
}

ApiInstanceSlot::ApiInstanceSlot() {
    for (int32_t i = 0; i < kApiRegistrySlots; ++i) {
        uintptr_t empty = 0;
        if (g_slots[i].load(std::memory_order_relaxed) == 0 &&
            g_slots[i].compare_exchange_strong(empty, kBusyMark, std::memory_order_relaxed)) {
            index_ = i;
            return;
        }
    }
}

ApiInstanceSlot::~ApiInstanceSlot() {
    if (claimed() && !filled_) g_slots[index_].store(0, std::memory_order_release);
}

void ApiInstanceSlot::Fill(const InstanceHandle *hd) {
    // Release: a call that enters the instance sees it fully set up.
    g_slots[index_].store(WordOf(hd), std::memory_order_release);
    filled_ = true;
}

ApiInstanceEntry::ApiInstanceEntry(const InstanceHandle *hd) {
    const uintptr_t word = WordOf(hd);
    if (!MayBeInstance(word)) return;
    for (int32_t i = 0; i < kApiRegistrySlots; ++i) {
        uintptr_t seen = g_slots[i].load(std::memory_order_relaxed);
        while (seen == word) {
            // Acquire: this call sees everything the call before it wrote.
            if (g_slots[i].compare_exchange_weak(seen, word | kBusyMark, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                index_ = i;
                found_ = ApiInstanceState::kIdle;
                return;
            }
        }
        if (seen == (word | kBusyMark)) {
            found_ = ApiInstanceState::kBusy;
            return;
        }
    }
}

ApiInstanceEntry::~ApiInstanceEntry() {
    if (index_ < 0) return;
    // Only the call inside an instance changes its busy slot.
    const uintptr_t busy = g_slots[index_].load(std::memory_order_relaxed);
    g_slots[index_].store(busy & ~kBusyMark, std::memory_order_release);
}

void ApiInstanceEntry::Remove() {
    if (index_ < 0) return;
    g_slots[index_].store(0, std::memory_order_release);
    index_ = -1;
}
