/*
 * Recognises the program's own option words and turns them into engine option text. The four words
 * live in one process-wide static, built once; ScanOwnOptions interns each lowercased argument and
 * compares it with them, while IsOwnOption compares case-insensitively without interning.
 */
#include "cli/own_options.h"

#include <initializer_list>

#include "foundation/statics.h"
#include "platform/kiv/base/pstring.h"
#include "platform/kiv/base/text.h"

namespace {

struct OptionWords {
    Kiv::PString noRender{"norender"};
    Kiv::PString kivLog{"-kivlog"};
    Kiv::PString noWexClient{"-nowexclient"};
    Kiv::PString noStartWexDaemon{"-nostartwexdaemon"};
};

const OptionWords& Words() {
    static const ProcessStatic<OptionWords> words("own option words");
    return words.Get();
}

// The namespace-scope initializer calls Words(), so the word set is built during static
// initialization and not on a command's first call.
[[maybe_unused]] const bool builtBeforeMain = (Words(), true);

}  // namespace

OwnOptions ScanOwnOptions(int argc, const char* const* argv) {
    const OptionWords& w = Words();
    OwnOptions options;
    for (int i = 0; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        // Lowercased before comparing, so "-KivLog" matches, because every stored word is
        // lowercase.
        Kiv::PString word = Kiv::PStringCache::Create(argv[i]).ToLower();
        if (word == w.noRender)
            options.renderOff = true;
        else if (word == w.kivLog)
            options.engineLogToStdOut = true;
        else if (word == w.noWexClient)
            options.wexClientEnabled = false;
        // "-nostartwexdaemon" is accepted and has nothing to change.
    }
    return options;
}

bool IsOwnOption(std::string_view word) {
    // Compared in place: any word a user types would otherwise be interned for good.
    const OptionWords& w = Words();
    for (const Kiv::PString* option : {&w.noRender, &w.kivLog, &w.noWexClient, &w.noStartWexDaemon})
        if (Kiv::EqualsIgnoreCase(word, option->view())) return true;
    return false;
}

std::string BuildEngineOptionString(const OwnOptions& options) {
    // Example: "norender" without "-kivlog" gives "-NullRender -LogFile=/dev/null ".
    std::string text = options.renderOff ? "-NullRender " : "-render=OpenGL -hidewindow ";
    text += options.engineLogToStdOut ? "-LogStdOut " : "-LogFile=/dev/null ";
    return text;
}
