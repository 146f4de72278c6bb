#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

namespace vantrel::test {

// A real zip archive holding one stored file of bytes that depend on their
// position and on the seed, so that packages differ and a shifted or lost
// chunk shows.
QByteArray zipPackage(qsizetype payloadBytes, int seed = 1);

// Files in folder whose names are not in keep: left-over temporary files.
QStringList strayFiles(const QDir &folder, const QStringList &keep = {QStringLiteral("update.zip")});

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace vantrel::test
