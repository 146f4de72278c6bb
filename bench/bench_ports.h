/*
 * Answers the program's platform calls with fixed results, so a benchmark needs no user. Ports
 * owns the objects and services() hands out their addresses, so a Ports must outlive everything
 * that uses its Services.
 */
#pragma once

#include "app/window_set.h"
#include "platform/ports.h"

#include <QString>
#include <cstdio>

// Small ports for the benchmark programs: no box ever opens, nothing is
// started, and the connection query always finds one connection.
namespace vantrel::bench {

class QuietMessageBoxes final : public MessageBoxes
{
public:
    int MsgBox(const QString &, int buttons, const QString &) override
    {
        // Only the low three bits choose the button set, so an icon flag is masked off: 4 + 32 =
        // 36, and 36 & 7 is 4, a yes/no question.
        return (buttons & 0x7) == vbYesNo ? vbYes : vbOK;
    }
    void showFailure(const QString &text) override
    {
        std::fprintf(stderr, "failure: %s\n", qPrintable(text));
        failed = true;
    }
    // Stays true after the first failure; nothing here resets it.
    bool failed = false;
};

class NoPrograms final : public ProgramStarter
{
public:
    void startProgram(const QString &, int) override {}
};

class ThrowingProcessControl final : public ProcessControl
{
public:
    // Leaves by exception, so the caller's next statement never runs and the stack unwinds with
    // the status.
    void endProcess(int status) override { throw ProcessEnded(status); }
};

class FixedProgramFolder final : public ProgramFolder
{
public:
    // Read at each call, so a folder set after services() still counts.
    QString path() const override { return folder; }
    QString folder;
};

class OneConnection final : public ConnectionQuery
{
public:
    ConnectionQueryResult enumConnections() override { return {0, 1}; }
};

struct Ports
{
    QuietMessageBoxes messageBoxes;
    NoPrograms programs;
    ThrowingProcessControl process;
    FixedProgramFolder programFolder;
    OneConnection connections;

    Services services(const QString &updateHost = QStringLiteral("127.0.0.1:9"))
    {
        Services services;
        services.messageBoxes = &messageBoxes;
        services.programs = &programs;
        services.process = &process;
        services.programFolder = &programFolder;
        services.connections = &connections;
        services.updateHost = updateHost;
        return services;
    }
};

} // namespace vantrel::bench
