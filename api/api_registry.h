// The process-wide set of live instances. Every handle a host passes in is
// looked up here before anything of it is touched, so a released, foreign or
// garbage handle is refused without being dereferenced, and the slot of a live
// instance records whether a call is inside it, so that a second call on the
// same instance is refused at once instead of racing the first.
//
// A slot holds one word: 0 when empty, the instance's address when it is live
// and idle, the address with its lowest bit set while a call is inside it, and
// that bit alone while NORB_Init is filling the slot. Instance records are
// 16-byte aligned, so an address never collides with those marks; the table
// is static and lock-free (compare-and-swap on the words only).
#pragma once

#include <cstdint>

#include "norb.h"

// How many instances may be live at once; NORB_Init refuses one more.
constexpr int32_t kApiRegistrySlots = 1024;

enum class ApiInstanceState {
    kNotLive,  // not an instance of this process (null, released, foreign)
    kIdle,     // live, no call inside it
    kBusy,     // live, a call is inside it
};

// The state of hd at the moment of the look-up; hd is never dereferenced.
ApiInstanceState ApiInstanceStateOf(const InstanceHandle *hd);

// A claim on an empty slot for an instance NORB_Init is creating. An unfilled
// claim gives the slot back when it goes out of scope.
class ApiInstanceSlot {
public:
    ApiInstanceSlot();
    ~ApiInstanceSlot();
    ApiInstanceSlot(const ApiInstanceSlot &) = delete;
    ApiInstanceSlot &operator=(const ApiInstanceSlot &) = delete;
    // False when every slot is taken.
    bool claimed() const { return index_ >= 0; }
    // The new instance is live and idle from here on.
    void Fill(const InstanceHandle *hd);

private:
    int32_t index_ = -1;
    bool filled_ = false;
};

// One call's hold on an instance: the constructor turns the slot of hd from
// idle to busy when hd is live and no other call is inside it; the destructor
// turns it back to idle. found() says what the look-up met.
class ApiInstanceEntry {
public:
    explicit ApiInstanceEntry(const InstanceHandle *hd);
    ~ApiInstanceEntry();
    ApiInstanceEntry(const ApiInstanceEntry &) = delete;
    ApiInstanceEntry &operator=(const ApiInstanceEntry &) = delete;
    // kIdle when this call entered the instance, kBusy when another call is
    // inside it, kNotLive when hd is no live instance.
    ApiInstanceState found() const { return found_; }
    // Empties the slot of the entered instance (release): from here on hd is
    // no longer live, and its memory may be freed.
    void Remove();

private:
    int32_t index_ = -1;
    ApiInstanceState found_ = ApiInstanceState::kNotLive;
};
