#pragma once

#include "fake_rasapi.h"

#include <windows.h>

#include <string>

namespace vantrel::test {

// fake_rasapi.dll beside the test, loaded by its path for as long as this
// object lives, with its two functions for the test.
struct FakeRasLibrary
{
    FakeRasLibrary();
    ~FakeRasLibrary();
    FakeRasLibrary(const FakeRasLibrary &) = delete;
    FakeRasLibrary &operator=(const FakeRasLibrary &) = delete;

    // What the last RasEnumConnectionsA call was handed.
    FakeRasCall call() const;

    std::wstring path;
    HMODULE module;
    // Sets the result and count that the following calls answer.
    FakeRasAnswerFunction answer = nullptr;
    FakeRasLastCallFunction lastCall = nullptr;
};

} // namespace vantrel::test
