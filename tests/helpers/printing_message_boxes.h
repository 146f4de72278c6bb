#pragma once

#include "platform/ports.h"

#include <cstdio>
#include <functional>

namespace vantrel::test {

// Message boxes for helper processes: each box is answered OK and reported on
// standard output, where the test that started the helper reads it.
class PrintingMessageBoxes final : public MessageBoxes
{
public:
    int MsgBox(const QString &prompt, int, const QString &) override
    {
        std::printf("message box: %s\n", qPrintable(prompt));
        return vbOK;
    }

    void showFailure(const QString &text) override
    {
        std::printf("error box: %s: %s\n", applicationTitle, qPrintable(text));
        if (afterFailure) {
            afterFailure();
        }
        std::fflush(stdout);
    }

    std::function<void()> afterFailure;
};

} // namespace vantrel::test
