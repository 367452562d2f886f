/*
 * Drives a compile from a source name to a written library image. Compile resets a CompileState;
 * CompileModule then loads the main module, compiles its includes depth first, and analyses it.
 * Generate then runs over the whole state, and the file and cache entry points write it with
 * WriteLibrary into a buffer and out to disk. Modules are read from MemorySources, or from the
 * files found through IncludeFolders; both are process-wide statics, and CompileFile hands its
 * folder list to an IncludeFolderScope for the length of its compile. Errors are counted per parse
 * state and logged as lines, and each entry point returns the error total.
 */
#include "script/compiler/compiler_driver.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/control_characters.h"
#include "foundation/crc32.h"
#include "foundation/file_utils.h"
#include "foundation/tstream.h"
#include "platform/kiv/base/path.h"
#include "platform/kiv/base/text.h"
#include "script/compiler/analysis.h"
#include "script/compiler/code_generator.h"
#include "script/compiler/gs_parse.h"
#include "script/compiler/gs_source_file.h"
#include "script/compiler/library_writer.h"

namespace GSCompiler {

namespace {

// ASCII lower-casing, used so that module names and memory-source lookups ignore letter case.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Kiv::AsciiLower(c);
    return out;
}

// The message with a file's name in it, the name's control characters written out: a message
// is one line whatever the name holds.
std::string Format(const char* format, std::string_view value) {
    const std::string v = EscapeControlCharacters(value);
    // Measures with a null buffer first, then writes into size + 1 bytes to leave room for the
    // terminator, and trims to size. `format` must take exactly one %s.
    size_t size = std::snprintf(nullptr, 0, format, v.c_str());
    std::string out(size + 1, '\0');
    std::snprintf(out.data(), out.size(), format, v.c_str());
    out.resize(size);
    return out;
}

// The folder part of a path with its separator ("" for a bare name).
std::string FolderOf(std::string_view path) {
    // ':' counts as a separator too, so "src/a.gs" gives "src/" and "c:a.gs" gives "c:".
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

// An existing file for `name` in `folder`, letter case resolved; a ".gs" name also finds its
// ".gse" twin. Empty when there is none.
std::string FindInFolder(const std::string& folder, std::string_view name) {
    // An absolute name, or any name when the folder is empty, is used as given; otherwise it is
    // joined onto the folder.
    Kiv::File::Path path = Kiv::File::Path::IsAbsolute(name) || folder.empty()
                               ? Kiv::File::Path(name)
                               : Kiv::File::Path(folder).AddPath(name);
    std::string found = Kiv::File::ResolveCase(path.view());
    if (Kiv::File::IsRegularFile(found)) return found;
    // Only a ".gs" name gets a second try: when "a.gs" is missing, "a.gse" is looked for.
    if (!path.IsExt("gs")) return {};
    path.SetExt("gse");
    found = Kiv::File::ResolveCase(path.view());
    return Kiv::File::IsRegularFile(found) ? found : std::string();
}

// The error is counted even with no log, because the count is what the compile returns.
void Count(GSParseState& parse, MessageLog* log, const std::string& line) {
    ++parse.errors;
    if (log != nullptr) log->AddLine(line);
}

// Writes the library image to `path` through a temporary twin, so a failed write keeps the file
// that was there. Empty when it was written; otherwise the message that names the file, the step
// that failed and the system's reason. A full disk mostly lets the file be made and fails its
// writes or its flush, so "open" is said only when the file could not be made at all.
std::string WriteImage(const std::string& path, const ByteBuffer& image) {
    bool made = false;
    std::string reason;
    const bool written = WriteFileReplacing(
        path,
        [&](TStream& s) {
            made = true;
            // The write counts as done only if every byte was taken; a short write returns false
            // for WriteFileReplacing to report.
            return s.Write(image.GetData(), image.GetSize()) == image.GetSize();
        },
        &reason);
    if (written) return {};
    std::string line = (made ? "Unable to write output file: '" : "Unable to open output file: '") +
                       EscapeControlCharacters(path) + "'";
    // A reason from the system is appended after a colon, e.g. "Unable to write output file:
    // 'a.gsl': " followed by that reason and a full stop.
    return line + (reason.empty() ? "." : ": " + reason + ".");
}

// Reports a library that compiled but could not be written: the compile's one error, in the log
// and, for a caller that must not take it for a fault of the source, in `writeFailure`.
int OutputFailed(const std::string& line, MessageLog& log, std::string* writeFailure) {
    // The log line gets a trailing newline, while writeFailure receives the bare line. Returning 1
    // makes the write failure count as a single error.
    log.AddLine(line + "\n");
    if (writeFailure != nullptr) *writeFailure = line;
    return 1;
}

}  // namespace

// Function-local statics are built on first use and shared by every compile in the process.
std::vector<std::string>& IncludeFolders() {
    static std::vector<std::string> folders;
    return folders;
}

// LoadSource looks up the lower-cased bare file name, so only keys in that form can ever match;
// each value is the source text.
std::map<std::string, std::string>& MemorySources() {
    static std::map<std::string, std::string> sources;
    return sources;
}

// Keeps what follows the last '\\', '/' or ':': "a/b.gs" gives "b.gs", and a bare name comes back
// whole.
std::string StripToFileName(std::string_view text) {
    size_t cut = text.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

CompileState::CompileState(MessageLog* messages) : log(messages) {
    Reset();
}

// A new symbol table is made for each compile, and `main` is pointed at it and at the log again,
// since the old pointer would name the table just released. The counters and module ids restart at
// zero.
void CompileState::Reset() {
    classes.clear();
    symbols = std::make_unique<GSSymbolTable>();
    main.fileName.clear();
    main.nodes.Clear();
    main.root = nullptr;
    main.moduleIndex = 0;
    main.errors = main.warnings = 0;
    main.sourceCrc = main.nameCrc = 0;
    main.symbols = symbols.get();
    main.sink = log;
    nextModule = 0;
    moduleIds.clear();
    strings.Clear();
    includeDepth = 0;
}

// A memory source takes precedence over files; otherwise the folders are searched in order and the
// first match wins. The text is then parsed, and the checksums are stored in `parse` only after a
// successful parse.
bool LoadSource(CompileState& state, std::string_view moduleName, GSParseState& parse) {
    const std::string name(moduleName);
    std::string text;
    uint32_t sourceCrc = 0;
    auto memory = MemorySources().find(Lower(StripToFileName(name)));
    if (memory != MemorySources().end()) {
        text = memory->second;
        sourceCrc = Crc32(text.data(), text.size());
    } else {
        const std::vector<std::string>& folders = IncludeFolders();
        std::string found;
        for (const std::string& folder : folders) {
            found = FindInFolder(folder, name);
            if (!found.empty()) break;
        }
        // Only with no folders at all is an absolute name tried as given; with folders,
        // FindInFolder already uses an absolute name unchanged.
        if (found.empty() && folders.empty() && Kiv::File::Path::IsAbsolute(name))
            found = FindInFolder({}, name);
        GSSourceFile source;
        if (found.empty() || !source.Load("", found) || source.GetData() == nullptr) {
            std::string line = "Could not read file ";
            // The message names the last include folder, not the folder searched first, or none
            // when there are no folders.
            line += EscapeControlCharacters(folders.empty() ? "" : folders.back());
            line += " : " + EscapeControlCharacters(name) + ".";
            Count(parse, state.log, line);
            return false;
        }
        text.assign(source.GetData(), source.GetTextLength());
        sourceCrc = source.SourceChecksum();
    }
    // A source that starts with the UTF-8 byte order mark is refused before parsing.
    if (text.size() >= 3 && static_cast<uint8_t>(text[0]) == 0xEF &&
        static_cast<uint8_t>(text[1]) == 0xBB && static_cast<uint8_t>(text[2]) == 0xBF) {
        Count(parse, state.log,
              Format("'%s' appears to be UTF-8 encoded, please resave as ANSI.", name));
        return false;
    }
    if (ParseSource(parse, text.data(), text.size()) != ParseResult::kOk) return false;
    parse.sourceCrc = sourceCrc;
    // nameCrc ignores letter case and the folder, so "Dir/A.gs" and "a.gs" give the same value.
    parse.nameCrc = Crc32NoCase(StripToFileName(name).c_str());
    return true;
}

uint32_t CompileModule(CompileState& state, std::string_view moduleName, GSParseState& parse,
                       bool isMain) {
    const std::string name = Lower(moduleName);
    parse.fileName = name;
    parse.symbols = state.symbols.get();
    parse.sink = state.log;
    // The depth is checked before loading, so a chain deeper than kMaxIncludeDepth stops with one
    // error at the first module past the limit.
    if (state.includeDepth > kMaxIncludeDepth) {
        Count(parse, state.log, Format("Includes nest too deep at '%s'.", name));
        return parse.errors;
    }
    if (!LoadSource(state, name, parse)) return parse.errors;

    GSSymbolTable& symbols = *state.symbols;
    const std::string key = StripToFileName(name);
    GSDependentSymbol* module = symbols.FindDependent(key);
    if (module == nullptr) {
        module = symbols.NewDependent(key);
        if (module != nullptr && !symbols.Insert(module, nullptr, false)) module = nullptr;
    }
    // A module already marked hasScope under this key counts as an internal error. It returns 1
    // without adding to parse.errors.
    if (module == nullptr || module->hasScope) {
        if (state.log != nullptr) state.log->AddLine("Internal Compiler Error.");
        return 1;
    }
    module->hasScope = true;
    module->sourceCrc = parse.sourceCrc;
    module->nameCrc = parse.nameCrc;
    // Indexes follow load order: the main module gets 0, its first include 1, and that include's
    // own first include 2. moduleIds holds each module's checksum pair at the same position.
    module->moduleIndex = state.nextModule++;
    parse.moduleIndex = module->moduleIndex;
    state.moduleIds.emplace_back(parse.sourceCrc, parse.nameCrc);

    uint32_t sum = 0;
    ++state.includeDepth;
    for (SyntaxNode* n = parse.root; n != nullptr; n = n->next) {
        if (n->category != Category::kDeclaration || n->kind != Decl::kInclude) continue;
        const std::string included = StripToFileName(
            n->child[0] != nullptr && n->child[0]->value.text != nullptr ? n->child[0]->value.text
                                                                         : "");
        // A module is registered before its includes run, so an include already registered is
        // skipped; a file included twice, or in a cycle, is compiled once.
        if (symbols.FindDependent(included) != nullptr) continue;
        GSParseState fresh;
        // Each include gets a fresh parse state and is compiled as not main; its errors are added
        // to `sum`.
        uint32_t errors = CompileModule(state, included, fresh, false);
        if (errors != 0 && state.log != nullptr)
            state.log->AddLine(Format(".. while compiling '%s'", included));
        sum += errors;
    }
    --state.includeDepth;
    // Any error in an include stops the compile before this module is analysed, and the includes'
    // total is returned.
    if (sum != 0) return sum;

    // The count is cleared so that the result is the analysis's errors alone. A module with no
    // syntax tree counts as compiled without error.
    parse.errors = 0;
    if (parse.root == nullptr) return 0;
    Analyse(parse, !isMain);
    return parse.errors;
}

uint32_t Compile(CompileState& state, std::string_view sourceName) {
    std::string name(sourceName);
    // A scrambled source is compiled under its plain name; the loader finds the ".gse".
    if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".gse") name.pop_back();
    // Reset runs after the name is settled and before any module loads, so nothing from an earlier
    // compile carries over.
    state.Reset();
    uint32_t errors = CompileModule(state, name, state.main, true);
    if (errors != 0) {
        if (state.log != nullptr) state.log->AddLine(Format(".. while compiling '%s'", sourceName));
        return errors;
    }
    // Generate runs only when every module analysed cleanly; if it fails, one error and the code
    // generation line are added.
    if (!Generate(state)) {
        ++errors;
        if (state.log != nullptr) state.log->AddLine("\nInternal Code Generation Error...");
    }
    return errors;
}

// The source's own folder is searched first, then the given include folders. The output is named
// after the source with its last extension replaced by ".gsl" ("src/a.gs" gives "src/a.gsl"). It
// is written to the folder part of outputFolder, so "out/build" writes into "out/".
int CompileFile(std::string_view sourcePath, const std::string* outputFolder,
                const std::vector<std::string>& includeFolders, MessageLog& log,
                std::string* writeFailure) {
    if (writeFailure != nullptr) writeFailure->clear();
    std::vector<std::string> folders;
    folders.reserve(includeFolders.size() + 1);
    folders.push_back(FolderOf(sourcePath));
    folders.insert(folders.end(), includeFolders.begin(), includeFolders.end());
    IncludeFolderScope scope(std::move(folders));

    const std::string module = StripToFileName(sourcePath);
    const std::string folder =
        outputFolder != nullptr ? FolderOf(*outputFolder) : FolderOf(sourcePath);
    std::string base = module;
    // Only the last extension is removed: "a.b.gs" gives "a.b".
    size_t dot = base.rfind('.');
    if (dot != std::string::npos) base.resize(dot);

    auto state = std::make_unique<CompileState>(&log);
    // Compile gets only the bare file name; the file is found again through the include folders
    // set above.
    uint32_t errors = Compile(*state, module);
    if (errors != 0) return static_cast<int>(errors);
    ByteBuffer image(1024);
    if (!WriteLibrary(*state, sourcePath, image)) {
        log.AddLine("Internal Compiler Error.\n");
        return 1;
    }
    if (std::string failed = WriteImage(folder + base + ".gsl", image); !failed.empty())
        return OutputFailed(failed, log, writeFailure);
    return 0;
}

// A null or empty name returns 0 without compiling. With no log, messages go to a local log that
// is dropped. The image is copied out before the write, so the caller gets the bytes even if
// writing fails; a null outputPath skips writing.
int CompileForCache(const char* sourceName, const char* outputPath, MessageLog* log,
                    std::vector<uint8_t>* image, std::string* writeFailure) {
    if (writeFailure != nullptr) writeFailure->clear();
    if (sourceName == nullptr || *sourceName == '\0') return 0;
    MessageLog dropped;
    MessageLog& messages = log != nullptr ? *log : dropped;
    auto state = std::make_unique<CompileState>(&messages);
    uint32_t errors = Compile(*state, sourceName);
    if (errors != 0) return static_cast<int>(errors);
    ByteBuffer buffer(1024);
    if (!WriteLibrary(*state, sourceName, buffer)) {
        messages.AddLine(Format("Internal Compiler Error on '%s'.\n", sourceName));
        return 1;
    }
    if (image != nullptr) image->assign(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    if (outputPath == nullptr) return 0;
    if (std::string failed = WriteImage(outputPath, buffer); !failed.empty())
        return OutputFailed(failed, messages, writeFailure);
    return 0;
}

// An option's value is the text glued to its letter ("-pout/" gives "out/"), and the last argument
// without a dash becomes the input. -d prints the manual and returns 0 without compiling. The log
// lines then go, appended, to the build log and to stdout unless -s was given.
int CommandLineMain(int argc, char** argv, std::string* writeFailure) {
    if (writeFailure != nullptr) writeFailure->clear();
    MessageLog log;
    std::vector<std::string> includes;
    std::string input;
    std::string outputFolder;
    bool hasOutput = false;
    std::string buildLog;
    bool hasBuildLog = false;
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i] != nullptr ? argv[i] : "";
        if (arg[0] != '-') {
            input = arg;
            continue;
        }
        // A bare "-" gets an empty value and falls to the default case.
        const char* value = arg[1] != '\0' ? arg + 2 : arg + 1;
        switch (arg[1]) {
            case 'd': {
                std::string_view manual = ManualText();
                std::fwrite(manual.data(), 1, manual.size(), stdout);
                std::fputc('\n', stdout);
                std::fflush(stdout);
                return 0;
            }
            case 's':
                silent = true;
                break;
            case 'b':
                buildLog = value;
                hasBuildLog = true;
                break;
            case 'p':
                outputFolder = value;
                hasOutput = true;
                break;
            case 'i':
                includes.emplace_back(value);
                break;
            default:
                break;  // "-o", "-c", "-t", "-l" and the rest change nothing
        }
    }
    // The result stays 1 when only the usage text is printed.
    int result = 1;
    if (input.empty()) {
        const std::string name = StripToFileName(argc > 0 && argv[0] != nullptr ? argv[0] : "");
        std::printf("ORVEL VuruDadeda Compiler V%4.2f\n\n", static_cast<double>(kCompilerVersion));
        std::printf("%s returns number of compile errors\n", name.c_str());
        std::printf("%s <option> <option>..\nwhere <option> is one of the following\n\n",
                    name.c_str());
        std::fputs(
            "<-d> print documentation, u might wanna pipe it to a text document =)\n"
            "<-s> silent\n"
            "<-bfilename> dump the build info (compile log) to file\n"
            "<-ppathname> output path\n"
            "<-ofilename> output library filename\n"
            "<filename> input source file\n"
            "<-ipathname> additional include path\n",
            stdout);
    } else {
        result =
            CompileFile(input, hasOutput ? &outputFolder : nullptr, includes, log, writeFailure);
    }
    // "a+" appends, so a build log grows across runs; a build log that cannot be opened is skipped
    // without a message.
    FILE* file = hasBuildLog ? std::fopen(buildLog.c_str(), "a+") : nullptr;
    for (const std::string& line : log.Lines()) {
        if (file != nullptr) std::fprintf(file, "%s\n", line.c_str());
        if (!silent) std::printf("%s\n", line.c_str());
    }
    if (file != nullptr) std::fclose(file);
    std::fflush(stdout);
    return result;
}

}  // namespace GSCompiler
