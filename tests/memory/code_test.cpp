// Executable code memory: argument checks, a routine written and run, page permissions, lock failure.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "mmem.h"

namespace {

// Permissions ("rw-p", "r-xp") of the mapping holding `addr`, or "" when nothing is mapped there.
std::string MappingPerms(const void* addr) {
    FILE* f = fopen("/proc/self/maps", "r");
    if (f == nullptr) {
        return "?";
    }
    const unsigned long long a = reinterpret_cast<uintptr_t>(addr);
    std::string perms;
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        unsigned long long lo = 0, hi = 0;
        char p[8] = {};
        if (sscanf(line, "%llx-%llx %4s", &lo, &hi, p) == 3 && a >= lo && a < hi) {
            perms = p;
            break;
        }
    }
    fclose(f);
    return perms;
}

// A routine `int f(void)` answering 42, in the build's own machine code.
#if defined(__x86_64__)
const uint8_t kAnswer42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
#elif defined(__arm__)
const uint32_t kAnswer42[] = {0xE3A0002Au, 0xE12FFF1Eu}; // A32: mov r0, #42; bx lr
#endif

TEST(CodeMemory, RefusesEmptyAndMissingBlocks) {
    EXPECT_EQ(MCodeAlloc(0), nullptr);
    MCodeFree(nullptr);
    EXPECT_EQ(MCodeLock(nullptr, 16), nullptr);
    EXPECT_NE(MCodeUnlock(nullptr), 0);
}

TEST(CodeMemory, LocksNoMoreThanTheBlock) {
    MCodeBlock* block = MCodeAlloc(4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(MCodeLock(block, 4097), nullptr);
    EXPECT_EQ(MCodeLock(block, 4096), block->base);
    MCodeFree(block);
}

TEST(CodeMemory, WrittenRoutineRunsAndIsNeverWritableAndExecutable) {
#if !defined(__x86_64__) && !defined(__arm__)
    GTEST_SKIP() << "no test routine for this processor";
#else
    MCodeBlock* block = MCodeAlloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 100u);
    void* code = MCodeLock(block, block->size);
    ASSERT_EQ(code, block->base);
    EXPECT_EQ(MappingPerms(code), "rw-p");
    memcpy(code, kAnswer42, sizeof kAnswer42);
    ASSERT_EQ(MCodeUnlock(block), 0);
    EXPECT_EQ(MappingPerms(code), "r-xp");

    int (*routine)() = reinterpret_cast<int (*)()>(code);
    EXPECT_EQ(routine(), 42);

    void* base = block->base;
    MCodeFree(block);
    EXPECT_EQ(MappingPerms(base), "") << "the mapping is released";
#endif
}

TEST(CodeMemoryDeathTest, UnlockedCodeCannotBeWritten) {
    MCodeBlock* block = MCodeAlloc(64);
    ASSERT_NE(block, nullptr);
    ASSERT_NE(MCodeLock(block, 64), nullptr);
    ASSERT_EQ(MCodeUnlock(block), 0);
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(block->base);
    EXPECT_DEATH(bytes[0] = 0xFF, "");
    MCodeFree(block);
}

// Drops CAP_IPC_LOCK, under which mlock ignores the locked-memory limit (tests may run as root).
bool DropIpcLock() {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const uint32_t bit = 1u << (CAP_IPC_LOCK % 32);
    data[CAP_IPC_LOCK / 32].effective &= ~bit;
    data[CAP_IPC_LOCK / 32].permitted &= ~bit;
    data[CAP_IPC_LOCK / 32].inheritable &= ~bit;
    return syscall(SYS_capset, &header, data) == 0;
}

// Exit codes of the child below.
enum { kLockRefused = 0, kLockGranted = 1, kNoCapDrop = 2, kNoLimit = 3, kNoBlock = 4 };

[[noreturn]] void LockUnderZeroLimit() {
    if (!DropIpcLock()) exit(kNoCapDrop);
    const rlimit none = {0, 0};
    if (setrlimit(RLIMIT_MEMLOCK, &none) != 0) exit(kNoLimit);
    MCodeBlock* block = MCodeAlloc(4096);
    if (block == nullptr) exit(kNoBlock);
    const bool refused = MCodeLock(block, 4096) == nullptr;
    MCodeFree(block);
    exit(refused ? kLockRefused : kLockGranted); // exit, not _exit: the leak checker runs here
}

TEST(CodeMemoryDeathTest, LockFailsUnderAZeroLockLimit) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer replaces mlock with a no-op that always succeeds";
#endif
    EXPECT_EXIT(LockUnderZeroLimit(), testing::ExitedWithCode(kLockRefused), "");
}

} // namespace
