// The render kernel's material preparation when several threads reach for the kernel at once:
// it runs once, on the first thread, and the others wait for it to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/kiv/base/options.h"
#include "platform/kiv/display/render_kernel.h"

namespace {

using Kernel = Kiv::RenderKernel;

// What each run of the preparation saw of the kernel it prepares.
Kernel* gKernel = nullptr;
std::atomic<int> gRuns{0};
std::atomic<bool> gDone{false};

void Prepare() {
    ++gRuns;
    // Its own uses of the kernel go straight through instead of waiting for themselves.
    gKernel->GetMaterialManager();
    gKernel->GetDisplay();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gDone = true;
}

TEST(RenderKernel, APreparationRunsOnceAtTheFirstUseOfMaterialsDisplayOrFrame) {
    const std::pair<const char*, void (*)(Kernel&)> uses[] = {
        {"materials", [](Kernel& k) { k.GetMaterialManager(); }},
        {"display", [](Kernel& k) { k.GetDisplay(); }},
        {"frame",
         [](Kernel& k) {
             k.BeginFrame({});
             k.EndFrame();
         }},
    };
    for (const auto& [name, use] : uses) {
        Kernel kernel(nullptr, 8.0f);
        ASSERT_TRUE(kernel.Init(Kiv::Options("-NullRender")));
        gKernel = &kernel;
        gRuns = 0;
        gDone = false;
        kernel.SetMaterialPreparation(&Prepare);
        EXPECT_TRUE(kernel.IsMaterialPreparationPending()) << name;
        kernel.CreateVertexBuffer({}, 4);  // geometry is no use of materials
        EXPECT_EQ(gRuns, 0) << name;

        // A second thread asking meanwhile finds it done, not half done.
        bool doneWhenServed = false;
        std::thread other([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (gRuns == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            kernel.GetDisplay();
            doneWhenServed = gDone;
        });
        use(kernel);
        EXPECT_TRUE(gDone) << name;  // on the thread of the first use, before it went on
        other.join();
        EXPECT_EQ(gRuns, 1) << name;
        EXPECT_TRUE(doneWhenServed) << name;
        EXPECT_FALSE(kernel.IsMaterialPreparationPending()) << name;
        use(kernel);
        kernel.GetMaterialManager();
        EXPECT_EQ(gRuns, 1) << name;
    }
}

TEST(RenderKernel, APreparationWithdrawnNeverRuns) {
    Kernel kernel(nullptr, 8.0f);
    gKernel = &kernel;
    gRuns = 0;
    kernel.SetMaterialPreparation(&Prepare);
    kernel.SetMaterialPreparation(nullptr);
    EXPECT_FALSE(kernel.IsMaterialPreparationPending());
    kernel.GetMaterialManager();
    kernel.GetDisplay();
    EXPECT_EQ(gRuns, 0);
}

}  // namespace
