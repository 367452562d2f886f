// The stand-in content service's reading of URLs: its own host and pages only, and the KUID a
// URL names read exactly.
#include "services/wexdaemon/vendrix_url.h"

#include <gtest/gtest.h>

#include "archive/vendrix_service.h"

namespace wexd {
namespace {

using Kind = VendrixURLRequest::Kind;

// Round trip for positive and negative user ids, with and without a version. A built search URL
// asks for depth 5.
TEST(VendrixURL, TheProgramsOwnURLsMapOntoTheirKUID) {
    for (const KUID& k : {KUID(424242, 104), KUID(424242, 104, 3), KUID(-5, 7), KUID(-5, 7, 2)}) {
        VendrixURLRequest search = MapVendrixURL(VendrixSearchURL(k));
        EXPECT_EQ(search.kind, Kind::kSearch) << search.refusal;
        EXPECT_EQ(search.asset, k);
        EXPECT_EQ(search.depth, 5u);
        VendrixURLRequest download = MapVendrixURL(VendrixDownloadURL(k));
        EXPECT_EQ(download.kind, Kind::kDownload) << download.refusal;
        EXPECT_EQ(download.asset, k);
    }
}

TEST(VendrixURL, EverythingElseIsRefused) {
    const std::string host = "https://vendrix.halvex.invalid";
    // Each entry breaks one rule: another or suffixed host, plain http, user info, another port, a
    // path escape, or a query. Others carry too many or too few KUID parts, numbers the parser
    // does not accept, a space, or a non-numeric KUID. The rest are another page, searches without
    // criteria, with a bad KUID or a negative level, and inputs that are no URL at all.
    const char* refused[] = {
        "https://example.com/halvex/download/1:2.cdp",
        "http://vendrix.halvex.invalid/halvex/download/1:2.cdp",
        "https://user:pw@vendrix.halvex.invalid/halvex/download/1:2.cdp",
        "https://vendrix.halvex.invalid:8080/halvex/download/1:2.cdp",
        "https://vendrix.halvex.invalid.example.com/halvex/download/1:2.cdp",
        "https://vendrix.halvex.invalid/halvex/download/../../etc/passwd",
        "https://vendrix.halvex.invalid/halvex/download/1:2.cdp?x=1",
        "https://vendrix.halvex.invalid/halvex/download/1:2:3:4.cdp",
        "https://vendrix.halvex.invalid/halvex/download/1.cdp",
        "https://vendrix.halvex.invalid/halvex/download/1:2:128.cdp",
        "https://vendrix.halvex.invalid/halvex/download/33554432:1.cdp",
        "https://vendrix.halvex.invalid/halvex/download/-1:-1:127.cdp",
        "https://vendrix.halvex.invalid/halvex/download/1: 2.cdp",
        "https://vendrix.halvex.invalid/halvex/download/NULLKUID.cdp",
        "https://vendrix.halvex.invalid/halvex/other.php",
        "https://vendrix.halvex.invalid/halvex/VDXT_Search_Text.php?Banners=1",
        "https://vendrix.halvex.invalid/halvex/VDXT_Search_Text.php?SearchCriteria=x:1",
        ("https://vendrix.halvex.invalid/halvex/VDXT_Search_Text.php?SearchCriteria=1:2&"
         "DependencyLevel=-1"),
        "",
        "vendrix.halvex.invalid",
    };
    for (const char* url : refused) {
        VendrixURLRequest r = MapVendrixURL(url);
        EXPECT_EQ(r.kind, Kind::kRefused) << url;
        // Every refusal carries a reason.
        EXPECT_FALSE(r.refusal.empty()) << url;
    }
    // The host and scheme ignore letter case; a deep level is held at the cap; no level asks
    // for the asset alone.
    VendrixURLRequest r = MapVendrixURL(
        "HTTPS://Vendrix.Halvex.Invalid/halvex/VDXT_Search_Text.php?SearchCriteria=1:2:3&"
        "DependencyLevel=999");
    EXPECT_EQ(r.kind, Kind::kSearch);
    EXPECT_EQ(r.asset, KUID(1, 2, 3));
    EXPECT_EQ(r.depth, kMaxVendrixDependencyLevel);
    // Without DependencyLevel the depth is 0: the asset alone.
    r = MapVendrixURL(host + "/halvex/VDXT_Search_Text.php?SearchCriteria=1:2");
    EXPECT_EQ(r.depth, 0u);
    // The default HTTPS port written out is still accepted.
    EXPECT_EQ(MapVendrixURL(host + ":443/halvex/download/1:2.cdp").kind, Kind::kDownload);
}

}  // namespace
}  // namespace wexd
