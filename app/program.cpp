#include "app/program.h"

#include "app/settings.h"
#include "app/system_services.h"
#include "app/window_set.h"
#include "platform/log.h"
#include "platform/standard_output.h"
#include "vantrel/config.h"
#include "vantrel/version.h"
#include "wizard/frm_update3.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QIcon>

#include <cstdio>

namespace vantrel {

namespace {

// The options of the command line; none of them changes what the program
// trusts.
struct Options
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Shows the version and the update settings in force.")};
};

// Text that the user asked for on the command line, where the user sees it:
// on standard output, or standard error for a mistake, when the program has
// them; otherwise (a Windows program started from Explorer) in a box.
void tell(const Services &services, const QString &text, bool mistake)
{
    if (hasStandardOutput()) {
        std::FILE *stream = mistake ? stderr : stdout;
        std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
        std::fflush(stream);
        return;
    }
    if (mistake) {
        services.messageBoxes->showFailure(text);
    } else {
        services.messageBoxes->MsgBox(text, BoxButtons::Ok, BoxIcon::Information, QString());
    }
}

QString versionText()
{
    return QStringLiteral("Vantrel %1 (%2)").arg(QLatin1String(VANTREL_VERSION_TEXT), QLatin1String(config::version));
}

// The update settings of vantrel.ini in the program's folder over those of
// services; a failure in the words the user reads.
Result takeSettingsFile(Services &services, SettingSources &sources)
{
    const ResultWith<QString> folder = services.programFolder->path();
    if (!folder) {
        return Result(Result::Kind::Settings,
                      QStringLiteral("The program's folder, and so its settings file, cannot be found: %1.")
                          .arg(folder.errorString()));
    }
    const QString path = FrmUpdate3::AddBackSlash(*folder) + QLatin1String(settingsFileName);
    const Result applied = applySettingsFile(path, services, sources);
    if (!applied) {
        return Result(applied.kind(), QStringLiteral("The update settings in %1 cannot be used: %2.")
                                          .arg(QDir::toNativeSeparators(path), applied.errorString()));
    }
    return applied;
}

int runWindows(QApplication &application, const Services &services)
{
    // The program's own icon, which message boxes show too. The library
    // leaves the application's icon alone: a host program has its own.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/vantrel.ico")));
    // The window set decides when the process ends: a hidden wizard window
    // is no reason to stay, and a closed message box is no reason to go.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowSet windows(services);
    QObject::connect(&windows, &WindowSet::lastWindowClosed, &application, [&] {
        // With a handler still waiting (a transfer on a hidden page) the
        // event loop cannot simply return: end the process at once.
        if (windows.handlerDepth() > 0) {
            windows.endProcess(0);
        }
        QApplication::quit();
    });
    windows.start();
    return QApplication::exec();
}

} // namespace

bool answersInText(int argc, char *[])
{
    // The program takes no argument but --help and --version: any other is a
    // mistake, said in text as well. Qt's own options (-platform) are not
    // taken; its environment variables (QT_QPA_PLATFORM) are.
    return argc > 1 && hasStandardOutput();
}

int runProgram(QCoreApplication &application)
{
    const SystemServices system;
    return runProgram(application, system.services(), QCoreApplication::arguments());
}

int runProgram(QCoreApplication &application, const Services &given, const QStringList &arguments)
{
    QCoreApplication::setApplicationName(QStringLiteral("Vantrel"));
    // No display name: Qt would append it to every title, and a title bar
    // shows the window's caption alone.
    QCoreApplication::setApplicationVersion(QStringLiteral(VANTREL_VERSION_TEXT));

    const Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Brings a program up to date over the Internet: the Update button of the main screen opens "
                       "the update wizard.\n\nThe update settings are the built-in ones, and those that %1 in the "
                       "program's folder sets in their place: its section [update] with the keys host, scheme and "
                       "public_keys.")
            .arg(QLatin1String(settingsFileName)));
    parser.addOption(options.help);
    parser.addOption(options.version);
    if (!parser.parse(arguments.isEmpty() ? QStringList{QCoreApplication::applicationFilePath()} : arguments)) {
        tell(given, parser.errorText() + QStringLiteral(" --help lists the options."), true);
        return 1;
    }
    if (!parser.positionalArguments().isEmpty()) {
        tell(given,
             QStringLiteral("Unexpected argument '%1'. --help lists the options.")
                 .arg(parser.positionalArguments().constFirst()),
             true);
        return 1;
    }
    if (parser.isSet(options.help)) {
        tell(given, parser.helpText().trimmed(), false);
        return 0;
    }

    Services services = given;
    SettingSources sources;
    const Result settings = takeSettingsFile(services, sources);
    if (parser.isSet(options.version)) {
        if (!settings) {
            tell(services, versionText() + QLatin1Char('\n') + settings.errorString(), true);
            return 1;
        }
        QStringList lines{versionText()};
        for (const QString &line : settingsInForce(services, sources)) {
            lines.append(QStringLiteral("  ") + line);
        }
        tell(services, lines.join(QLatin1Char('\n')), false);
        return 0;
    }
    if (!settings) {
        qCWarning(logSettings).noquote() << settings.errorString();
        services.messageBoxes->showFailure(settings.errorString() + QStringLiteral("\n\nThe program will now close."));
        return 1;
    }
    logSettingsInForce(services, sources);

    auto *windowed = qobject_cast<QApplication *>(&application);
    if (!windowed) {
        tell(services, QStringLiteral("The program's windows need a QApplication."), true);
        return 1;
    }
    return runWindows(*windowed, services);
}

} // namespace vantrel
