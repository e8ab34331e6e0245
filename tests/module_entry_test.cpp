// The module entry function over the extension-module registration.
#include <gtest/gtest.h>

#include "module/module_entry.h"

namespace {

using namespace varnelith;

// Follows m_pNextDLL from the head of the registration list to its null end; an empty list gives
// 0.
int ListedEntries() {
    int n = 0;
    for (CDynLinkLibrary* l = AfxFirstExtensionLibrary(); l != nullptr; l = l->m_pNextDLL) ++n;
    return n;
}

TEST(ModuleEntry, AttachRegistersAndDetachTakesOut) {
    int instance = 0;  // any address serves as a module handle
    // The list outlives a single test, so the counts below hold only if it starts empty.
    ASSERT_EQ(ListedEntries(), 0);
    EXPECT_EQ(ModuleEntry(&instance, kProcessAttach, nullptr), 1);
    EXPECT_TRUE(VarnelithDLL.bInitialized);
    EXPECT_EQ(VarnelithDLL.hModule, &instance);
    ASSERT_EQ(ListedEntries(), 1);
    // Compares addresses: the entry must refer to VarnelithDLL itself, not to a copy of it.
    EXPECT_EQ(AfxFirstExtensionLibrary()->m_pModule, &VarnelithDLL);
    EXPECT_EQ(AfxFirstExtensionLibrary()->m_bSystem, 0);

    // Thread attach and detach change nothing.
    EXPECT_EQ(ModuleEntry(&instance, kThreadAttach, nullptr), 1);
    EXPECT_EQ(ModuleEntry(&instance, kThreadDetach, nullptr), 1);
    EXPECT_EQ(ListedEntries(), 1);
    EXPECT_TRUE(VarnelithDLL.bInitialized);

    // Also restores the shared state: the next test expects no entries and bInitialized false when
    // it runs in the same process.
    EXPECT_EQ(ModuleEntry(&instance, kProcessDetach, nullptr), 1);
    EXPECT_EQ(ListedEntries(), 0);
    EXPECT_FALSE(VarnelithDLL.bInitialized);
}

TEST(ModuleEntry, AFailedRegistrationFailsTheLoadAndCreatesNothing) {
    // With a null module handle the attach must answer 0 and leave both the list and bInitialized
    // as they were.
    EXPECT_EQ(ModuleEntry(nullptr, kProcessAttach, nullptr), 0);
    EXPECT_EQ(ListedEntries(), 0);
    EXPECT_FALSE(VarnelithDLL.bInitialized);
    // Other reasons answer 1 whatever the state.
    EXPECT_EQ(ModuleEntry(nullptr, kThreadAttach, nullptr), 1);
    EXPECT_EQ(ModuleEntry(nullptr, 77, nullptr), 1);
}

}  // namespace
