/*
 * Finds texture description files under a folder tree and converts each one on a shared pool of
 * worker threads, reporting every failure to a results log. Walk recurses through the folders,
 * creates one job for each qualifying file and starts it at once. Each job runs three steps on its
 * own call chain: Prepare finds the resource database holding the file, derives the output path
 * and adds an alias under the conversion type; Convert opens that alias as the registered
 * compressor resource, loads its text and locks its mips; Write saves the result. The steps share
 * the job's fields, and a step does nothing once an earlier one has failed.
 * CompressTexturesInFolder registers the type, walks the tree, then waits for each job in turn,
 * counts its outcome and destroys it, which removes its alias and releases its database.
 */
#include "materials/texture_conversion.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/command_host.h"
#include "assetdb/resource_db_registry.h"
#include "assetdb/wex_client_database.h"
#include "configdata/interface_text.h"
#include "configdata/tdb_container_tag.h"
#include "foundation/call_chain.h"
#include "foundation/callback.h"
#include "foundation/data_root.h"
#include "foundation/file_utils.h"
#include "foundation/logging.h"
#include "foundation/paths.h"
#include "foundation/worker_queue.h"
#include "materials/compress_ascii_resource.h"
#include "platform/kiv/base/find.h"
#include "platform/kiv/base/options.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/text.h"
#include "platform/kiv/res/resource.h"
#include "validation/results_log.h"

namespace {

// The resource type of descriptions being converted, and the options a conversion gives them.
constexpr const char* kConversionExtension = "convert-tex.txt";
// Parsed into each job's own options_ in ConvertTexture and handed to the resource before it loads
// its text.
constexpr const char* kConversionOptions = "-Automip=none -Compression=auto";

struct Value {
    const char* name;
    std::string_view text;
};

// Attaches each name/text pair as a string tag, then adds one error-level message with no property
// reference.
void Report(ResultsLog& log, const char* message, std::initializer_list<Value> values) {
    TDBTagRef tags;
    for (const Value& v : values)
        TDBContainerTag::SetString(tags, Kiv::PString(v.name), Kiv::PString(v.text));
    AddMessage(log, kResultsError, HalvexPropertyRef(), Kiv::String(message), tags);
}

// The engine's lookup mode that loads at once.
constexpr int kLookupNow = 2;

// A resource reference held by its owner: the release gives the reference back.
struct ReleaseResource {
    // Used as the unique_ptr deleter, so every early return in ConvertTexture gives the reference
    // back instead of deleting the resource.
    void operator()(Kiv::Resource* r) const { r->ReleaseReference(); }
};
using ResourceHold = std::unique_ptr<Kiv::Resource, ReleaseResource>;

// The queue of the conversion jobs' chains: a worker for every waiting job, up to the cores.
WorkerCallQueue& ConversionQueue() {
    // A function-local static is built once, even when several callers arrive first at the same
    // time, and it is shared by every job of every call. hardware_concurrency may report 0, so the
    // worker cap is held at 1 or more.
    static WorkerCallQueue queue([] {
        WorkerCallQueueOptions options;
        options.newWorkerAfterSeconds = -1.0f;
        options.maxWorkers = std::max(1u, std::thread::hardware_concurrency());
        return options;
    }());
    return queue;
}

// One description's conversion. Its steps run on its chain, each only after the previous one
// succeeded; the walk waits for the chain and then reads the outcome.
class WEXTextureConvertFileRPC {
public:
    // Nothing runs until Start; the chain's calls are posted to the shared conversion queue.
    WEXTextureConvertFileRPC(std::string description, ResultsLog& log)
        : description_(std::move(description)), log_(log), chain_(&ConversionQueue()) {}
    // Waits for the chain first, since its steps use this object's fields. The alias is removed
    // only when Prepare got far enough to record it, and the database is released whenever Prepare
    // acquired one.
    ~WEXTextureConvertFileRPC() {
        chain_.Wait();
        if (database_ != nullptr) {
            if (!alias_.view().empty()) database_->RemoveAlias(alias_);
            ReleaseResourceDatabase(database_);
        }
    }
    // Not copyable: the chain's callbacks hold this object's address, which is also why Walk keeps
    // jobs behind unique_ptr, so that vector growth does not move them.
    WEXTextureConvertFileRPC(const WEXTextureConvertFileRPC&) = delete;
    WEXTextureConvertFileRPC& operator=(const WEXTextureConvertFileRPC&) = delete;

    // Queues Prepare, Convert and Write in that order; each callback pairs this pointer with the
    // step's member pointer and passes a void* the step ignores.
    void Start() {
        for (Step step : {&WEXTextureConvertFileRPC::Prepare, &WEXTextureConvertFileRPC::Convert,
                          &WEXTextureConvertFileRPC::Write}) {
            chain_.Add(kCallWorker, TCXCallback(new TCXCallbackCPPVoidPtr<WEXTextureConvertFileRPC>(
                                        this, step)));
        }
    }
    void Wait() { chain_.Wait(); }
    bool Succeeded() const { return success_; }
    bool HasError() const { return error_; }
    const std::string& GetDescription() const { return description_; }

private:
    using Step = void (WEXTextureConvertFileRPC::*)(void*);

    // failed_ stops the later steps; error_ is what the caller reads to add its summary message.
    void Fail() {
        failed_ = true;
        error_ = true;
    }

    // Runs first, so it has no failed_ test. The relative path filled by the lookup is not used
    // here.
    void Prepare(void*) {
        std::string relative;
        database_ = AcquireResourceDatabaseContaining(description_, relative);
        if (database_ == nullptr) {
            Report(log_, "Unable to determine relative path for '$(FILE_NAME)'",
                   {{"file_name", description_}});
            return Fail();
        }
        subst_ = database_->GetName();
        const Kiv::File::Path description(description_);
        // The output sits beside the description: for example, "/d/rock.tex.txt" gives the output
        // "/d/rock.tex".
        Kiv::File::Path output(std::string(description.GetFolder()));
        output.AddPath(TextureOutputName(description.GetFileName()));
        output_ = output.str();
        // The conversion's resource name: the description's, ".txt" giving way to the type's.
        Kiv::File::Path alias(description_.substr(0, description_.size() - 4));
        alias.Add(".").Add(kConversionExtension);
        // Example: "/d/rock.tex.txt" becomes the alias "/d/rock.tex.convert-tex.txt", mapped to
        // the description. alias_ is set only after AddAlias succeeds, so the destructor never
        // removes an alias that was not added.
        if (!database_->AddAlias(Kiv::PString(alias.view()), description_)) {
            Report(log_, "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'",
                   {{"file_name", description_}, {"archive", subst_.view()}});
            return Fail();
        }
        alias_ = Kiv::PString(alias.view());
        // The daemon says whether the hardware path is to be left alone (true) or used.
        hardware_ = !WEXClient::TextureRequest();
    }

    // The boolean result of ConvertTexture is not needed here, because each failure is already
    // recorded through Fail.
    void Convert(void*) {
        if (failed_) return;
        ConvertTexture();
    }

    bool ConvertTexture() {
        if (database_ == nullptr) {
            Report(log_, "$wextexture_invalid_subst", {{"archive", subst_.view()}});
            Fail();
            return false;
        }
        // FindResource with kLookupNow hands back a referenced resource or null; the hold gives
        // the reference back on each failing return below.
        ResourceHold opened(database_->FindResource(alias_, kLookupNow));
        if (opened == nullptr) {
            Report(log_, "$wextexture_open_error",
                   {{"file_name", alias_.view()}, {"archive", subst_.view()}});
            Fail();
            return false;
        }
        // Only the type registered by RegisterTextureConversionType can be converted; any other
        // resource found under the alias is reported and released.
        auto* texture = dynamic_cast<CompressAsciiResource*>(opened.get());
        if (texture == nullptr) {
            Report(log_, "$wextexture_incorrect_resource",
                   {{"file_name", alias_.view()}, {"archive", subst_.view()}});
            Fail();
            return false;
        }
        // Ownership moves to resource_ without an extra release: release() gives up the pointer,
        // and resource_ then takes that same reference.
        opened.release();
        resource_.reset(texture);
        // options_ is a member rather than a local, so the pointer passed to SetCreationOptions
        // stays valid for the job's lifetime.
        options_.ProcessRaw(kConversionOptions);
        resource_->SetCreationOptions(&options_);
        if (!resource_->LoadTxt(database_->GetFileOf(alias_.view()))) {
            LogOutputf("TextureConversion> %s: %s", description_.c_str(),
                       resource_->GetLoadError().c_str());
            Report(log_, "$wextexture_load_error",
                   {{"file_name", alias_.view()}, {"archive", subst_.view()}});
            Fail();
            return false;
        }
        if (!resource_->GetMipLock(hardware_)) {
            // The error text is copied before use. A text that starts with kCompressorNotLoaded
            // gets an extra message carrying only what follows that prefix.
            const std::string why(GetLastCompressionError().view());
            LogOutputf("TextureConversion> %s: %s", description_.c_str(), why.c_str());
            // A program without its compressor cannot convert any texture: the user is told why,
            // not only that this one failed.
            if (why.rfind(kCompressorNotLoaded, 0) == 0)
                Report(log_, "The texture compressor could not be loaded: $(ERROR)",
                       {{"error", std::string_view(why).substr(kCompressorNotLoaded.size())}});
            Report(log_, "$wextexture_lock_error",
                   {{"file_name", alias_.view()}, {"archive", subst_.view()}});
            Fail();
            return false;
        }
        return true;
    }

    void Write(void*) {
        if (failed_) return;
        try {
            // Save receives the same hardware_ choice as the mip lock. Any exception thrown while
            // saving becomes a reported failure, so it never leaves the worker.
            if (!resource_->Save({}, output_, hardware_)) {
                Report(log_, "Unable to write output file '$(FILE_NAME)'",
                       {{"file_name", output_}});
                return Fail();
            }
            success_ = true;
        } catch (const std::exception& e) {
            Report(log_, "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'",
                   {{"error", e.what()}, {"file_name", description_}});
            Fail();
        } catch (...) {
            Report(log_, "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'",
                   {{"error", "unknown"}, {"file_name", description_}});
            Fail();
        }
        // Reached on every path out of the try, so the resource reference is given back once
        // writing ends, whatever the outcome.
        resource_.reset();
    }

    std::string description_;
    ResultsLog& log_;
    HalvexWorkerCallChain chain_;
    Kiv::ResourceDatabase* database_ = nullptr;
    Kiv::PString subst_;
    Kiv::PString alias_;
    std::string output_;
    Kiv::Options options_;
    std::unique_ptr<CompressAsciiResource, ReleaseResource> resource_;
    bool hardware_ = false;
    bool failed_ = false;
    bool success_ = false;
    bool error_ = false;
};

// Returns false when this folder or any folder below it could not be searched; conversion failures
// are counted by the caller, not here.
bool Walk(const std::string& folder, ResultsLog& log,
          std::vector<std::unique_ptr<WEXTextureConvertFileRPC>>& jobs, int depth) {
    Kiv::File::Find find;
    Kiv::File::Path pattern(folder);
    pattern.AddPath("*");
    // Folders deeper than kMaxFolderDepth, non-directories and symbolic links are refused and
    // reported, which also stops loops through linked folders.
    const bool listed =
        depth <= kMaxFolderDepth && Kiv::File::IsDirectory(folder) && !IsSymbolicLink(folder);
    if (!listed) {
        Report(log, "Unable to search path: '$(FILE_PATH)'", {{"file_path", folder}});
        return false;
    }
    bool ok = true;
    if (!find.Open(pattern.view())) return true;  // an empty folder
    do {
        const std::string& name = find.GetName();
        // Dot entries and linked entries are skipped at every level, not only at the root.
        if (IsDotDirectory(name) || find.IsSymbolicLink()) continue;
        const std::string path = find.GetNameAndPath();
        if (find.IsDirectory()) {
            // Walk is called before ok is tested, so one failing subfolder does not stop the
            // others from being searched.
            ok = Walk(path, log, jobs, depth + 1) && ok;
        } else if (IsTextureTxtFile(name) && Kiv::File::IsRegularFile(path)) {
            // The vector owns the job before Start, and the job starts at once, so conversions run
            // while the walk goes on.
            jobs.push_back(std::make_unique<WEXTextureConvertFileRPC>(path, log));
            jobs.back()->Start();
        }
    } while (find.Next());
    return ok;
}

}  // namespace

std::string_view TextureOutputName(std::string_view descriptionName) {
    // Drops the last four characters, so "rock.tex.txt" becomes "rock.tex"; a name shorter than
    // four gives an empty result instead of going out of range.
    return descriptionName.substr(0, descriptionName.size() >= 4 ? descriptionName.size() - 4 : 0);
}

void RegisterTextureConversionType() {
    // The lock makes find-then-register one step, so concurrent callers register the type once;
    // later calls return early.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (Kiv::FindResourceType(kConversionExtension) != nullptr) return;
    Kiv::RegisterResourceType(
        {kConversionExtension,
         [](const Kiv::PString& name, Kiv::ResourceDatabase* database) -> Kiv::Resource* {
             return new CompressAsciiResource(name, database);
         }});
}

bool CompressTexturesInFolder(std::string_view folder, ResultsLog& log, uint32_t /*flag*/) {
    // Registered before the walk, so that the jobs' FindResource calls can create
    // CompressAsciiResource objects for the alias type.
    RegisterTextureConversionType();
    std::vector<std::unique_ptr<WEXTextureConvertFileRPC>> jobs;
    bool ok = Walk(std::string(folder), log, jobs, 0);
    // Jobs are waited for in the order they were found; a failed job makes the result false even
    // when the walk itself succeeded.
    for (auto& job : jobs) {
        job->Wait();
        if (!job->Succeeded()) ok = false;
        if (job->HasError()) {
            AddMessage(log, kResultsError, HalvexPropertyRef(),
                       Kiv::String::Printf("%s (%s)",
                                           GetInterfaceString("$wex_texture_compress_err").c_str(),
                                           job->GetDescription().c_str()));
        }
        // Destroying the job here removes its alias and releases its database at once, rather than
        // when the vector goes.
        job.reset();
    }
    return ok;
}

bool CompressTextures(std::string_view folder, ResultsLog& log, uint32_t flag) {
    return CompressTexturesInFolder(folder, log, flag);
}

void WEXInstallTextureHostCall() {
    // The current host-call table is copied and only convertTextures is replaced, so the entries
    // set earlier stay in place.
    WEXCommandHostCalls calls = WEXGetCommandHostCalls();
    calls.convertTextures = [](const Kiv::PString& location, std::string_view folder,
                               ResultsLog& log) -> uint32_t {
        Kiv::File::Path path(folder);
        // A relative folder is taken against the command's location; an empty resolved path is
        // reported and yields 0 without a walk.
        if (!Kiv::File::Path::IsAbsolute(folder)) path = ResolveInLocation(location.view(), folder);
        if (path.IsEmpty()) {
            Report(log, "Unable to search path: '$(FILE_PATH)'", {{"file_path", folder}});
            return 0;
        }
        return CompressTexturesInFolder(path.view(), log) ? 1u : 0u;
    };
    WEXSetCommandHostCalls(calls);
}
