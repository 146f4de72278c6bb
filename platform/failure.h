#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

// A failing property access, method call or platform operation. Outside the
// one handler that passes over its failures, a Failure that reaches the event
// binding shows the error box and ends the process.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Thrown by a fake "end the process" port in tests so that the calling
// handler stops where the real process would have stopped.
class ProcessEnded
{
public:
    explicit ProcessEnded(int status)
        : exitStatus(status)
    {}
    int exitStatus;
};

} // namespace vantrel
