#pragma once

#include <QByteArray>

namespace vantrel::test {

// Bytes that look random and depend on seed alone, so that a fixture is the
// same in every run.
inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 0x9e3779b9u ^ seed;
    for (char &byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return data;
}

} // namespace vantrel::test
