// The script compiler's command-line driver as the "compile" command reaches it: the real
// driver unless a test puts another in its place.
#pragma once

#include <string>

// Compiles as its command line says: the switches and the source path follow from argv[2]
// (argv[1] is empty). 0 when the compile succeeded. When the source compiled but its library
// could not be written, `writeFailure` receives the message that names the file and the
// system's reason; it is left empty otherwise.
using CompilerCommandLineMain = int (*)(int argc, char** argv, std::string* writeFailure);

// Puts a driver in place of the compiler's (null gives the compiler back).
void SetCompilerCommandLineMain(CompilerCommandLineMain driver);
CompilerCommandLineMain GetCompilerCommandLineMain();
