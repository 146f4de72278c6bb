#pragma once

#include "standins/standins.h"

#include <cstdio>
#include <functional>

namespace vantrel::test {

// Message boxes for helper processes: each box is answered OK (Yes for a
// Yes/No box) and reported on standard output, where the test that started
// the helper reads it. afterFailure runs once the error box is reported.
inline void printBoxes(FakeMessageBoxes &boxes, std::function<void()> afterFailure = {})
{
    boxes.whileOpen = [](const FakeMessageBoxes::Call &call) {
        std::printf("message box: %s\n", qPrintable(call.prompt));
    };
    boxes.onFailure = [afterFailure = std::move(afterFailure)](const QString &text) {
        std::printf("error box: %s: %s\n", applicationTitle, qPrintable(text));
        if (afterFailure) {
            afterFailure();
        }
        std::fflush(stdout);
    };
}

} // namespace vantrel::test
