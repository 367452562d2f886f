#include "cli/batch_file.h"

#include <vector>

#include "cli/batch_line.h"
#include "foundation/paths.h"
#include "platform/kiv/base/file.h"

namespace {

// Reads the rest of a line that did not fit, so that the next read starts on the next line.
void SkipRestOfLine(Kiv::File& file, bool more) {
    std::string rest;
    while (more && file.ReadLine(rest, kBatchLineBufferSize, &more)) {
    }
}

// What a line that is not run holds, as its error says.
const char* FaultText(BatchLineFault fault) {
    switch (fault) {
        case BatchLineFault::kOpenQuote:
            return "a quote that is never closed";
        case BatchLineFault::kCarriageReturn:
            return "a carriage return that ends no line";
        case BatchLineFault::kZeroByte:
            return "a zero byte";
        case BatchLineFault::kNone:
            break;
    }
    return "";
}

int RunLine(const std::vector<std::string>& tokens, const char* argv0,
            const BatchCommandRunner& run) {
    std::vector<std::string> args;
    args.reserve(tokens.size() + 1);
    args.emplace_back(argv0 ? argv0 : "");
    args.insert(args.end(), tokens.begin(), tokens.end());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(args.size()), argv.data());
}

}  // namespace

Kiv::File::Path ResolveBatchFilePath(std::string_view name, std::string_view startFolder) {
    if (IsAbsolutePath(name) || startFolder.empty()) return Kiv::File::Path(name);
    return Kiv::File::Path(startFolder).AddPath(name);
}

int RunBatchFile(std::string_view name, std::string_view startFolder, const char* argv0,
                 const BatchCommandRunner& run, std::ostream& out, std::ostream& err) {
    Kiv::File::Path path = ResolveBatchFilePath(name, startFolder);
    if (!Kiv::File::IsPresent(path)) {
        err << "The file \"" << name << "\" does not exist, please specify a valid filename"
            << std::endl;
        return -1;
    }
    Kiv::File file;
    if (!Kiv::File::IsRegularFile(path) || !file.Open(path, Kiv::File::kModeRead)) {
        err << "The file \"" << name << "\" cannot be read, please specify a valid filename"
            << std::endl;
        return -1;
    }

    int exitCode = 0;
    size_t lineNumber = 0;
    std::string line;
    bool truncated = false;
    // One byte more than a line may hold, so that a line that just fits is told apart from one
    // that does not even when a carriage return ends it.
    while (file.ReadLine(line, kBatchLineMaxLength + 1, &truncated)) {
        ++lineNumber;
        if (truncated || line.size() > kBatchLineMaxLength) {
            SkipRestOfLine(file, truncated);
            err << "- Line " << lineNumber << " of \"" << name << "\" is longer than "
                << kBatchLineMaxLength << " bytes; it was not run." << std::endl;
            exitCode = -1;
            continue;
        }
        const BatchLineFault fault = FindBatchLineFault(line);
        // A line of blanks, even with a stray carriage return, holds nothing to lose.
        if (fault != BatchLineFault::kZeroByte && IsBlankBatchLine(line)) continue;
        if (fault != BatchLineFault::kNone) {
            err << "- Line " << lineNumber << " of \"" << name << "\" holds " << FaultText(fault)
                << "; it was not run." << std::endl;
            exitCode = -1;
            continue;
        }
        if (RunLine(TokenizeBatchLine(line), argv0, run) != 0) exitCode = -1;
        out << std::endl;
    }
    return exitCode;
}
