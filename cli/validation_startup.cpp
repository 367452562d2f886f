/*
 * Binds the validator's start and stop steps into a replaceable set. DefaultValidationStartup
 * names the functions that drive the validator's singletons, SetValidationStartup replaces the set
 * (tests put recording steps in), and GetValidationStartup returns a copy under the lock.
 * StartDataManager records its folder and StopDataManager clears it, so GetValidationDataFolder is
 * empty except while a manager runs.
 */
#include "cli/validation_startup.h"

#include <mutex>

#include "assetdb/category_codes.h"
#include "assetdb/data_folders.h"
#include "assetdb/resource_db_registry.h"
#include "cli/engine_objects.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"

namespace {

// One lock guards both the recorded folder and the step set.
std::mutex gLock;
std::string gDataFolder;

void StartErrorHandler() {
    DUVLib::ErrorHandler::Startup();
}
void StopErrorHandler() {
    DUVLib::ErrorHandler::Shutdown();
}

std::string BuiltinFolder() {
    // A non-empty folder gains a trailing slash; an empty one stays empty.
    std::string folder = GetBuiltinFolder().str();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

bool StartDataManager(std::string_view folder) {
    // The validator stands below the database client: its way to the asset folders is handed
    // down here.
    DUVLib::SetAssetFolderServices(
        {BuiltinFolder, AcquireResourceDatabase, ReleaseResourceDatabase, ParseCategoryClass});
    // A missing folder does not stop the program: a validation then finds no definitions.
    DUVLib::DataManager::Startup(folder);
    // The folder is recorded only after the manager has started, and on every call, since this
    // step never reports failure.
    std::lock_guard<std::mutex> hold(gLock);
    gDataFolder = folder;
    return true;
}

void GiveEngineRecord(const EngineRecord& record) {
    DUVLib::DataManager::Instance().Initialise({record.resourceSystem, record.renderKernel});
}

void StopDataManager() {
    DUVLib::DataManager::Shutdown();
    std::lock_guard<std::mutex> hold(gLock);
    gDataFolder.clear();
}

void RegisterVertexTypes() {
    DUVLib::DataManager::RegisterHalvexBumpVertexTypeBeforeFirstUse();
}
void UnregisterVertexTypes() {
    DUVLib::DataManager::UnregisterHalvexBumpVertexTypes();
}

ValidationStartup& Steps() {
    static ValidationStartup steps = DefaultValidationStartup();
    return steps;
}

}  // namespace

ValidationStartup DefaultValidationStartup() {
    return {StartErrorHandler, StopErrorHandler,    StartDataManager,     GiveEngineRecord,
            StopDataManager,   RegisterVertexTypes, UnregisterVertexTypes};
}

void SetValidationStartup(const ValidationStartup& steps) {
    std::lock_guard<std::mutex> hold(gLock);
    Steps() = steps;
}

ValidationStartup GetValidationStartup() {
    std::lock_guard<std::mutex> hold(gLock);
    return Steps();
}

std::string GetValidationDataFolder() {
    std::lock_guard<std::mutex> hold(gLock);
    return gDataFolder;
}
