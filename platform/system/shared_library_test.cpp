/*
 * Loads the C maths library through SharedLibrary, binds `cos` and calls it, then checks that a
 * missing library, an empty name and a missing symbol each fail with a message naming what was
 * asked for.
 */
#include "platform/system/shared_library.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibraryTest, BindsAFunctionOfALoadedLibrary) {
    std::string error;
    std::unique_ptr<Sys::SharedLibrary> math = Sys::SharedLibrary::Load("libm.so.6", error);
    ASSERT_NE(math, nullptr) << error;
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(math->Bind(cosine, "cos", error)) << error;
    // cos(0) is exactly 1.0, so the bound pointer reaches the real function.
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(math->File(), "libm.so.6");
}

// What cannot be had is said, with the name the caller asked for: a missing library, a missing
// symbol, no name at all.
TEST(SharedLibraryTest, SaysWhatCouldNotBeHad) {
    std::string error;
    EXPECT_EQ(Sys::SharedLibrary::Load("libhalvex-no-such-library.so", error), nullptr);
    EXPECT_NE(error.find("libhalvex-no-such-library.so could not be loaded: "), std::string::npos)
        << error;

    // Cleared so the exact comparison below sees only the empty name's message.
    error.clear();
    EXPECT_EQ(Sys::SharedLibrary::Load("", error), nullptr);
    EXPECT_EQ(error, "no library was named");

    std::unique_ptr<Sys::SharedLibrary> math = Sys::SharedLibrary::Load("libm.so.6", error);
    ASSERT_NE(math, nullptr) << error;
    // Non-null on purpose: Bind must overwrite the slot with null when the symbol is missing.
    void (*missing)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(math->Bind(missing, "halvex_no_such_symbol", error));
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(error.find("libm.so.6 has no halvex_no_such_symbol"), std::string::npos) << error;
}

}  // namespace
