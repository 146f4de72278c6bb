// Runs one handler whose platform operation fails, with the real "end the
// process" port, and reports on standard output what the error box said.

#include "app/window_set.h"
#include "platform/ports.h"
#include "printing_message_boxes.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

class UnboundQuery final : public vantrel::ConnectionQuery
{
public:
    vantrel::ConnectionQueryResult enumConnections() override
    {
        throw vantrel::Failure("Can't find DLL entry point RasEnumConnectionsA in RasApi32.DLL");
    }
};

class NoPrograms final : public vantrel::ProgramStarter
{
public:
    void startProgram(const QString &, int) override {}
};

class HereFolder final : public vantrel::ProgramFolder
{
public:
    QString path() const override { return QStringLiteral("/"); }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    vantrel::test::PrintingMessageBoxes boxes;
    UnboundQuery query;
    NoPrograms programs;
    HereFolder folder;
    const auto process = vantrel::makeSystemProcessControl();
    vantrel::Services services;
    services.messageBoxes = &boxes;
    services.programs = &programs;
    services.process = process.get();
    services.programFolder = &folder;
    services.connections = &query;
    vantrel::WindowSet windows(services);
    windows.start();
    windows.frmMenu.Command1_Click();
    QTimer::singleShot(0, [&] {
        windows.runHandler(windows.frmUpdate, static_cast<vantrel::Form::Handler>(&vantrel::FrmUpdate::Next_Click),
                           "Next_Click");
    });
    QTimer::singleShot(2000, [] {
        std::printf("handler went on\n");
        QApplication::exit(0);
    });
    return QApplication::exec();
}
