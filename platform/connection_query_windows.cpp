#include "platform/failure.h"
#include "platform/ports.h"
#include "platform/windows/ras_query.h"

namespace vantrel {

namespace {

class WindowsConnectionQuery final : public ConnectionQuery
{
public:
    ConnectionQueryResult enumConnections() override
    {
        try {
            const win::RasQueryResult answer = win::enumRasConnections();
            return {answer.result, answer.connections};
        } catch (const win::BindFailure &failure) {
            throw Failure(failure.what());
        }
    }
};

} // namespace

std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery()
{
    return std::make_unique<WindowsConnectionQuery>();
}

} // namespace vantrel
