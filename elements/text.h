#pragma once

#include <QString>

namespace vantrel {

// The rightmost length characters of text; the whole text when it is shorter.
inline QString Right(const QString &text, int length)
{
    return text.right(length);
}

} // namespace vantrel
