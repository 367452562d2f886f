// Installing one asset of an opened CDP archive into the asset database: the daemon is asked
// about the asset, an installed copy may be confirmed through a prompt, the daemon hands out
// the asset's folder (a new asset, or the installed one opened for editing), the entry's files
// are extracted into it, its configuration is written beside them and, when the caller asks,
// the edit is committed. The command host's archive install and the archive listing command
// install through here. Messages go to the caller's results log, each about the asset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configdata/kuid.h"
#include "configdata/kuid_list.h"
#include "configdata/tdb_tag_ref.h"
#include "platform/kiv/base/pstring.h"
#include "platform/kiv/base/text.h"

class ResultsLog;
struct WEXAssetInfo;

// Install flags.
enum CdpInstallFlags : uint32_t {
    // Write "config.chump" and commit the edit; without it "config.txt" and no commit.
    kCdpInstallCommit = 2,
    // Set by the install itself when the entry's dsid matches its files; cleared on entry.
    kCdpInstallDsidMatched = 4,
    // Passed on to the commit.
    kCdpInstallCommitFlag8 = 8,
};

// Asked before an installed asset is overwritten. Answers 2 and 3 overwrite; any other answer
// skips the asset.
class CdpInstallPrompt {
public:
    virtual ~CdpInstallPrompt() = default;
    // The prompt and log texts are interface texts without parameters.
    virtual uint32_t Ask(const Kiv::String& prompt, const Kiv::String& logText, const KUID& asset,
                         ResultsLog& log) = 0;
};

// The keys of the prompt asked for an installed asset of this status (WEXAssetStatus bits),
// chosen in this order: open for edit, built in, from the content service, otherwise.
struct CdpPromptKeys {
    const char* prompt;
    const char* log;
};
CdpPromptKeys CdpPromptKeysForStatus(uint32_t status);

// Installs the entry. Returns the installed asset's KUID; the null KUID when it was skipped
// or failed (a message then says why, except for a skip, and for a refused commit, which the
// daemon's report line explains). `committed`, when given, receives the commit's second answer.
// Without a prompt an installed asset is overwritten. A reinstalled asset is never committed,
// whatever the flags: its copy waits, open for edit, with "config.txt". The daemon opens a known
// asset on an empty editing folder and, when the user had it open for edit, moves its editing
// copy, edits and all, whole into today's backups in the same step (a warning names where); one
// whose copy cannot be kept there is not installed, its copy left as it was. An asset whose files
// or config cannot be placed, or whose commit is refused, is reverted: a new one is then gone
// altogether. `asked`, when given, is the daemon's answer about the asset (every field) to a
// request sent ahead, used in place of asking again. An installed asset is marked a favourite:
// at once, or, when `favorites` is given, by the caller, to which the asset is handed there (an
// install of many marks them all together once its installs are done, where a post an asset
// would wake the daemon once more for each). The daemon hands the asset's folder to this install
// alone: an edit asked for while the install fills it is refused, saying why. An asset whose
// folder the daemon could not make is said to be so with the daemon's reason (the folder and the
// system's reason); `diskFull` (when given) tells whether that was because the disk is full, for
// an install of many to stop there.
KUID InstallArchiveAsset(const TDBTagRef& entry, ResultsLog& log, uint32_t flags, bool* committed,
                         CdpInstallPrompt* prompt, const WEXAssetInfo* asked = nullptr,
                         std::vector<KUID>* favorites = nullptr, bool* diskFull = nullptr);

// Tests only: called with the asset between the question about it and its opening, where another
// program's edit may land. An empty hook removes it.
void SetInstallOpenHookForTests(std::function<void(const KUID&)> hook);
// Tests only: called with the asset once the install holds its editing folder and before its
// files go in, where a user's edit of the asset may be asked for. An empty hook removes it.
void SetInstallHeldHookForTests(std::function<void(const KUID&)> hook);

// Tests only: called with the asset and its editing folder once the install holds that folder
// open, beneath which its files are then written, and before any of them is. An empty hook
// removes it.
void SetInstallFillHookForTests(std::function<void(const KUID&, const std::string&)> hook);
// Test setting read by each install: a file whose path it names must exist before an install's
// files go into the editing folder it holds (it waits a minute at most); "<that path>.held" is
// written first, holding the folder's path, so that a test can act at that very moment.
inline constexpr const char* kInstallFillGateEnvironment = "HALVEX_TEST_INSTALL_FILL_GATE";

// Whether an install could write the entry's config: false when, in either form an install
// writes it (a new asset's "config.chump", a reinstalled one's "config.txt"), it would hold more
// than an asset's config may (kMaxAssetConfigBytes), `whyNot` (when given) then naming the file,
// its size and the cap. What an archive holds can then be installed from it.
bool CdpConfigFitsInstall(const TDBTagRef& entry, std::string* whyNot = nullptr);

// The entry's configuration as it is installed: a deep copy without "files", "dsid",
// "compression", "folder-icon" and ".cache", its "kind" lower-cased, its "kuid-table"
// completed with what it depends on. Empty when the entry cannot be copied.
TDBTagRef CdpAssetToConfig(const TDBTagRef& entry);

// Completes the configuration's "kuid-table" with the dependencies it does not list yet, each
// under the next free number after the highest numeric child name. Child names that are not
// whole decimal numbers are kept and otherwise ignored; no name is used twice. A missing or
// empty table becomes the table of the dependencies (none is added for no dependencies).
void CdpMergeKuidTable(TDBTagRef& config, const KUIDBlockList& dependencies);

// A prompt that asks its own question, records the answer and tells the log what was done:
// answers 0 and 1 add "$wex_prompt_skipped", 2 and 3 "$wex_prompt_overwritten", as warnings
// with the asset's name and the action (the prompt's log text).
class InstallPromptAnswerer : public CdpInstallPrompt {
public:
    uint32_t Ask(const Kiv::String& prompt, const Kiv::String& logText, const KUID& asset,
                 ResultsLog& log) override;

    // Set once an answer was 4 ("for all"); stays set.
    bool AnswerForAll() const { return answerForAll_; }
    // The answers given, by asset.
    const std::map<KUID, uint32_t>& Answers() const { return answers_; }

protected:
    // How the user is asked about the asset (its name, or its KUID text when it has none).
    virtual uint32_t Question(const KUID& asset, const Kiv::String& name,
                              const Kiv::String& prompt) = 0;

private:
    bool answerForAll_ = false;
    std::map<KUID, uint32_t> answers_;
};
