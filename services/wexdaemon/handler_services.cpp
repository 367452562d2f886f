/*
 * Gives the daemon's request handlers shared access to the asset store, a settings store opened on
 * first use and a Vendrix service started on first use, and tracks one database repair at a time
 * behind a mutex. Author names and the Vendrix folder are read from settings and kept in a cache
 * tagged with the settings generation. A call for another generation empties that cache first. A
 * value read outside the lock is stored only if the generation has not moved meanwhile.
 */
#include "services/wexdaemon/handler_services.h"

#include <charconv>

#include "assetdb/settings_requests.h"
#include "services/wexdaemon/asset_store.h"
#include "services/wexdaemon/daemon_log.h"
#include "services/wexdaemon/vendrix_service.h"

namespace wexd {

// Returns false without touching progress or status while a repair is running, so only one caller
// at a time gets to run one.
bool RepairState::Begin() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (running_) return false;
    running_ = true;
    progress_ = 0.0f;
    status_ = "repairing the database";
    return true;
}

void RepairState::SetProgress(float share, const std::string& status) {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_ = share;
    // An empty status keeps the previous one, so a caller can update just the share.
    if (!status.empty()) status_ = status;
}

void RepairState::End(const std::string& status) {
    std::lock_guard<std::mutex> hold(mutex_);
    running_ = false;
    progress_ = 1.0f;
    status_ = status;
}

bool RepairState::Running() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return running_;
}

// Progress and status are copied under one lock so they belong together; the return value tells
// whether the repair is still running.
bool RepairState::Get(float& progress, std::string& status) const {
    std::lock_guard<std::mutex> hold(mutex_);
    progress = progress_;
    status = status_;
    return running_;
}

HandlerServices::HandlerServices(std::function<AssetStore*()> store) : store_(std::move(store)) {}

HandlerServices::~HandlerServices() = default;

VendrixService& HandlerServices::Vendrix() {
    // call_once makes concurrent first calls build a single service. folderSetting reads the
    // folder again on each call with the current settings generation, so a changed setting reaches
    // the service.
    std::call_once(vendrixOnce_, [this] {
        VendrixService::Options options;
        options.dataRoot = Store().Paths().root;
        options.delay = vendrixDelay_;
        options.folderSetting = [this] { return VendrixFolderAt(Settings().Generation()); };
        vendrix_ = std::make_unique<VendrixService>(std::move(options));
    });
    return *vendrix_;
}

AssetStore& HandlerServices::Store() {
    return *store_();
}

SettingsStore& HandlerServices::Settings() {
    std::call_once(settingsOnce_, [this] {
        settings_ = std::make_unique<SettingsStore>(Store().Paths().Settings());
    });
    return *settings_;
}

bool HandlerServices::GeneratingUserId(int32_t& userId) {
    std::string text = Settings().Get(kSettingsDatabaseGroup, kSettingUserId);
    // An unset user id counts as local content rather than as an error.
    if (text.empty()) {
        userId = kLocalContentUserId;
        return true;
    }
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text: "12x" stops at 'x' and is rejected, as is any value
    // outside the user id range a KUID can hold.
    if (ec != std::errc() || end != text.data() + text.size() || value < KUID::kMinUserId ||
        value > KUID::kMaxUserId) {
        DaemonLog("the setting %s/%s \"%s\" is no user id a KUID can hold",
                  std::string(kSettingsDatabaseGroup).c_str(), std::string(kSettingUserId).c_str(),
                  text.c_str());
        return false;
    }
    userId = static_cast<int32_t>(value);
    return true;
}

// The caller holds keptLock_. Any other generation, older or newer, drops both caches.
void HandlerServices::RenewKeptLocked(uint64_t generation) {
    if (keptGeneration_ == generation) return;
    keptGeneration_ = generation;
    authorNames_.clear();
    vendrixFolder_.reset();
}

std::string HandlerServices::VendrixFolderAt(uint64_t generation) {
    {
        std::lock_guard<std::mutex> hold(keptLock_);
        RenewKeptLocked(generation);
        if (vendrixFolder_) return *vendrixFolder_;
    }
    // The setting is read without the lock so a slow read blocks no other lookup; the check below
    // drops the value from the cache if another call moved the generation meanwhile.
    std::string folder = Settings().Get(kWEXSettingsVendrix, kWEXSettingVendrixFolder);
    std::lock_guard<std::mutex> hold(keptLock_);
    if (keptGeneration_ == generation) vendrixFolder_ = folder;
    return folder;
}

std::shared_ptr<const VendrixListing> HandlerServices::VendrixListingAt(uint64_t generation) {
    return Vendrix().ListingOf(VendrixFolderAt(generation));
}

std::string HandlerServices::AuthorName(int32_t authorId) {
    return std::string(AuthorPStringAt(authorId, Settings().Generation()).view());
}

Kiv::PString HandlerServices::AuthorPStringAt(int32_t authorId, uint64_t generation) {
    {
        std::lock_guard<std::mutex> hold(keptLock_);
        RenewKeptLocked(generation);
        auto it = authorNames_.find(authorId);
        if (it != authorNames_.end()) return it->second;
    }
    Kiv::PString name(ReadAuthorName(authorId));
    std::lock_guard<std::mutex> hold(keptLock_);
    // Kept only when the settings it was read from are still the ones of `generation`.
    if (keptGeneration_ == generation && authorNames_.size() < kAuthorNamesKept)
        authorNames_.emplace(authorId, name);
    return name;
}

std::string HandlerServices::ReadAuthorName(int32_t authorId) {
    std::string id = std::to_string(authorId);
    std::string name = Settings().Get(kSettingsAuthorsGroup, id);
    if (!name.empty()) return name;
    int32_t own = 0;
    // The own username stands in only when the user id setting parses and equals this author; an
    // unparsable setting skips it.
    if (GeneratingUserId(own) && own == authorId) {
        name = Settings().Get(kWEXSettingsInternet, kWEXSettingUsername);
        if (!name.empty()) return name;
    }
    // With no name found, the decimal id itself is returned, such as "42", and AuthorPStringAt
    // caches it like any name.
    return id;
}

}  // namespace wexd
