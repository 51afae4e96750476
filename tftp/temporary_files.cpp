#include "temporary_files.h"

#include <atomic>
#include <cstring>

#include "platform.h"
#include "tftp.h"

namespace {

// A download and a report at once is what the programs need; the rest is headroom.
constexpr int kSlots = 16;
constexpr size_t kPathCapacity = 4096;

enum slot_state : int {
    SLOT_FREE,
    SLOT_FILLING,  // taken, the path not yet written: the handler must not read it
    SLOT_LIVE,
    SLOT_REMOVED,  // removed by the handler; the process is ending, so it is never reused
};

struct Slot {
    std::atomic<int> state{SLOT_FREE};
    char path[kPathCapacity];
};

// A lock-free atomic is the one kind of shared state a signal handler may read and write.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");
Slot g_slots[kSlots];

}  // namespace

int tftp_temporary_track(const char* path) {
    const size_t length = std::strlen(path);
    if (length >= kPathCapacity) {
        return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
        int expected = SLOT_FREE;
        if (g_slots[i].state.compare_exchange_strong(expected, SLOT_FILLING)) {
            std::memcpy(g_slots[i].path, path, length + 1);
            g_slots[i].state.store(SLOT_LIVE);
            return i;
        }
    }
    return -1;
}

const char* tftp_temporary_path(int slot) {
    return g_slots[slot].path;
}

void tftp_temporary_forget(int slot) {
    // A place the handler has emptied stays taken: the path in it may be gone or reused.
    int expected = SLOT_LIVE;
    g_slots[slot].state.compare_exchange_strong(expected, SLOT_FREE);
}

void tftp_remove_temporary_files() {
    for (Slot& slot : g_slots) {
        int expected = SLOT_LIVE;
        if (slot.state.compare_exchange_strong(expected, SLOT_REMOVED)) {
            platform_remove_from_handler(slot.path);
        }
    }
}
