/*
 * Implements a render kernel that keeps its vertex, index and texture data in maps keyed by ids it
 * hands out. It checks each draw call against those buffers and records the accepted calls,
 * together with the display states current at the time, for later inspection. Init must succeed
 * before any buffer, texture or draw is accepted. Every kernel gets a serial and sits in a
 * process-wide registry of live kernels, so code holding an old kernel pointer releases buffers
 * only while that kernel exists. BeginFrame and EndFrame bracket a frame around the rendering
 * caches.
 */
#include "platform/kiv/display/render_kernel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/kiv/base/bitmap.h"
#include "platform/kiv/base/log.h"
#include "platform/kiv/base/text.h"
#include "platform/kiv/display/material_plugin.h"
#include "platform/kiv/display/materials.h"
#include "platform/kiv/os/plugin_loader.h"

namespace Kiv {
namespace {

std::atomic<RenderKernel*> current{nullptr};
// Serials start at 1 because the constructor adds one to the old value, so a zero serial never
// names a kernel.
std::atomic<uint64_t> serials{0};

// The kernels alive, by serial. A kernel leaves it before any of its members go, under the
// lock, so a release made under the lock never reaches a kernel being destroyed.
std::mutex gAliveLock;
std::map<uint64_t, RenderKernel*>& Alive() {
    static std::map<uint64_t, RenderKernel*> alive;
    return alive;
}
std::atomic<int> failuresForTesting{0};

// The renderers whose start this kernel stands in for. None opens anything here.
constexpr const char* kKnownRenderers[] = {"OpenGL"};

bool TakeTestFailure() {
    int left = failuresForTesting.load();
    // Decrements only while the count is positive, and a failed compare_exchange_weak reloads
    // left, so concurrent Inits never take more failures than were set. With 2 set, the first two
    // Inits fail and the third runs.
    while (left > 0)
        if (failuresForTesting.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

RenderKernel::RenderKernel(SceneGraph* scene, float detail)
    : scene_(scene), detail_(detail), serial_(serials.fetch_add(1) + 1) {
    materials_.SetDisplay(&display_);
    // The newest kernel becomes current, replacing any older one.
    current.store(this, std::memory_order_release);
    std::lock_guard<std::mutex> hold(gAliveLock);
    Alive()[serial_] = this;
}

RenderKernel::~RenderKernel() {
    {
        // Leaves the registry first, under the lock, so a concurrent ReleaseBuffersIfAlive either
        // finishes before this point or finds this kernel absent.
        std::lock_guard<std::mutex> hold(gAliveLock);
        Alive().erase(serial_);
    }
    RenderKernel* self = this;
    // Clears the current pointer only if it still names this kernel, so a newer kernel that took
    // over stays current.
    current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void RenderKernel::SetMaterialPreparation(void (*prepare)()) {
    std::lock_guard<std::recursive_mutex> hold(prepareLock_);
    prepare_ = prepare;
    // No preparation counts as already prepared, so RunMaterialPreparation returns at once.
    materialsPrepared_.store(prepare == nullptr, std::memory_order_release);
}

void RenderKernel::RunMaterialPreparation() {
    std::lock_guard<std::recursive_mutex> hold(prepareLock_);
    // The preparation's own calls into the kernel come back here on the same thread.
    if (preparing_ || materialsPrepared_.load(std::memory_order_acquire)) return;
    // Runs on every way out, including an exception from prepare, so preparing_ never stays set.
    struct Done {
        RenderKernel& kernel;
        ~Done() {
            kernel.preparing_ = false;
            kernel.materialsPrepared_.store(true, std::memory_order_release);
        }
    } done{*this};
    preparing_ = true;
    // Taking the pointer out first means the function runs at most once.
    if (void (*prepare)() = std::exchange(prepare_, nullptr); prepare != nullptr) prepare();
}

void RenderKernel::BeginFrame(const Vector3& viewer) {
    PrepareMaterials();
    // Chunks a frame handed over but never drew (no EndFrame) belong to objects that may be
    // gone: a new frame never draws them.
    RenderingCacheManager::Instance().ClearAll();
    // Draw-at-once stays off while the frame is open; EndFrame turns it on only for the flush.
    display_.SetDrawAtOnce(false);
    display_.OpenFrame(viewer);
}

void RenderKernel::EndFrame() {
    display_.SetDrawAtOnce(true);
    RenderingCacheManager::Instance().FlushAll(display_);
    display_.SetDrawAtOnce(false);
    display_.CloseFrame();
}

bool RenderKernel::Init(const Options& options) {
    // Reset first, so a failed restart leaves the kernel refusing buffers, textures and draws.
    initialised_ = false;
    if (TakeTestFailure()) {
        lastError_ = "render kernel start refused by the test hook";
        return false;
    }
    // With NullRender the renderer name is not checked.
    nullRender_ = options.Has("NullRender");
    if (!nullRender_) {
        std::string renderer = options.GetString("render");
        // An empty name takes the default, and names compare without case, so "opengl" is
        // accepted.
        bool known = renderer.empty() ||
                     std::any_of(std::begin(kKnownRenderers), std::end(kKnownRenderers),
                                 [&](const char* r) { return EqualsIgnoreCase(r, renderer); });
        if (!known) {
            lastError_ = "no renderer named '" + renderer + "'";
            return false;
        }
    }
    lastError_.clear();
    initialised_ = true;
    // This kernel runs vertex and pixel programs on the processor and keeps cube maps like any
    // texture, so it draws every material the program has.
    for (int c : {Display::kCapabilityVertexPrograms, Display::kCapabilityPixelCombiners,
                  Display::kCapabilityCubeMaps})
        display_.SetCapability(c, true);
    // The engine's own material types, then the program's own image, which carries its material
    // plug-ins and resource types: they are there before anything asks for a material.
    RegisterEngineMaterialPlugins();
    std::string error;
    // A failure to load the image is only logged, and Init still succeeds.
    if (!LoadPluginImage("", &error)) Log::Write("RenderKernel> " + error);
    return true;
}

RenderKernel::BufferId RenderKernel::CreateVertexBuffer(std::span<const std::byte> data,
                                                        uint32_t stride) {
    // The data must be whole vertices: 30 bytes at stride 12 leave 6 over and are refused. The
    // vertex count must also fit in 32 bits.
    if (!initialised_ || stride == 0 || data.size() % stride != 0 ||
        data.size() / stride > UINT32_MAX)
        return kNoBuffer;
    std::lock_guard<std::mutex> hold(lock_);
    Buffer& b = buffers_[nextId_];
    b.stride = stride;
    b.bytes.assign(data.begin(), data.end());
    // Ids count up from nextId_ and are never reused within a kernel.
    return nextId_++;
}

RenderKernel::BufferId RenderKernel::CreateIndexBuffer(std::span<const uint32_t> indices) {
    if (!initialised_ || indices.size() > UINT32_MAX) return kNoBuffer;
    std::lock_guard<std::mutex> hold(lock_);
    Buffer& b = buffers_[nextId_];
    b.isIndex = true;
    b.indices.assign(indices.begin(), indices.end());
    return nextId_++;
}

bool RenderKernel::ReleaseBuffer(BufferId id) {
    std::lock_guard<std::mutex> hold(lock_);
    // True only when the id named a live buffer, so a second release of the same id returns false.
    return buffers_.erase(id) == 1;
}

void RenderKernel::ReleaseBuffersIfAlive(RenderKernel* kernel, uint64_t serial,
                                         std::initializer_list<BufferId> ids) {
    std::lock_guard<std::mutex> hold(gAliveLock);
    auto it = Alive().find(serial);
    // Both serial and pointer must match, since a kernel built later at the same address has a new
    // serial.
    if (it == Alive().end() || it->second != kernel) return;
    for (BufferId id : ids)
        if (id != kNoBuffer) kernel->ReleaseBuffer(id);
}

const RenderKernel::Buffer* RenderKernel::FindLocked(BufferId id) const {
    auto it = buffers_.find(id);
    return it == buffers_.end() ? nullptr : &it->second;
}

uint32_t RenderKernel::GetElementCount(BufferId id) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Buffer* b = FindLocked(id);
    if (b == nullptr) return 0;
    // Vertex buffers count whole vertices (36 bytes at stride 12 give 3); index buffers count
    // indices.
    return static_cast<uint32_t>(b->isIndex ? b->indices.size() : b->bytes.size() / b->stride);
}

std::vector<std::byte> RenderKernel::GetBufferBytes(BufferId id) const {
    std::lock_guard<std::mutex> hold(lock_);
    const Buffer* b = FindLocked(id);
    if (b == nullptr) return {};
    if (!b->isIndex) return b->bytes;
    // Index buffers come back as the raw bytes of their 32-bit values, in host byte order.
    std::vector<std::byte> out(b->indices.size() * sizeof(uint32_t));
    if (!out.empty()) std::memcpy(out.data(), b->indices.data(), out.size());
    return out;
}

bool RenderKernel::Draw(const DrawCall& call) {
    if (!initialised_) return false;
    std::lock_guard<std::mutex> hold(lock_);
    const Buffer* v = FindLocked(call.vertices);
    if (v == nullptr || v->isIndex) return false;
    uint64_t vertexCount = v->bytes.size() / v->stride;
    // Summed in 64 bits so first + count cannot wrap past the buffer's end.
    uint64_t end = uint64_t{call.first} + call.count;
    if (call.indices == kNoBuffer) {
        if (end > vertexCount) return false;
    } else {
        const Buffer* ix = FindLocked(call.indices);
        if (ix == nullptr || !ix->isIndex || end > ix->indices.size()) return false;
        auto first = ix->indices.begin() + call.first;
        // Every index drawn must name an existing vertex: with 4 vertices, an index of 4 refuses
        // the whole call.
        if (std::any_of(first, first + call.count, [&](uint32_t i) { return i >= vertexCount; }))
            return false;
    }
    draws_.push_back(call);
    // Calls and states are pushed together, so entry i of GetDrawStates belongs to entry i of
    // GetDrawCalls.
    drawStates_.push_back(display_.GetStates());
    return true;
}

std::vector<Display::States> RenderKernel::GetDrawStates() const {
    std::lock_guard<std::mutex> hold(lock_);
    return drawStates_;
}

std::vector<RenderKernel::DrawCall> RenderKernel::GetDrawCalls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return draws_;
}

void RenderKernel::ClearDrawCalls() {
    std::lock_guard<std::mutex> hold(lock_);
    draws_.clear();
    drawStates_.clear();
}

RenderKernel* RenderKernel::GetCurrent() {
    return current.load(std::memory_order_acquire);
}

void RenderKernel::FailNextInitsForTesting(int count) {
    // Negative counts become 0, which turns the hook off.
    failuresForTesting.store(count > 0 ? count : 0);
}

RenderKernel::TextureId RenderKernel::CreateTexture(const Bitmap& bitmap) {
    // Only ARGB32 bitmaps are accepted.
    if (!initialised_ || bitmap.GetFormat() != Bitmap::kFormatARGB32) return kNoTexture;
    std::lock_guard<std::mutex> hold(lock_);
    TextureRecord& t = textures_[nextTexture_];
    t.width = bitmap.GetWidth();
    t.height = bitmap.GetHeight();
    t.pixels = bitmap.GetPixels();
    return nextTexture_++;
}

bool RenderKernel::UpdateTexture(TextureId id, const Bitmap& bitmap) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = textures_.find(id);
    // An update must keep the format and size the texture was made with, and updates counts the
    // successful ones.
    if (it == textures_.end() || bitmap.GetFormat() != Bitmap::kFormatARGB32 ||
        bitmap.GetWidth() != it->second.width || bitmap.GetHeight() != it->second.height)
        return false;
    it->second.pixels = bitmap.GetPixels();
    ++it->second.updates;
    return true;
}

bool RenderKernel::ReleaseTexture(TextureId id) {
    std::lock_guard<std::mutex> hold(lock_);
    return textures_.erase(id) != 0;
}

RenderKernel::TextureRecord RenderKernel::GetTexture(TextureId id) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = textures_.find(id);
    // An unknown id gives a default-made record rather than failing.
    return it == textures_.end() ? TextureRecord{} : it->second;
}

size_t RenderKernel::GetTextureCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return textures_.size();
}

}  // namespace Kiv
