// authors and searchbycategory: two listings of the asset database printed to standard output,
// the distinct authors of the installed assets and the assets whose categories match an
// expression.
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "assetdb/asset_search.h"
#include "assetdb/author_cache.h"
#include "assetdb/filter_bool.h"
#include "assetdb/filter_group.h"
#include "assetdb/filter_string.h"
#include "assetdb/settings_requests.h"
#include "assetdb/wex_client_assets.h"
#include "cli/command_handlers.h"
#include "foundation/control_characters.h"

namespace {

// The assets whose authors are listed: installed, available here and enabled.
constexpr WEXBoolKeyword kAuthorsFilter[] = {kWEXLocal, kWEXLocallyAvailable, kWEXLocallyEnabled};

constexpr const char* kAllSourcesWord = "-a";

bool Search(CommandContext& context, const WEXFilterElementGroup& filter, KUIDBlockList& found) {
    if (WEXClient::SearchAssets(filter, found)) return true;
    AddCommandError(context.log, kSearchFailedMessage);
    return false;
}

}  // namespace

int RunAuthorsCommand(CommandContext& context) {
    WEXFilterElementGroup filter;
    for (WEXBoolKeyword code : kAuthorsFilter)
        filter.Add(std::make_unique<WEXFilterElementBool>(code));
    KUIDBlockList found;
    if (!Search(context, filter, found)) return kCommandFailed;
    std::vector<KUID> assets;
    for (const KUID& asset : found)
        assets.push_back(asset);
    // Each asset's record is asked for with every field, the requests sent ahead of their
    // replies: a store of many assets costs the replies, not a round trip each. The
    // author ids they name are kept in the order first met, with the asset that named each.
    std::vector<int32_t> authorIds;
    std::vector<size_t> namedBy;
    std::unordered_set<int32_t> met;
    NoReplyMark mark;
    bool failed = false;
    WEXClient::GetAssetInfos(assets, kWEXInfoEverything,
                             [&](size_t i, bool answered, const WEXAssetInfo& info) {
                                 // A list missing the authors the daemon did not name would pass
                                 // for the whole list.
                                 if (!answered || mark.Any()) {
                                     ReportNoReply(context.log, assets[i]);
                                     failed = true;
                                     return false;
                                 }
                                 const auto id = static_cast<int32_t>(info.authorId);
                                 if (met.insert(id).second) {
                                     authorIds.push_back(id);
                                     namedBy.push_back(i);
                                 }
                                 return true;
                             });
    if (failed) return kCommandFailed;
    // The names of the authors met, asked for together once every record is in: asked for
    // one by one as each first appears, every one would wait for the replies already on their
    // way and leave the link idle while it is answered.
    const size_t unanswered = WEXAuthorCache::Instance().Fetch(authorIds);
    if (unanswered != WEXAuthorCache::npos) {
        ReportNoReply(context.log, assets[namedBy[unanswered]]);
        return kCommandFailed;
    }
    std::set<std::string> authors;
    for (int32_t id : authorIds) {
        std::string author = GetAuthorName(id).str();
        if (!author.empty()) authors.insert(std::move(author));
    }
    // A name is the author's own text: printed as data, one line whatever it holds.
    for (const std::string& author : authors)
        context.out << EscapeControlCharacters(author) << '\n';
    context.out.flush();
    return 0;
}

int RunSearchByCategoryCommand(CommandContext& context) {
    // "-a" searches the content service's assets too, and the list follows it as typed.
    const bool allSources = context.argument == kAllSourcesWord;
    std::string list = context.argument;
    if (allSources) {
        list = context.argc > 3 && context.argv[3] != nullptr ? context.argv[3] : "";
        if (list.empty()) {
            AddCommandError(context.log, "Missing category parameter.");
            return kCommandFailed;
        }
    }
    for (char& c : list)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

    WEXFilterElementGroup filter(
        std::make_unique<WEXFilterElementString>(kWEXCategoryList, Kiv::PString(list)));
    if (!allSources) filter.Add(std::make_unique<WEXFilterElementBool>(kWEXLocal));
    KUIDBlockList found;
    if (!Search(context, filter, found)) return kCommandFailed;
    // Without a service the list holds only installed assets: said, so that an empty or short
    // list is not taken for all the service has.
    if (allSources &&
        WEXClient::GetSetting(kWEXSettingsVendrix, kWEXSettingVendrixFolder).IsEmpty())
        AddCommandWarning(context.log,
                          "The content service was not asked: none is set (settings group "
                          "\"vendrix\", key \"folder\"), so only installed assets were searched.");

    context.out << "+ " << found.Count() << " : assets matching the specified criteria\n";
    uint32_t index = 0;
    for (const KUID& asset : found)
        context.out << "+ #" << index++ << " : " << asset.ToString().view() << '\n';
    context.out.flush();
    return 0;
}
