#include "platform/standard_output.h"

namespace vantrel {

bool hasStandardOutput()
{
    // Text written where nothing reads it is lost, as a terminal program's
    // would be; there is no other place that a user looks for it.
    return true;
}

} // namespace vantrel
