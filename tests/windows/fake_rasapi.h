#pragma once

#include <cstdint>

// A stand-in for the Remote Access library, built as fake_rasapi.dll: its
// RasEnumConnectionsA records what it was given, answers as told, and then
// scribbles over everything it was handed, as a real service may.

struct FakeRasCall
{
    std::uint32_t calls;           // how often the function was called
    std::uint32_t recordSizeField; // the record's first 32-bit field
    bool recordRestZero;           // the record's other 408 bytes all zero
    std::uint32_t bufferSize;
    std::uint32_t count;
};

using FakeRasAnswerFunction = void (*)(std::uint32_t result, std::uint32_t count);
using FakeRasLastCallFunction = void (*)(FakeRasCall *call);
