#include "platform/standard_output.h"

#include <windows.h>

namespace vantrel {

bool hasStandardOutput()
{
    // A GUI program gets handles only when its starter passes them: cmd.exe
    // does for "> file" and "|", Explorer never does. A handle of an unknown
    // type leads nowhere a user reads.
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    return output != nullptr && output != INVALID_HANDLE_VALUE && GetFileType(output) != FILE_TYPE_UNKNOWN;
}

} // namespace vantrel
