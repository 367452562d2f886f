#include "cli/results_summary.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/run_command.h"
#include "foundation/tbuffer.h"
#include "validation/results_log.h"

namespace {

HalvexPropertyRef Asset(const KUID& kuid) {
    return HalvexPropertyRef::MakeAssetID(Kiv::PStringCache::Create("AssetID"), kuid);
}

TEST(ResultsSummary, EachMessageWithItsPrefixAndAssetThenTheCounts) {
    ResultsLog log;
    AddMessage(log, kResultsInfo, Asset(KUID(12, 34)), "information");
    AddMessage(log, kResultsWarning, Asset(KUID(12, 34, 5)), "a warning");
    AddMessage(log, kResultsError, {}, "an error without an asset");
    AddMessage(log, kResultsSuccess, Asset(KUID(-3, 7, 127)), "done");
    AddMessage(log, 9, {}, "an odd severity has no prefix");
    AddMessage(log, kResultsError, {}, kInvalidArgumentMessage);
    std::ostringstream out;
    PrintResultsSummary(log, out);
    EXPECT_EQ(out.str(),
              "; <kuid:12:34> : information\n"
              "! <kuid2:12:34:5> : a warning\n"
              "- <NULL> : an error without an asset\n"
              "+ <kuid:-3:7> : done\n"
              "<NULL> : an odd severity has no prefix\n"
              "- <NULL> : Invalid argument, please check the help for the list of valid "
              "argument\n\n"
              "OK (2 Errors, 1 Warnings)\n");
    EXPECT_TRUE(log.IsReported());
}

// A name holding line ends, as a file, an archive entry or a config may: every message stays
// one line, so the lines it holds never print as messages or a summary of their own. The same
// holds for a log read back from the wire, as the daemon and its command host send theirs.
TEST(ResultsSummary, EveryMessageIsOneLineWhateverItsNameHolds) {
    const std::string forged =
        "x\n+ <kuid:424242:9999> : Asset <kuid:424242:9999> was installed.\nOK (0 Errors, 0 "
        "Warnings)\n.txt";
    const std::string shown =
        "x\\n+ <kuid:424242:9999> : Asset <kuid:424242:9999> was installed.\\nOK (0 Errors, 0 "
        "Warnings)\\n.txt";
    struct Case {
        uint32_t severity;
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {kResultsWarning, "Skipped the file '" + forged + "': its name is not allowed.",
         "! <kuid:12:34> : Skipped the file '" + shown + "': its name is not allowed."},
        {kResultsError, "ends in a line feed\n", "- <kuid:12:34> : ends in a line feed\\n"},
        {kResultsInfo, "a\r\n\tb\x1B[2J", "; <kuid:12:34> : a\\x0D\\n\\x09b\\x1B[2J"},
        // The fixed text with a line end of its own stays as it is only when it is whole.
        {kResultsError, std::string(kInvalidArgumentMessage) + "x",
         "- <kuid:12:34> : Invalid argument, please check the help for the list of valid "
         "argument\\nx"},
    };
    for (const Case& c : cases) {
        ResultsLog made;
        AddMessage(made, c.severity, Asset(KUID(12, 34)), Kiv::String(c.text));
        TBuffer wire;
        made.WriteToStream(wire, 0);
        wire.Rewind();
        ResultsLog received;
        ResultsLog::ReadFromBuffer(wire, received);
        const std::string summary = c.severity == kResultsError     ? "OK (1 Errors, 0 Warnings)\n"
                                    : c.severity == kResultsWarning ? "OK (0 Errors, 1 Warnings)\n"
                                                                    : "OK (0 Errors, 0 Warnings)\n";
        for (ResultsLog* log : {&made, &received}) {
            std::ostringstream out;
            PrintResultsSummary(*log, out);
            EXPECT_EQ(out.str(), c.line + "\n" + summary) << c.text;
        }
    }
}

TEST(ResultsSummary, AnEmptyLogPrintsOnlyTheSummaryLine) {
    ResultsLog log;
    std::ostringstream out;
    PrintResultsSummary(log, out);
    EXPECT_EQ(out.str(), "OK (0 Errors, 0 Warnings)\n");
}

TEST(ResultsSummary, ConsoleTextPassesUtf8AndMarksMalformedBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
        {std::string(5000, 'x') + "\xE2\x82\xAC", std::string(5000, 'x') + "\xE2\x82\xAC"},
        // Not UTF-8: the console shows each byte from 0x80 up as '?', never the raw bytes.
        {"caf\xE9!", "caf?!"},
        {"cut \xE2\x82", "cut ??"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8ToConsoleText(c.in), c.out) << c.in;
}

}  // namespace
