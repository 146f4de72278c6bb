/*
 * Answers the connection query through the Remote Access Service wrapper. The service's own result
 * code travels beside the count, while a BindFailure is turned into a System Result, so callers
 * need not catch it.
 */
#include "platform/ports.h"
#include "platform/windows/ras_query.h"

namespace vantrel {

namespace {

class WindowsConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override
    {
        try {
            const win::RasQueryResult answer = win::enumRasConnections();
            return ConnectionQueryResult{answer.result, answer.connections};
        } catch (const win::BindFailure &failure) {
            return Result(Result::Kind::System, QString::fromUtf8(failure.what()));
        }
    }
};

} // namespace

std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery()
{
    return std::make_unique<WindowsConnectionQuery>();
}

} // namespace vantrel
