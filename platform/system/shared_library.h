// Libraries loaded on first use. The program binds at start-up only what every command needs;
// a command that compresses a texture or draws text loads the library that does it when it
// first does, so that every other command starts without it. A library that cannot be loaded,
// or that lacks a symbol asked of it, is said in words (the file and the loader's reason),
// never found out by a crash.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace Sys {

class SharedLibrary {
public:
    // Loads a library by file name, where the dynamic loader looks for one (the program's run
    // path, which for the staged programs is their own folder, then the system's folders), with
    // every symbol it needs bound at once: one it lacks fails the load here, not a call later.
    // Null with `error` set (naming the file) when it cannot be loaded.
    static std::unique_ptr<SharedLibrary> Load(std::string_view file, std::string& error);

    // Never unloaded: what a library leaves behind (handlers run at exit, objects handed out)
    // must find its code to the end of the process.
    ~SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of an exported symbol; null with `error` set when the library has none.
    void* Find(const char* symbol, std::string& error) const;

    // Binds a function by its exported name; false with `error` set when there is none.
    template <class Function>
    bool Bind(Function*& slot, const char* symbol, std::string& error) const {
        slot = reinterpret_cast<Function*>(Find(symbol, error));
        return slot != nullptr;
    }

    const std::string& File() const { return file_; }

private:
    SharedLibrary(void* handle, std::string file) : handle_(handle), file_(std::move(file)) {}

    void* handle_;
    std::string file_;
};

}  // namespace Sys
