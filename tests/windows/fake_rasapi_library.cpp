#include "fake_rasapi_library.h"

#include "check.h"
#include "files.h"

namespace vantrel::test {

FakeRasLibrary::FakeRasLibrary()
    : path(ownFolder() + L"\\fake_rasapi.dll")
    , module(LoadLibraryW(path.c_str()))
{
    CHECK(module != nullptr);
    answer = reinterpret_cast<FakeRasAnswerFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fakeRasAnswer")));
    lastCall = reinterpret_cast<FakeRasLastCallFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "fakeRasLastCall")));
    CHECK(answer && lastCall);
}

FakeRasLibrary::~FakeRasLibrary()
{
    FreeLibrary(module);
}

FakeRasCall FakeRasLibrary::call() const
{
    FakeRasCall seen{};
    lastCall(&seen);
    return seen;
}

} // namespace vantrel::test
