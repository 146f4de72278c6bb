#pragma once

#include "elements/services.h"
#include "platform/result.h"

#include <QString>
#include <QStringList>

namespace vantrel {

// Where each update setting in force came from, as the log and --version
// name it: "built in", "set by the program" (a host program's, through the
// public header) or the settings file's name.
struct SettingSources
{
    QString host = builtIn();
    QString scheme = builtIn();
    QString publicKeys = builtIn();
    // The settings file that the program looked for, and whether it was
    // there; none for a host program's wizard, which reads no file.
    QString settingsFile;
    bool settingsFileFound = false;

    static QString builtIn() { return QStringLiteral("built in"); }
    static QString setByProgram() { return QStringLiteral("set by the program"); }
};

// The program's settings file, in the program's folder.
inline constexpr char settingsFileName[] = "vantrel.ini";

// Takes the update settings of the INI file at path over those of services:
// its section [update] with the keys host, scheme and public_keys (keys
// separated by commas), each of which it may leave out. Done and nothing
// changed when there is no file. Otherwise all of them or none: a Settings
// failure that says why, with services and sources as they were, when the
// file is not a regular file, cannot be read, is longer than 64 KiB, is not
// UTF-8, has a line that is not a [section], key = value or ; comment, sets
// a key twice or one other than those three, or gives a value that
// checkUpdateSettings refuses.
Result applySettingsFile(const QString &path, Services &services, SettingSources &sources);

// The settings in force as --version shows them, one per line, each with
// where it came from, the id of each trusted key, and the settings file.
QStringList settingsInForce(const Services &services, const SettingSources &sources);

// Records the settings in force under vantrel.settings, one line each.
void logSettingsInForce(const Services &services, const SettingSources &sources);

} // namespace vantrel
