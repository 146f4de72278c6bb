#include "platform/http_transfer.h"

namespace vantrel {

// On Windows the program carries a static libcurl with Schannel: there is
// nothing to load.
ResultWith<std::unique_ptr<Transfer>> makeTransfer()
{
    return std::unique_ptr<Transfer>(std::make_unique<HttpTransfer>());
}

} // namespace vantrel
