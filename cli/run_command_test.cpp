// The dispatcher and the commands, against a scripted daemon behind the request seam: what each
// command asks the daemon, what it prints, the messages it leaves in its log and its exit code.
#include "cli/run_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "archive/cdp_archive.h"
#include "archive/cdp_dsid.h"
#include "archive/cdp_export.h"
#include "archive/cdp_file_data.h"
#include "archive/cdp_write.h"
#include "assetdb/asset_info_format.h"
#include "assetdb/repair_task.h"
#include "assetdb/request_hooks.h"
#include "assetdb/request_ids.h"
#include "assetdb/request_test_support.h"
#include "assetdb/tag_text.h"
#include "cli/compiler_entry.h"
#include "cli/engine_objects.h"
#include "cli/results_summary.h"
#include "configdata/config_text.h"
#include "configdata/soup_test_support.h"
#include "foundation/data_root.h"
#include "tests/support/temp_dir.h"
#include "validation/results_log.h"

namespace {

using requesttest::Bytes;
using requesttest::ScriptedTransport;
using requesttest::Wire;

// The program name Run puts in argv[0]. The dispatcher reads the command word from argv[1], so
// this value matters only where a command passes the whole line on, as compile does to its
// compiler.
constexpr const char* kProgram = "/opt/halvex/bin/HalvexUtil";
// The printed form of the dispatcher's unknown-word error. It has no asset, so it shows "<NULL>".
// Its text already ends in a line feed, and the summary adds one more, which leaves the blank line
// before the summary line.
constexpr const char* kNoSuchWord =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n\n";

// Writes the tree with the soup test writer and copies its characters into the byte form the
// scripted daemon replies with. It is used for configs, settings groups and exports.
Bytes Soup(const TDBTagRef& tree) {
    std::string s = souptest::Write(tree);
    return Bytes(s.begin(), s.end());
}

// The fixture for every command test. The daemon member is what the tests script (Answer,
// Unreachable, ReportError) and inspect (Sent, SentWithId). Its scripted answers stay across the
// runs of one test until they are replaced. The log, the streams and the summary are renewed on
// each Run.
class Commands : public testing::Test {
protected:
    // Runs the command line `args` (after the program's name); returns the exit code and keeps
    // what the command printed and its printed log.
    int Run(std::vector<std::string> args) {
        // argv[0] is the program name, because RunCommand takes the command word from argv[1] and
        // the arguments after it.
        args.insert(args.begin(), kProgram);
        // argv points into the strings of args, so args must outlive the RunCommand call. Passing
        // args by value keeps the strings alive here.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // A null entry ends the list, as it ends argv. The count passed below is args.size(),
        // which leaves this entry out.
        argv.push_back(nullptr);
        // A fresh log for each run. A log that has been summarised is marked reported, and
        // messages from an earlier run would otherwise show up in this run's counts.
        log = std::make_unique<ResultsLog>();
        out.str("");
        err.str("");
        // args.size() counts the program name and the arguments but not the trailing null.
        int code = RunCommand(*log, engine, static_cast<int>(args.size()), argv.data(), out, err);
        std::ostringstream printed;
        // The log is summarised only after RunCommand returns. That way the messages the
        // dispatcher adds last, such as the ignored-arguments warning and the silent-failure
        // error, are in summary.
        PrintResultsSummary(*log, printed);
        summary = printed.str();
        return code;
    }
    // The summary of a log holding only the one error message.
    static std::string OneError(const std::string& line) {
        // Example: OneError("<NULL> : Unknown parameter.") gives "- <NULL> : Unknown
        // parameter.\nOK (1 Errors, 0 Warnings)\n".
        return "- " + line + "\nOK (1 Errors, 0 Warnings)\n";
    }
    // The summary of a log with no messages. A successful command that said nothing prints only
    // this.
    static constexpr const char* kClean = "OK (0 Errors, 0 Warnings)\n";
    // The daemon's record of an asset with these status bits.
    static Bytes Info(const KUID& asset, uint32_t status) {
        // Builds the record with the same writer as the real reply, so the commands parse it as
        // they would parse a daemon's record.
        WEXAssetInfo info;
        info.asset = asset;
        info.SetStatus(status);
        TBuffer stream;
        // A record that fails to serialise is flagged here, but the function still returns
        // whatever bytes were written.
        EXPECT_TRUE(WEXWriteAssetInfo(stream, info));
        return Bytes(stream.GetData(), stream.GetData() + stream.GetDataLength());
    }

    ScriptedTransport daemon;
    EngineRecord engine;
    // Held in a unique_ptr so that each Run can put in a new log. Tests compare log.get() with the
    // log a sent request carried.
    std::unique_ptr<ResultsLog> log;
    std::ostringstream out;
    std::ostringstream err;
    // The printed log of the last Run, summary line included.
    std::string summary;
};

// RunCommand treats a word without a handler as an unknown word. So every word in the word table
// needs an entry in kHandlers, and this test checks both tables together.
TEST_F(Commands, EveryWordHasItsHandling) {
    for (const CommandWord& w : GetCommandWords())
        EXPECT_NE(FindCommandHandler(w.id), nullptr) << w.word;
}

// These words are answered without the daemon. The installed-number words report only through the
// exit code and print nothing, so the expected exit codes are the numbers themselves, copied as
// they are.
TEST_F(Commands, TheProgramsOwnWords) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    };
    const Case cases[] = {
        {{"VERSION"}, 0, "Build 49922\n"},
        {{"installedversionlo"}, 104, ""},
        {{"installedversionhi"}, 1, ""},
        {{"installedbuildnumberlo"}, 2, ""},
        {{"InstalledBuildNumberHi"}, 195, ""},
        {{"installedversion"}, 360, ""},
        {{"installedbuildnumber"}, 49922, ""},
        // echo keeps the letter case and ends in a blank before the line end.
        {{"echo", "Hello", "World", ""}, 0, "Hello World  \n"},
        {{"Echo"}, 0, "\n"},
    };
    // The word is matched ignoring letter case (VERSION, InstalledBuildNumberHi, Echo). The
    // summary must stay clean: echo reads any number of arguments, so its extra words raise no
    // ignored-arguments warning.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), c.exitCode) << c.args[0];
        EXPECT_EQ(out.str(), c.out) << c.args[0];
        EXPECT_EQ(summary, kClean) << c.args[0];
    }
    // None of the local words sends a request.
    EXPECT_TRUE(daemon.Sent().empty());
}

// Each case fails before any handler runs. "norender" is one of the program's own options, but
// WithoutOwnOptions keeps argv[1] whatever it holds, so it is refused as a word. FindCommandWord
// is given argc, and registeraccount with one argument matches nothing.
TEST_F(Commands, AWordThatMatchesNothingIsAnError) {
    const std::vector<std::string> cases[] = {
        {"versions"}, {""}, {"help"}, {"norender"}, {"registeraccount", "ann"},
    };
    // Every case prints the same single invalid-argument error, counts one error and prints
    // nothing to out.
    for (const auto& args : cases) {
        EXPECT_EQ(Run(args), -1) << args[0];
        EXPECT_EQ(summary, std::string(kNoSuchWord) + "OK (1 Errors, 0 Warnings)\n") << args[0];
        EXPECT_EQ(out.str(), "");
    }
    EXPECT_TRUE(daemon.Sent().empty());
}

// Each command reads its argument and checks it before asking the daemon. Every message here is
// the wording of that command's handler.
TEST_F(Commands, AMissingArgumentIsReportedBeforeTheDaemonIsAsked) {
    struct Case {
        const char* word;
        const char* message;
    };
    const Case cases[] = {
        {"edit", "Missing AssetID parameter."},
        {"printconfig", "Missing AssetID parameter."},
        {"commit", "Missing AssetID parameter."},
        {"revert", "Missing AssetID parameter."},
        {"delete", "Missing AssetID parameter."},
        {"installcdp", "Missing input filepath parameter."},
        {"listbuilds", "Missing path parameter."},
        {"compile", "Invalid file path."},
        {"compresstexture", "Missing AssetID parameter."},
        {"installfromvdx", "Missing AssetID parameter."},
        {"vdxparse", "Missing CDP filepath."},
        {"vdxparsefolder", "No folder path set"},
    };
    // Each word is run twice, once with no argument and once with an empty one. Both give the same
    // error, so an empty argument counts as missing.
    for (const Case& c : cases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{c.word}, std::vector<std::string>{c.word, ""}}) {
            EXPECT_EQ(Run(args), -1) << c.word;
            EXPECT_EQ(summary, OneError(std::string("<NULL> : ") + c.message)) << c.word;
        }
    }
    // No case gets as far as a request.
    EXPECT_TRUE(daemon.Sent().empty());
}

// The lenient reading of a KUID takes the leading numbers of "<kuid:424242:1O1>" for the asset
// <kuid:424242:1>: a command would act on an asset the user never named.
TEST_F(Commands, AnArgumentThatIsNotWhollyAnAssetIdentifierIsRefusedBeforeTheDaemonIsAsked) {
    // These answers are scripted so that edit and delete would succeed if the identifier check
    // were skipped. The empty Sent() below then shows that the check comes before any request.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/editing/box"));
    daemon.Answer(kWEXRequestDeleteAsset, Wire().Bool(true));
    const char* const words[] = {"edit",   "printconfig", "commit",   "revert",
                                 "delete", "status",      "validate", "installfromvdx"};
    // Near misses of an identifier: a letter O in the number, a trailing letter, kuid with three
    // numbers, no opening '<', the null form and plain text.
    const char* const texts[] = {"<KUID:424242:1O1>",
                                 "<kuid:424242:10l>",
                                 "<kuid:424242:101:0>",
                                 "kuid:424242:101>x",
                                 "<NULL>",
                                 "not a kuid"};
    // The argument is lowered for these words, yet the error quotes the text as typed.
    for (const char* word : words) {
        for (const char* text : texts) {
            EXPECT_EQ(Run({word, text}), -1) << word << ' ' << text;
            // Named as typed: the dispatcher lower-cases what the command reads.
            EXPECT_EQ(summary, OneError(std::string("<NULL> : \"") + text +
                                        "\" is not an asset identifier."))
                << word;
            EXPECT_EQ(out.str(), "") << word;
        }
    }
    // Every refusal happened before a request was sent.
    EXPECT_TRUE(daemon.Sent().empty());
    // The whole identifier, in any letter case, is taken.
    EXPECT_EQ(Run({"delete", "<KUID2:424242:101:0>"}), 0);
    EXPECT_EQ(summary, kClean);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestDeleteAsset).back().payload,
              Bytes(Wire().Kuid(424242, 101).Bool(false)));
}

// installfromvdx checks its identifier first and sends nothing for a malformed one.
TEST_F(Commands, InstallFromVdxWantsARealKUIDAndFailsWhenTheAssetIsNotThereAfterwards) {
    EXPECT_EQ(Run({"installfromvdx", "notakuid"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : \"notakuid\" is not an asset identifier."));
    EXPECT_TRUE(daemon.Sent().empty());
    // A daemon that cannot be asked installs nothing and makes nothing look installed.
    daemon.Unreachable(kWEXRequestUpdatedAsset);
    daemon.Unreachable(kWEXRequestAssetInfo);
    // The lost reply is named as well, so the user knows why.
    EXPECT_EQ(Run({"installfromvdx", "<kuid:12:34>"}), -1);
    // Two errors, both tagged with the asset: the not-installed error and the cause of the lost
    // reply.
    EXPECT_EQ(summary,
              "- <kuid:12:34> : Asset <kuid:12:34> was not installed.\n"
              "- <kuid:12:34> : The request got no reply: the asset-database daemon did not "
              "answer.\nOK (2 Errors, 0 Warnings)\n");
}

// Handle 7 is the handle a successful open returns.
TEST_F(Commands, EditPrintsTheEditFolderAndReleasesTheHandle) {
    // The open reply gives handle 7, a name and the editing folder. edit prints the folder after
    // the success prefix.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/editing/box"));
    EXPECT_EQ(Run({"edit", "<KUID:12:34>"}), 0);
    EXPECT_EQ(out.str(), "+ <kuid:12:34> : /u/editing/box\n");
    EXPECT_EQ(summary, kClean);
    // Exactly one open is sent, holding the identifier and a false flag. Exactly one close
    // follows, so the handle is released before the command returns.
    ASSERT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit).size(), 1u);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit)[0].payload,
              Bytes(Wire().Kuid(12, 34).Bool(false)));
    EXPECT_EQ(daemon.SentWithId(kWEXRequestCloseHandle).size(), 1u);
}

// The daemon stopped as the command ends: the close of its handle on the way out gets no reply.
// The work was done (the asset is open for edit): the command says so.
TEST_F(Commands, ACloseOnTheWayOutFailsNoCommandWhoseWorkIsDone) {
    // The open succeeds each time. Only the close on the way out is lost, and each cause is tried
    // in turn.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/editing/box"));
    for (WEXNoReplyCause cause : {WEXNoReplyCause::kLinkDropped, WEXNoReplyCause::kNotReached,
                                  WEXNoReplyCause::kDaemonStopped}) {
        // Scripted before the run, so the close is the request that gets no reply.
        daemon.Unreachable(kWEXRequestCloseHandle, cause);
        // The close count before this run, so that each iteration can check one more close was
        // sent.
        const size_t closes = daemon.SentWithId(kWEXRequestCloseHandle).size();
        EXPECT_EQ(Run({"edit", "<kuid:12:34>"}), 0);
        EXPECT_EQ(out.str(), "+ <kuid:12:34> : /u/editing/box\n");
        EXPECT_EQ(summary, kClean);
        // The close was sent, and its loss neither changed the exit code nor added a message.
        EXPECT_EQ(daemon.SentWithId(kWEXRequestCloseHandle).size(), closes + 1);
    }
}

// edit, commit and revert all open the asset first and stop when they get no handle.
TEST_F(Commands, AnAssetTheDaemonDoesNotOpenIsUnknown) {
    // Commit and revert go no further with no handle to work on.
    for (const char* word : {"edit", "commit", "revert"}) {
        // No answer at all is not "unknown": the daemon never said.
        daemon.Unreachable(kWEXRequestOpenAssetForEdit);
        daemon.Unreachable(kWEXRequestAssetInfo);
        EXPECT_EQ(Run({word, "<kuid2:12:34:5>"}), -1) << word;
        EXPECT_EQ(summary, OneError("<kuid2:12:34:5> : The request got no reply: the "
                                    "asset-database daemon did not answer."))
            << word;
        EXPECT_EQ(out.str(), "");
        // The all-ones handle is the reply scripted for an asset the daemon did not open. Each
        // word then fails with "Unknown AssetID."
        daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(0xFFFFFFFFFFFFFFFFull));
        EXPECT_EQ(Run({word, "<kuid2:12:34:5>"}), -1) << word;
        EXPECT_EQ(summary, OneError("<kuid2:12:34:5> : Unknown AssetID.")) << word;
    }
    // Commit and revert never send their own request without a handle.
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestCommitAsset).empty());
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestRevertAsset).empty());
}

// When the daemon says why it could not open an asset it holds (an editing copy it could not
// write), that reason is the command's error, not "Unknown AssetID.".
TEST_F(Commands, TheDaemonsReasonForNotOpeningAnAssetIsTheError) {
    // The reason holds a path and a system error text, and it must reach the summary unchanged.
    const KUID asset(12, 34, 5);
    const std::string reason =
        "unable to open for edit: cannot make the editing copy /u/editing/kuid2 12 34 5: "
        "cannot write /u/editing/.wextmp-1-1/mesh.im: No space left on device";
    // The all-ones handle plus a reported error. The reported reason replaces "Unknown AssetID."
    // as the only error.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(0xFFFFFFFFFFFFFFFFull));
    daemon.ReportError(kWEXRequestOpenAssetForEdit, asset, reason);
    // validate opens the asset as well, so it reports the same reason.
    for (const char* word : {"edit", "commit", "revert", "validate"}) {
        EXPECT_EQ(Run({word, "<kuid2:12:34:5>"}), -1) << word;
        EXPECT_EQ(summary, OneError("<kuid2:12:34:5> : " + reason)) << word;
        EXPECT_EQ(out.str(), "") << word;
    }
    // Neither commit nor revert is sent after a failed open.
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestCommitAsset).empty());
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestRevertAsset).empty());
}

// validate only reads the asset: it asks for a handle to read (the word 1 after the flag), so the
// daemon copies nothing and the asset is left as it was; the handle is closed afterwards. An
// asset the daemon does not open is unknown.
TEST_F(Commands, ValidateOpensTheAssetOnlyToRead) {
    // This reply leaves no build in the record, so validate stops short of asking for a validation
    // and still exits 0.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/local/box"));
    // No build in the record: too old to validate, so no validation is asked for.
    EXPECT_EQ(Run({"validate", "<kuid:12:34>"}), 0);
    ASSERT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit).size(), 1u);
    // The read open differs from edit's open only by the trailing kWEXOpenModeRead word.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestOpenAssetForEdit)[0].payload,
              Bytes(Wire().Kuid(12, 34).Bool(false).U32(kWEXOpenModeRead)));
    ASSERT_EQ(daemon.SentWithId(kWEXRequestCloseHandle).size(), 1u);
    // The close names handle 7, the handle the open returned.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestCloseHandle)[0].payload, Bytes(Wire().U64(7)));
    // An all-ones handle from a read open is reported as "Unknown AssetID.", as for edit.
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(Run({"validate", "<kuid:12:34>"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:34> : Unknown AssetID."));
}

// A request cut short is mostly followed by others the daemon, gone, cannot answer either (the
// handle closed at the command's end, the question whether a change landed): the one error
// names the cut request's own cause, not theirs.
TEST_F(Commands, ALostReplyIsReportedOnceWithTheCauseOfTheRequestThatWasCut) {
    using enum WEXNoReplyCause;
    // A record with a known build of 3.5, so validate goes on to the validation request instead of
    // stopping as too old.
    const KUID asset(12, 34);
    WEXAssetInfo sound;
    sound.asset = asset;
    sound.build = 3.5f;
    sound.buildKnown = true;
    TBuffer record;
    ASSERT_TRUE(WEXWriteAssetInfo(record, sound));
    // The serialised record, answered to every record request in each case below.
    const Bytes validatable(record.GetData(), record.GetData() + record.GetDataLength());
    // One request whose reply is lost, with the cause the script reports for it.
    struct Lost {
        uint32_t request;
        WEXNoReplyCause cause;
    };
    // A command, the requests it loses in order, and the cause its one error must name.
    struct Case {
        const char* word;
        std::vector<Lost> lost;
        std::string cause;
    };
    const Case cases[] = {
        {"validate",
         {{kWEXRequestValidation, kLinkDropped}, {kWEXRequestCloseHandle, kNotReached}},
         "the link to the asset-database daemon dropped before it answered"},
        {"validate",
         {{kWEXRequestValidation, kDaemonStopped}, {kWEXRequestCloseHandle, kLinkDropped}},
         "the asset-database daemon stopped before it answered"},
        {"commit",
         {{kWEXRequestCommitAsset, kLinkDropped},
          {kWEXRequestAssetInfo, kNotReached},
          {kWEXRequestCloseHandle, kNotReached}},
         "the link to the asset-database daemon dropped before it answered"},
        {"status",
         {{kWEXRequestAssetInfo, kNotReached}},
         "the asset-database daemon could not be reached"},
    };
    // Each case builds its own script: the open and the record are answered, and then the listed
    // requests lose their reply.
    for (const Case& c : cases) {
        ScriptedTransport script;
        script.Answer(kWEXRequestOpenAssetForEdit,
                      Wire().U64(7).Name("Box").Text("/u/editing/box"));
        script.Answer(kWEXRequestAssetInfo, validatable);
        for (const Lost& l : c.lost)
            script.Unreachable(l.request, l.cause);
        // The unanswered-request count before the run, so that only this run's losses are
        // compared.
        const uint64_t before = WEXCountUnansweredRequests();
        // Each case fails with one error naming the first lost request's cause. The later losses
        // add no message.
        EXPECT_EQ(Run({c.word, "<kuid:12:34>"}), -1) << c.word;
        EXPECT_EQ(summary, OneError("<kuid:12:34> : The request got no reply: " + c.cause + "."))
            << c.word << ": " << c.cause;
        // Every lost reply still counts, but a handle's close: a daemon gone has forgotten its
        // handles, so that loss leaves nothing untold.
        const size_t counted = std::count_if(c.lost.begin(), c.lost.end(), [](const Lost& l) {
            return l.request != kWEXRequestCloseHandle;
        });
        EXPECT_EQ(WEXCountUnansweredRequests(), before + counted) << c.word;
    }
}

// Each of the three commands ends with the daemon's yes, its no, or no reply.
TEST_F(Commands, CommitRevertAndDeleteEndWithTheDaemonsAnswer) {
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/editing/box"));
    // Nor can the daemon be asked afterwards what became of the asset.
    daemon.Unreachable(kWEXRequestAssetInfo);
    struct Case {
        const char* word;
        uint32_t request;
        Bytes yes;
        Bytes no;
    };
    // commit's yes is true followed by a second Bool. revert and delete answer one Bool. Each no
    // is a lone false.
    const Case cases[] = {
        {"commit", kWEXRequestCommitAsset, Wire().Bool(true).Bool(false), Wire().Bool(false)},
        {"revert", kWEXRequestRevertAsset, Wire().Bool(true), Wire().Bool(false)},
        {"delete", kWEXRequestDeleteAsset, Wire().Bool(true), Wire().Bool(false)},
    };
    for (const Case& c : cases) {
        // The yes run exits 0, and its request carries the log of that very run.
        daemon.Answer(c.request, c.yes);
        EXPECT_EQ(Run({c.word, "<kuid:12:34>"}), 0) << c.word;
        EXPECT_EQ(daemon.SentWithId(c.request).back().resultsLog, log.get()) << c.word;
        // A bare no fails with -1.
        daemon.Answer(c.request, c.no);
        EXPECT_EQ(Run({c.word, "<kuid:12:34>"}), -1) << c.word;
        // No reply fails with -1, and the cause is the only error.
        daemon.Unreachable(c.request);
        EXPECT_EQ(Run({c.word, "<kuid:12:34>"}), -1) << c.word;
        EXPECT_EQ(summary, OneError("<kuid:12:34> : The request got no reply: the asset-database "
                                    "daemon did not answer."))
            << c.word;
    }
    // delete sends the identifier followed by a false flag.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestDeleteAsset).back().payload,
              Bytes(Wire().Kuid(12, 34).Bool(false)));
}

TEST_F(Commands, PrintConfigDumpsTheTreeAsText) {
    // A config of two text tags, served as the reply to the config request.
    TDBTagRef config = souptest::NewContainer();
    WEXSetTextTag(config, "username", "Box");
    WEXSetTextTag(config, "kind", "scenery");
    daemon.Answer(kWEXRequestAssetConfig, Soup(config));
    EXPECT_EQ(Run({"printconfig", "<kuid:12:34>"}), 0);
    // The expected dump is the tree's own text form between a start line and an end line. The find
    // confirms that the text really holds the name.
    std::string text;
    ASSERT_TRUE(AppendTagTreeText(config, text));
    EXPECT_NE(text.find("\"Box\""), std::string::npos);
    EXPECT_EQ(out.str(), "+ Start of <kuid:12:34> dump\n" + text + "+ End of <kuid:12:34> dump\n");
    EXPECT_EQ(summary, kClean);

    // An empty config reply means the asset is not local: -1, and nothing printed.
    daemon.Answer(kWEXRequestAssetConfig, {});
    EXPECT_EQ(Run({"printconfig", "<kuid:12:34>"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:34> : Asset is not local."));
    EXPECT_EQ(out.str(), "");

    // No reply gives the cause of the lost reply instead of "not local", and still nothing is
    // printed.
    daemon.Unreachable(kWEXRequestAssetConfig);
    EXPECT_EQ(Run({"printconfig", "<kuid:12:34>"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:34> : The request got no reply: the asset-database "
                                "daemon did not answer."));
    EXPECT_EQ(out.str(), "");
}

// installcdp reads its argument as typed.
TEST_F(Commands, InstallCdpHandsTheDaemonThePathAsTyped) {
    // The reply scripted as a success: U32 1 and true.
    daemon.Answer(kWEXRequestInstallArchive, Wire().U32(1).Bool(true));
    EXPECT_EQ(Run({"installcdp", "/Media/My Assets.CDP"}), 0);
    std::vector<requesttest::SentMessage> sent = daemon.SentWithId(kWEXRequestInstallArchive);
    ASSERT_EQ(sent.size(), 1u);
    // The path is sent with its capitals and its space unchanged, followed by U32 2 and a false
    // flag.
    EXPECT_EQ(sent[0].payload, Bytes(Wire().Text("/Media/My Assets.CDP").U32(2).Bool(false)));
    // The install request carries the command's log.
    EXPECT_EQ(sent[0].resultsLog, log.get());

    // A reply of U32 0 and false fails the command.
    daemon.Answer(kWEXRequestInstallArchive, Wire().U32(0).Bool(false));
    EXPECT_EQ(Run({"installcdp", "/media/a.cdp"}), -1);
}

TEST_F(Commands, GenerateKuidPrintsTheNewKuid) {
    // The reply KUID is printed in the KUID2 form with capitals.
    daemon.Answer(kWEXRequestGenerateKUID, Wire().Kuid(123, 456, 3));
    EXPECT_EQ(Run({"generatekuid"}), 0);
    EXPECT_EQ(out.str(), "<KUID2:123:456:3>\n");
    // No answer is the null KUID: printed as the numbers are, and a failure.
    daemon.Unreachable(kWEXRequestGenerateKUID);
    EXPECT_EQ(Run({"generateKUID"}), -1);
    EXPECT_EQ(out.str(), "<KUID2:-1:4294967295:127>\n");
    // A daemon that could not store its counter hands out none, and says why.
    const std::string why = "the index /u/assets.wbi cannot be written: database or disk is full";
    // A null KUID followed by a text is reported with that text as the reason.
    daemon.Answer(kWEXRequestGenerateKUID, Wire().Kuid(-1, -1, 127).Text(why));
    EXPECT_EQ(Run({"generatekuid"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : No KUID was generated: " + why + "."));
    // One with no user id to make one from says only the null KUID.
    daemon.Answer(kWEXRequestGenerateKUID, Wire().Kuid(-1, -1, 127));
    EXPECT_EQ(Run({"generatekuid"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : No KUID was generated: the asset database has no valid "
                                "user id to make one from."));
}

TEST_F(Commands, ListBuildsWritesTheDaemonsTextToTheFile) {
    testsupport::TempDir dir;
    // The daemon's list, written to a file that already holds other content.
    daemon.Answer(kWEXRequestInstalledBuilds, Wire().Name("49922,50001"));
    const std::string file = dir / "Builds.TXT";
    dir.Write("Builds.TXT", "old contents that are replaced");
    EXPECT_EQ(Run({"listbuilds", file}), 0);
    // The old content is replaced, and the line ends with CR LF.
    EXPECT_EQ(dir.Read("Builds.TXT"), "49922,50001\r\n");
    EXPECT_EQ(summary, kClean);

    // ClearSent, and then the empty Sent() afterwards, show that a file that cannot be opened
    // stops the command before any request.
    daemon.ClearSent();
    EXPECT_EQ(Run({"listbuilds", dir / "missing/builds.txt"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : Failed to open output file."));
    EXPECT_TRUE(daemon.Sent().empty());
}

TEST_F(Commands, RegisterAccountStoresTheLoginInTheInternetGroup) {
    // The group already holds a language and an old user name.
    TDBTagRef group = souptest::NewContainer();
    WEXSetTextTag(group, "language", "de");
    WEXSetTextTag(group, "username", "old");
    daemon.Answer(kWEXRequestReadSettings, Soup(group));
    EXPECT_EQ(Run({"registeraccount", "Ann", "Secret"}), 0);
    EXPECT_EQ(summary, kClean);
    std::vector<requesttest::SentMessage> writes = daemon.SentWithId(kWEXRequestWriteSettings);
    ASSERT_EQ(writes.size(), 1u);
    // The write payload is the group name followed by the soup. Skipping the encoded name's length
    // leaves the soup to read back.
    Bytes name = Wire().Name("internet");
    std::string soup(writes[0].payload.begin() + static_cast<long>(name.size()),
                     writes[0].payload.end());
    TDBTagRef stored = souptest::Read(soup);
    // The name and password are replaced and the language is kept, so the group that was read is
    // changed rather than rebuilt.
    EXPECT_EQ(WEXReadTextTag(stored, "username").view(), "Ann");
    EXPECT_EQ(WEXReadTextTag(stored, "password").view(), "Secret");
    EXPECT_EQ(WEXReadTextTag(stored, "language").view(), "de");

    // A daemon that does not answer is named as the cause.
    const std::string noReply =
        "- <NULL> : The request for Ann got no reply: the asset-database daemon did not answer.\n";
    // A lost write gives two errors: the command's own, and the named request with the user name.
    daemon.Unreachable(kWEXRequestWriteSettings);
    EXPECT_EQ(Run({"registeraccount", "Ann", "Secret"}), -1);
    EXPECT_EQ(summary, "- <NULL> : Unable to write internet settings.\n" + noReply +
                           "OK (2 Errors, 0 Warnings)\n");

    // A lost read stops the command before any write.
    daemon.ClearSent();
    daemon.Unreachable(kWEXRequestReadSettings);
    EXPECT_EQ(Run({"registeraccount", "Ann", "Secret"}), -1);
    EXPECT_EQ(summary, "- <NULL> : Unable to read internet settings.\n" + noReply +
                           "OK (2 Errors, 0 Warnings)\n");
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestWriteSettings).empty());
}

TEST_F(Commands, ASearchTheDaemonDoesNotAnswerIsAnError) {
    // An empty list would read as "no assets": no listing, no backup, no new consists.
    testsupport::TempDir dir;
    // One consist, so importconsists gets past reading its file to the search.
    dir.Write("list.txt", "train-0 { name \"Goods\" list { } }\n");
    // Every search goes unanswered.
    daemon.Unreachable(kWEXRequestSearchAssets);
    const struct {
        std::vector<std::string> args;
        std::string request;  // how the unanswered request is named
    } cases[] = {
        {{"authors"}, "The request"},
        {{"searchbycategory", "TV"}, "The request for tv"},
        {{"backupkeywords"}, "The request"},
        {{"importconsists", dir / "list.txt"}, "The request for " + dir / "list.txt"},
    };
    // Each command names the unanswered request in its own way. searchbycategory names its
    // argument lowered ("tv"), because its form is Lowered. importconsists names its path as
    // typed.
    for (const auto& [args, request] : cases) {
        EXPECT_EQ(Run(args), -1) << args[0];
        EXPECT_EQ(summary, "- <NULL> : The asset search failed.\n- <NULL> : " + request +
                               " got no reply: the asset-database daemon did not answer.\nOK "
                               "(2 Errors, 0 Warnings)\n")
            << args[0];
        EXPECT_EQ(out.str(), "") << args[0];
    }
    // No consist was created from a search that failed.
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestCreateAsset).empty());
}

TEST_F(Commands, StatusOfAnAssetTheDaemonCannotBeAskedAboutIsNotCalledUnknown) {
    // A lost record request is reported as the cause, not as an unknown asset.
    daemon.Unreachable(kWEXRequestAssetInfo);
    EXPECT_EQ(Run({"status", "<kuid:12:34>"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:34> : The request got no reply: the asset-database "
                                "daemon did not answer."));
    EXPECT_EQ(out.str(), "");
}

// The daemon goes after it answered the record and before the questions of the letters M and F
// (or between them): no line is printed with letters it never said, only the error.
TEST_F(Commands, AStatusLineHoldsOnlyWhatTheDaemonAnswered) {
    // The status line of an installed record, exactly as the command prints it.
    const Bytes installed = Info(KUID(12, 34), kWEXStatusInstalled);
    daemon.Answer(kWEXRequestAssetInfo, installed);
    EXPECT_EQ(Run({"status", "<kuid:12:34>"}), 0);
    EXPECT_EQ(out.str(), "+ <kuid:12:34> : eIadlmf :  : \n");
    // The number of record requests one status run sends.
    const size_t asked = daemon.SentWithId(kWEXRequestAssetInfo).size();
    ASSERT_GE(asked, 3u) << "the letters M and F are asked on their own";
    // Each cut point from 1 to asked-1 lets that many record requests be answered and drops the
    // rest. Every cut must fail and print nothing.
    for (size_t answered = 1; answered < asked; ++answered) {
        daemon.AnswerThenDrop(kWEXRequestAssetInfo, installed, answered,
                              WEXNoReplyCause::kLinkDropped);
        EXPECT_EQ(Run({"status", "<kuid:12:34>"}), -1) << answered;
        EXPECT_EQ(out.str(), "") << answered;
        EXPECT_EQ(summary, OneError("<kuid:12:34> : The request got no reply: the link to the "
                                    "asset-database daemon dropped before it answered."))
            << answered;
    }
}

// "authors" asks for every asset's record; the first that gets no reply ends it, named, and
// no partial list is printed; the requests after it are not sent.
TEST_F(Commands, AuthorsStopsAtTheFirstAssetWithoutARecord) {
    // The search finds three assets. The first record request is lost, and the command stops
    // there.
    daemon.Answer(kWEXRequestSearchAssets, Wire().U32(3).Kuid(12, 1).Kuid(12, 2).Kuid(13, 1));
    daemon.Unreachable(kWEXRequestAssetInfo);
    EXPECT_EQ(Run({"authors"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:1> : The request got no reply: the asset-database "
                                "daemon did not answer."));
    EXPECT_EQ(out.str(), "");
    // One record request only: it carries the first identifier and an all-ones word. The other two
    // were never sent.
    ASSERT_EQ(daemon.SentWithId(kWEXRequestAssetInfo).size(), 1u);
    EXPECT_EQ(daemon.SentWithId(kWEXRequestAssetInfo)[0].payload,
              Bytes(Wire().Kuid(12, 1).U32(0xFFFFFFFFu)));
}

// The authors' names are asked for once every record is in, each author once: asked for as
// each first appears, every one would wait behind the records still on their way. A name that
// gets no reply ends the command as a record would, naming the first asset of that author.
TEST_F(Commands, AuthorsAsksEachAuthorsNameOnceAfterTheRecords) {
    // Every record names author 7330, so its name is asked for only once, after all three records.
    constexpr int32_t kAuthor = 7330;
    constexpr int32_t kSilentAuthor = 7331;
    WEXAssetInfo info;
    info.asset = KUID(kAuthor, 1);
    info.authorId = kAuthor;
    TBuffer record;
    ASSERT_TRUE(WEXWriteAssetInfo(record, info));
    daemon.Answer(kWEXRequestSearchAssets, Wire().U32(3).Kuid(12, 1).Kuid(12, 2).Kuid(13, 1));
    daemon.Answer(kWEXRequestAssetInfo,
                  Bytes(record.GetData(), record.GetData() + record.GetDataLength()));
    daemon.Answer(kWEXRequestAuthorRecord, Wire().U32(3).Name("Zed Works"));
    EXPECT_EQ(Run({"authors"}), 0);
    EXPECT_EQ(out.str(), "Zed Works\n");
    EXPECT_EQ(summary, kClean);
    std::vector<uint32_t> ids;
    for (const requesttest::SentMessage& m : daemon.Sent())
        ids.push_back(m.id);
    // The order of the requests: the search, the three records, and then one author request.
    EXPECT_EQ(ids, (std::vector<uint32_t>{kWEXRequestSearchAssets, kWEXRequestAssetInfo,
                                          kWEXRequestAssetInfo, kWEXRequestAssetInfo,
                                          kWEXRequestAuthorRecord}));
    // The author request names the author id.
    EXPECT_EQ(daemon.Sent().back().payload, Bytes(Wire().U32(kAuthor)));

    info.authorId = kSilentAuthor;
    // Reset clears the buffer, so the new record does not follow the old one.
    record.Reset();
    ASSERT_TRUE(WEXWriteAssetInfo(record, info));
    daemon.Answer(kWEXRequestAssetInfo,
                  Bytes(record.GetData(), record.GetData() + record.GetDataLength()));
    // The author's name now goes unanswered. The error names <kuid:12:1>, the first asset of that
    // author.
    daemon.Unreachable(kWEXRequestAuthorRecord);
    EXPECT_EQ(Run({"authors"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:12:1> : The request got no reply: the asset-database "
                                "daemon did not answer."));
    EXPECT_EQ(out.str(), "");
}

TEST_F(Commands, ImportConsistsStopsWhenTheDaemonMakesNoAsset) {
    testsupport::TempDir dir;
    // Two consists. The first already fails, so the second is never tried.
    dir.Write("list.txt",
              "train-0 { name \"Goods\" list { } }\ntrain-1 { name \"Mail\" list { } }\n");
    // The search finds nothing, so a create is asked for.
    daemon.Answer(kWEXRequestSearchAssets, Wire().U32(0));
    // The all-ones handle for the created asset fails the import with "Unknown AssetID."
    daemon.Answer(kWEXRequestCreateAsset, Wire().U64(0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(Run({"importconsists", dir / "list.txt"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : Unknown AssetID."));
    // One create and no commit: the import stops at the first failure.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestCreateAsset).size(), 1u);
    EXPECT_TRUE(daemon.SentWithId(kWEXRequestCommitAsset).empty());
}

TEST_F(Commands, ImportConsistsSaysWhyAListThatIsThereCannotBeRead) {
    testsupport::TempDir dir;
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "a {\n";
    dir.Write("deep.txt", nested);
    EXPECT_EQ(Run({"importconsists", dir / "deep.txt"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : The file " + dir / "deep.txt" +
                                " could not be read: containers nested deeper than 1000 levels at "
                                "line 1000."));
    // A file that is not there gives a different error from one that cannot be parsed.
    EXPECT_EQ(Run({"importconsists", dir / "missing.txt"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : Invalid input path."));
    // Neither file problem reaches the daemon.
    EXPECT_TRUE(daemon.Sent().empty());
}

TEST_F(Commands, VdxParseFolderTouchesNoAssetItCannotTellIsNotTheUsers) {
    testsupport::TempDir dir;
    // The folder roots are saved and pointed into the temp dir. This test has no ASSERT, so the
    // restore at its end always runs.
    const Kiv::File::Path install = GetInstallRoot(), data = GetDataRoot();
    SetFolderRoots(Kiv::File::Path(dir.path()), Kiv::File::Path(dir / "UserData"));
    // One asset folder, whose config gives <kuid:12:34>.
    dir.Write("assets/box/config.txt", "kuid <kuid:12:34>\nkind \"scenery\"\n");
    const struct {
        const char* why;
        bool reached;
        uint32_t status;
        bool itsOwn;  // the run installs the asset and takes it out again
    } cases[] = {
        {"not held", true, kWEXStatusUnknown, true},
        {"only offered by the service", true, kWEXStatusUnknown | kWEXStatusOnVendrix, true},
        {"installed", true, kWEXStatusInstalled, false},
        {"open for edit, never committed", true, kWEXStatusOpenForEdit, false},
        {"no answer", false, 0, false},
    };
    // Answers for the install and the delete, sent only when the run treats the asset as its own.
    daemon.Answer(kWEXRequestInstallFromPath, Wire().Kuid(12, 34).Bool(true));
    daemon.Answer(kWEXRequestDeleteAsset, Wire().Bool(true));
    for (const auto& c : cases) {
        // Each case counts only its own requests.
        daemon.ClearSent();
        if (c.reached) {
            daemon.Answer(kWEXRequestAssetInfo, Info(KUID(12, 34), c.status));
        } else {
            daemon.Unreachable(kWEXRequestAssetInfo);
        }
        // The exit code is not checked here, only the requests and the messages.
        Run({"vdxparsefolder", dir / "assets"});
        // Install and delete are sent only for an asset the database does not hold, or only offers
        // through the service. The run installs it and then takes it out again.
        EXPECT_EQ(daemon.SentWithId(kWEXRequestInstallFromPath).size(), c.itsOwn ? 1u : 0u)
            << c.why;
        EXPECT_EQ(daemon.SentWithId(kWEXRequestDeleteAsset).size(), c.itsOwn ? 1u : 0u) << c.why;
        // Held: listed from the database, and said.
        const bool held = c.reached && !c.itsOwn;
        EXPECT_EQ(daemon.SentWithId(kWEXRequestExportAsset).size(), c.reached ? 1u : 0u) << c.why;
        EXPECT_EQ(summary.find("! <kuid:12:34> : Left as it was:") != std::string::npos, held)
            << c.why << summary;
        // With no record answer nothing is installed, and the failure names the asset's folder.
        if (!c.reached) {
            EXPECT_NE(
                summary.find("- <NULL> : Failed to install asset from: " + dir / "assets/box"),
                std::string::npos)
                << summary;
        }
    }
    // Puts back the roots saved at the start.
    SetFolderRoots(install, data);
}

// Runs the repair with a sleep that returns at once, and puts default timing back after each test.
class RepairCommand : public Commands {
protected:
    void SetUp() override {
        WEXRepairTiming timing;
        timing.sleep = [](uint32_t) {};
        SetWEXRepairTiming(timing);
    }
    // The default timing, so tests that follow use the normal sleep.
    void TearDown() override { SetWEXRepairTiming({}); }
};

// The mode word is read lowered, so "EXTENDED" matches. No word and an empty word give the same
// mode.
TEST_F(RepairCommand, TheModeWordChoosesTheRepair) {
    struct Case {
        std::vector<std::string> args;
        uint32_t mode;
        bool announced;
    };
    const Case cases[] = {
        {{"repairdatabase"}, 100, true},
        {{"repairdatabase", ""}, 100, true},
        {{"RepairDatabase", "EXTENDED"}, 150, true},
        {{"repairdatabase", "base"}, 20, true},
        // The installer's mode prints nothing and has the daemon repair once more after.
        {{"repairdatabase", "patcher"}, 50, false},
    };
    for (const Case& c : cases) {
        // Each case counts only its own requests.
        daemon.ClearSent();
        EXPECT_EQ(Run(c.args), 0) << c.mode;
        EXPECT_EQ(out.str(),
                  c.announced ? "Repairing asset database (this may take some time)\n" : "");
        // One start request, carrying the mode's number.
        ASSERT_EQ(daemon.SentWithId(kWEXRequestStartRepair).size(), 1u) << c.mode;
        EXPECT_EQ(daemon.SentWithId(kWEXRequestStartRepair)[0].payload, Bytes(Wire().U32(c.mode)));
        // The last request sent: the patcher mode ends with the post-repair request, the others
        // with a progress request.
        EXPECT_EQ(daemon.Sent().back().id,
                  c.mode == 50 ? kWEXPostRepairDatabase : kWEXRequestRepairProgress);
        // No repair is left running once the command returns.
        EXPECT_FALSE(IsRepairRunning());
    }
}

TEST_F(RepairCommand, AnUnknownModeRunsNothing) {
    // An unknown mode word fails before any request is sent.
    EXPECT_EQ(Run({"repairdatabase", "everything"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : Unknown parameter."));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(daemon.Sent().empty());
}

TEST_F(RepairCommand, ARepairThatLoggedErrorsEndsWith255) {
    // The lost start request makes the repair log its errors.
    daemon.Unreachable(kWEXRequestStartRepair);
    // 255 is neither 0 nor kCommandFailed. RunCommand therefore keeps the code, and adds neither
    // the no-reply failure nor the silent-failure error.
    EXPECT_EQ(Run({"repairdatabase"}), 255);
    // The repair's own error, and the unanswered request named as its cause.
    EXPECT_EQ(log->GetErrorCount(), 2u);
    EXPECT_NE(summary.find("- <NULL> : The request got no reply: the asset-database daemon did "
                           "not answer.\n"),
              std::string::npos)
        << summary;
}

// createcdp against a scripted daemon, with the archive builder in place as start-up installs
// it.
class CreateCdpCommand : public Commands {
protected:
    // Installs the archive builder for each test and clears it afterwards, so other tests run
    // without it.
    void SetUp() override { WEXSetArchiveBuildCall(&CdpBuildArchiveFromExport); }
    void TearDown() override { WEXSetArchiveBuildCall(nullptr); }

    // The daemon's export of an asset: configuration, raw files.
    static Bytes Export(const KUID& asset, const char* needs) {
        TDBTagRef tree = souptest::NewContainer();
        TDBContainerTag::SetKUID(tree, Kiv::PString("kuid"), asset);
        TDBContainerTag::SetString(tree, Kiv::PString("kind"), Kiv::PString("scenery"));
        if (needs != nullptr)
            TDBContainerTag::SetKUID(tree, Kiv::PString("alias"), KUID::FromText(needs, false));
        TDBTagRef files = souptest::AddContainer(tree, "files");
        souptest::AddValue(files, "config.txt", kTagRaw, "kind \"scenery\"\n");
        return Soup(tree);
    }
};

// Bad output names and bad identifiers are refused before any request is sent.
TEST_F(CreateCdpCommand, ArgumentsAreCheckedBeforeTheDaemonIsAsked) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"createcdp"}, "<NULL> : Missing output path parameter."},
        {{"createcdp", ""}, "<NULL> : Missing output path parameter."},
        {{"createcdp", "out.zip", "<kuid:1:1>"},
         "<NULL> : The output filename must have a .cdp extension."},
        {{"createcdp", "out", "<kuid:1:1>"},
         "<NULL> : The output filename must have a .cdp extension."},
        {{"createcdp", "out.cdp", "<kuid:1:1>", "not an id"},
         "<NULL> : Invalid AssetID. \"not an id\" is not an asset identifier."},
        {{"createcdp", "out.cdp", "<NULL>"},
         "<NULL> : Invalid AssetID. \"<NULL>\" is not an asset identifier."},
        {{"createcdp", "out.cdp", "<kuid:1:1>", "<KUID:1:1O1>"},
         "<NULL> : Invalid AssetID. \"<KUID:1:1O1>\" is not an asset identifier."},
    };
    // Each case fails with one error.
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.args), -1) << c.message;
        EXPECT_EQ(summary, OneError(c.message));
    }
    EXPECT_TRUE(daemon.Sent().empty());
}

TEST_F(CreateCdpCommand, WritesAnArchiveOfTheExportedAssets) {
    testsupport::TempDir dir;
    // The output name keeps its letter case; the identifiers are read as typed.
    const std::string output = dir / "Out.CDP";
    // An installed record, so createcdp goes on to export.
    daemon.Answer(kWEXRequestAssetInfo, Info(KUID(1, 1), kWEXStatusInstalled));
    daemon.Answer(kWEXRequestExportAsset, Export(KUID(1, 1), "<kuid:9:9>"));
    // A kuid written in capitals is accepted.
    ASSERT_EQ(Run({"createcdp", output, "<KUID:1:1>"}), 0) << summary;
    EXPECT_EQ(summary, kClean);
    // Nothing is written to standard error on success.
    EXPECT_EQ(err.str(), "");

    const auto exports = daemon.SentWithId(kWEXRequestExportAsset);
    ASSERT_EQ(exports.size(), 1u);
    // The export request carries the identifier and U32 3.
    EXPECT_EQ(exports[0].payload, Bytes(Wire().Kuid(1, 1).U32(3)));

    CdpArchive archive;
    // Reading the archive back: an empty string means it opened without error.
    ASSERT_EQ(CdpOpen(archive, output).str(), "");
    ASSERT_EQ(CdpAssetCount(archive), 1u);
    TDBTagRef entry = CdpGetAsset(archive, 0);
    EXPECT_EQ(CdpAssetKUID(entry), KUID(1, 1));
    EXPECT_EQ(CdpAssetCompression(entry).str(), "LZSS");
    // Each packed asset carries a DSID that checks.
    EXPECT_TRUE(CdpCheckDsid(entry));
    TDBTagRef needed = TDBContainerTag::GetContainer(archive.root, Kiv::PString("kuid-table"));
    // The export's alias <kuid:9:9> is entry "0" of the kuid-table.
    EXPECT_EQ(TDBContainerTag::GetKUID(needed, Kiv::PString("0"), KUID::kNull), KUID(9, 9));
}

TEST_F(CreateCdpCommand, AnAssetThatIsNotInstalledEndsTheCommandAndKeepsTheOldFile) {
    testsupport::TempDir dir;
    // An old archive, which a refused command must leave as it was.
    const std::string output = dir.Write("out.cdp", "the old archive");
    const struct {
        const char* why;
        bool reached;
        uint32_t status;
    } cases[] = {
        {"not installed", true, kWEXStatusArchived},
        {"unknown to the daemon", true, kWEXStatusUnknown | kWEXStatusInstalled},
        {"no answer", false, 0},
    };
    // An archived asset, an unknown one (even with the installed bit set), and a lost reply all
    // fail before any export.
    for (const auto& c : cases) {
        daemon.ClearSent();
        if (c.reached) {
            daemon.Answer(kWEXRequestAssetInfo, Info(KUID(3, 3), c.status));
        } else {
            daemon.Unreachable(kWEXRequestAssetInfo);
        }
        EXPECT_EQ(Run({"createcdp", output, "<kuid:3:3>"}), -1) << c.why;
        EXPECT_EQ(summary, OneError(c.reached ? "<kuid:3:3> : Asset is not local."
                                              : "<kuid:3:3> : The request got no reply: the "
                                                "asset-database daemon did not answer."))
            << c.why;
        EXPECT_TRUE(daemon.SentWithId(kWEXRequestExportAsset).empty()) << c.why;
        // The old archive is still there: the file is not written while the command is refused.
        EXPECT_EQ(dir.Read("out.cdp"), "the old archive") << c.why;
    }
}

TEST_F(CreateCdpCommand, AnExportThatCannotBeArchivedIsAnError) {
    testsupport::TempDir dir;
    // The record says installed, so each case fails at the export.
    daemon.Answer(kWEXRequestAssetInfo, Info(KUID(1, 1), kWEXStatusInstalled));
    const struct {
        const char* why;
        bool reached;
        Bytes reply;
    } cases[] = {
        {"no answer", false, {}},
        {"an empty answer", true, {}},
        {"not a soup", true, Bytes{'j', 'u', 'n', 'k'}},
        {"an entry without a KUID", true, Soup(souptest::NewContainer())},
    };
    for (const auto& c : cases) {
        if (c.reached) {
            daemon.Answer(kWEXRequestExportAsset, c.reply);
        } else {
            daemon.Unreachable(kWEXRequestExportAsset);
        }
        // Each failure must leave no out.cdp behind.
        EXPECT_EQ(Run({"createcdp", dir / "out.cdp", "<kuid:1:1>"}), -1) << c.why;
        EXPECT_NE(summary.find(c.reached ? "- <kuid:1:1> : Unable to export the asset."
                                         : "- <kuid:1:1> : The request got no reply: the "
                                           "asset-database daemon did not answer."),
                  std::string::npos)
            << c.why << summary;
        EXPECT_FALSE(std::filesystem::exists(dir / "out.cdp")) << c.why;
    }

    // The same asset twice: the second is refused by the archive.
    daemon.Answer(kWEXRequestExportAsset, Export(KUID(1, 1), nullptr));
    EXPECT_EQ(Run({"createcdp", dir / "out.cdp", "<kuid:1:1>", "<kuid:1:1>"}), -1);
    EXPECT_EQ(summary, OneError("<kuid:1:1> : Unable to add content as an item with KUID "
                                "<kuid:1:1> is already present"));
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cdp"));
}

TEST_F(CreateCdpCommand, AFailedWriteNamesTheFileAndTheSystemsReason) {
    testsupport::TempDir dir;
    daemon.Answer(kWEXRequestAssetInfo, Info(KUID(1, 1), kWEXStatusInstalled));
    daemon.Answer(kWEXRequestExportAsset, Export(KUID(1, 1), nullptr));
    // A folder that is a file: the write fails as a full disk would, in the system's words.
    dir.Write("plain.txt", "a file");
    const std::string output = dir / "plain.txt/out.cdp";
    const std::string message = "Unable to write archive file " + output + ": Not a directory";
    EXPECT_EQ(Run({"createcdp", output, "<kuid:1:1>"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : " + message));
    // Standard error has it too, as callers of the command know it.
    EXPECT_EQ(err.str(), message + "\n");
}

// No identifiers: refused before the daemon is asked, and an archive already there is kept as it
// was rather than replaced by one of nothing.
TEST_F(CreateCdpCommand, NoAssetNamedIsRefusedAndKeepsTheArchiveThere) {
    testsupport::TempDir dir;
    daemon.Answer(kWEXRequestAssetInfo, Info(KUID(1, 1), kWEXStatusInstalled));
    daemon.Answer(kWEXRequestExportAsset, Export(KUID(1, 1), nullptr));
    // First a real archive is built at full.cdp, and its content and the request count are kept.
    ASSERT_EQ(Run({"createcdp", dir / "full.cdp", "<kuid:1:1>"}), 0) << summary;
    const std::string before = dir.Read("full.cdp");
    const size_t asked = daemon.Sent().size();

    // With no identifier the command is refused, and full.cdp keeps its content.
    EXPECT_EQ(Run({"createcdp", dir / "full.cdp"}), -1);
    EXPECT_EQ(summary, OneError("<NULL> : No asset identifier was given: name the assets to pack "
                                "after the output file."));
    EXPECT_EQ(dir.Read("full.cdp"), before);
    EXPECT_EQ(Run({"createcdp", dir / "none.cdp"}), -1);
    // No file is created for a refused run, and no request was sent after the first run.
    EXPECT_FALSE(std::filesystem::exists(dir / "none.cdp"));
    EXPECT_EQ(daemon.Sent().size(), asked);
}

TEST_F(CreateCdpCommand, FilesAnInstallWouldLeaveOutArePackedAndNamed) {
    testsupport::TempDir dir;
    // An export holding config.txt, a data.bin of another type, and a .svn folder.
    TDBTagRef tree = souptest::NewContainer();
    TDBContainerTag::SetKUID(tree, Kiv::PString("kuid"), KUID(1, 1));
    TDBTagRef files = souptest::AddContainer(tree, "files");
    souptest::AddValue(files, "config.txt", kTagRaw, "kind \"scenery\"\n");
    souptest::AddValue(files, "data.bin", kTagRaw, "another kind");
    souptest::AddValue(souptest::AddContainer(files, ".svn"), "entries.txt", kTagRaw, "x");
    daemon.Answer(kWEXRequestAssetInfo, Info(KUID(1, 1), kWEXStatusInstalled));
    daemon.Answer(kWEXRequestExportAsset, Soup(tree));
    EXPECT_EQ(Run({"createcdp", dir / "out.cdp", "<kuid:1:1>"}), 0);
    // Both skipped items are named in warnings, and the command still exits 0.
    EXPECT_EQ(summary,
              "! <kuid:1:1> : Packed the file 'data.bin', which installing the archive skips: "
              "files of its type are not installed.\n"
              "! <kuid:1:1> : Packed the folder '.svn', which installing the archive skips: its "
              "name is not allowed in an asset.\n"
              "OK (0 Errors, 2 Warnings)\n");
    CdpArchive archive;
    ASSERT_EQ(CdpOpen(archive, dir / "out.cdp").str(), "");
    TDBTagRef packed = CdpAssetFiles(CdpGetAsset(archive, 0));
    // data.bin is packed even though installing the archive skips it.
    EXPECT_TRUE(TDBContainerTag::HasTag(packed, Kiv::PString("data.bin")));
}

// A compiler driver that keeps what it was given.
std::vector<std::string> gCompilerArgs;
// Keeps the whole argv. "full.gs" sets a write failure and returns 1, "bad.gs" returns 3, and any
// other last argument returns 0.
int FakeCompiler(int argc, char** argv, std::string* writeFailure) {
    gCompilerArgs.assign(argv, argv + argc);
    if (gCompilerArgs.back() == "full.gs") {
        *writeFailure = "Unable to write output file: 'full.gsl': No space left on device.";
        return 1;
    }
    return gCompilerArgs.back() == "bad.gs" ? 3 : 0;
}

// COMPILE in capitals still matches. The compiler gets the line with argv[1] empty, followed by
// its own arguments as typed.
TEST_F(Commands, CompileHandsTheWholeLineToTheCompiler) {
    SetCompilerCommandLineMain(FakeCompiler);
    EXPECT_EQ(Run({"COMPILE", "-s", "Good.gs"}), 0);
    EXPECT_EQ(gCompilerArgs, (std::vector<std::string>{kProgram, "", "-s", "Good.gs"}));
    EXPECT_EQ(summary, kClean);
    // Clears the compiler entry, so no other test uses the fake.
    SetCompilerCommandLineMain(nullptr);
}

// A command given more than it reads says what it left alone, and ends as it would have without
// it: the run with the extra arguments gives the same exit code and the same summary, with one
// warning more.
TEST_F(Commands, ArgumentsACommandDoesNotReadAreNamedInAWarning) {
    // delete succeeds and searches find nothing, so each run ends the same way with or without the
    // extra arguments.
    daemon.Answer(kWEXRequestDeleteAsset, Wire().Bool(true));
    daemon.Answer(kWEXRequestSearchAssets, Wire().U32(0));
    // Worked example: for "searchbycategory -A CMP MESH", "-A" is lowered to "-a" and matches the
    // flag, so two arguments are read and MESH, at argv[4], is ignored. Without -A one is read,
    // and MESH is at argv[3].
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> extra;
        std::string warning;  // empty: none
    } cases[] = {
        {{"version"}, {"x"}, "The command version reads no arguments; ignored: \"x\"."},
        // The program's own options are not arguments, and an empty one holds nothing.
        {{"installedversion"},
         {"-KIVLOG", "Two Words", "", "NoRender", "-nowexclient", "-nostartwexdaemon", "Y"},
         "The command installedversion reads no arguments; ignored: \"Two Words\", \"Y\"."},
        {{"version"}, {"norender", "-kivlog", "-NoWexClient", "-nostartwexdaemon", "", ""}, ""},
        {{"delete", "<kuid:12:34>"},
         {"<KUID:12:35>"},
         "The command delete reads one asset identifier; ignored: \"<KUID:12:35>\"."},
        {{"delete", "<kuid:12:34:5>"},
         {"<kuid:12:35>"},
         "The command delete reads one asset identifier; ignored: \"<kuid:12:35>\"."},
        {{"status", ""},
         {"<kuid:12:35>"},
         "The command status reads one asset identifier; ignored: "
         "\"<kuid:12:35>\"."},
        {{"installcdp", ""},
         {"b.cdp"},
         "The command installcdp reads one archive path; ignored: "
         "\"b.cdp\"."},
        {{"registeraccount", "Ann", "Secret"},
         {"more"},
         "The command registeraccount reads a user name and a password; ignored: \"more\"."},
        {{"repairdatabase", "everything"},
         {"else"},
         "The command repairdatabase reads one optional mode word; ignored: \"else\"."},
        {{"searchbycategory", "-A", "CMP"},
         {"MESH"},
         "The command searchbycategory reads one category list, after an optional \"-a\"; "
         "ignored: \"MESH\"."},
        {{"searchbycategory", "CMP"},
         {"MESH"},
         "The command searchbycategory reads one category list, after an optional \"-a\"; "
         "ignored: \"MESH\"."},
        // Lists of any length.
        {{"echo", "a"}, {"b", "c"}, ""},
        {{"createcdp", "out.zip", "<kuid:1:1>"}, {"<kuid:1:2>"}, ""},
        {{"compile", "missing.gs"}, {"-s", "-bLog.txt"}, ""},
    };
    // The compile cases need the fake compiler.
    SetCompilerCommandLineMain(FakeCompiler);
    for (const auto& c : cases) {
        // The run without extras sets the expected exit code and summary.
        const int code = Run(c.args);
        std::string expected = summary;
        if (!c.warning.empty()) {
            // The warning goes before the summary line, which counts one warning more.
            const size_t last = expected.rfind("OK (");
            unsigned errors = 0, warnings = 0;
            ASSERT_EQ(std::sscanf(expected.c_str() + last, "OK (%u Errors, %u Warnings)", &errors,
                                  &warnings),
                      2);
            expected = expected.substr(0, last) + "! <NULL> : " + c.warning + "\nOK (" +
                       std::to_string(errors) + " Errors, " + std::to_string(warnings + 1) +
                       " Warnings)\n";
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        // The extras change only the summary, never the exit code.
        EXPECT_EQ(Run(args), code) << args[0];
        EXPECT_EQ(summary, expected) << args[0];
    }
    SetCompilerCommandLineMain(nullptr);
    // The asset named first is the one deleted.
    EXPECT_EQ(daemon.SentWithId(kWEXRequestDeleteAsset).back().payload,
              Bytes(Wire().Kuid(12, 34).Bool(false)));
}

// A failing command's summary counts the error that made it fail, whether the command knows
// the cause or only that the daemon said no without a word.
TEST_F(Commands, EveryFailureCountsItsError) {
    // The compiler and every scripted reply say no.
    SetCompilerCommandLineMain(FakeCompiler);
    daemon.Answer(kWEXRequestOpenAssetForEdit, Wire().U64(7).Name("Box").Text("/u/editing/box"));
    daemon.Answer(kWEXRequestCommitAsset, Wire().Bool(false));
    daemon.Answer(kWEXRequestRevertAsset, Wire().Bool(false));
    daemon.Answer(kWEXRequestDeleteAsset, Wire().Bool(false));
    daemon.Answer(kWEXRequestInstallArchive, Wire().U32(0).Bool(false));
    daemon.Answer(kWEXRequestGenerateKUID, Wire().NullKuid());
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"compile", "bad.gs"}, "<NULL> : The compile failed with 3 errors."},
        // The source compiled; its library could not be written: no compile error is claimed.
        {{"compile", "full.gs"},
         "<NULL> : Unable to write output file: 'full.gsl': No space left on device."},
        {{"generatekuid"},
         "<NULL> : No KUID was generated: the asset database has no valid user id to make one "
         "from."},
        {{"installcdp", "/media/a.cdp"}, "<NULL> : Not every asset of /media/a.cdp was installed."},
        // The daemon said no and nothing more.
        {{"commit", "<kuid:12:34>"}, "<kuid:12:34> : The command commit failed."},
        {{"revert", "<kuid:12:34>"}, "<kuid:12:34> : The command revert failed."},
        {{"delete", "<kuid:12:34>"}, "<kuid:12:34> : The command delete failed."},
    };
    // Each case fails with exactly one error. For commit, revert and delete the bare no leaves the
    // log with no error, so RunCommand's silent-failure report adds "The command <word> failed."
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.args), -1) << c.args[0];
        EXPECT_EQ(summary, OneError(c.error)) << c.args[0];
    }
    // Clears the compiler entry for the tests that follow.
    SetCompilerCommandLineMain(nullptr);
}

}  // namespace
