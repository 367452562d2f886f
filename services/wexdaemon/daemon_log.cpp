#include "services/wexdaemon/daemon_log.h"

#include "platform/kiv/base/text.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "foundation/control_characters.h"
#include "platform/kiv/base/log.h"

namespace wexd {

void DaemonLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text;
    Kiv::AppendVFormat(text, format, args);
    va_end(args);
    // Lines name paths and assets' texts: a name holding a line end must not make a line that
    // reads as one the daemon wrote.
    Kiv::Log::Write("WEXDaemon> " + EscapeControlCharacters(text));
}

}  // namespace wexd
