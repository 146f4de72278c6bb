#pragma once

#include <stdexcept>
#include <string>

namespace vantrel {

// A failing property access, method call or platform operation of a handler
// that does not handle it: a Failure that reaches the event binding shows the
// error box and ends the process. Operations at the platform's edge answer
// with a Result instead, which a handler reads with a plain if.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace vantrel
