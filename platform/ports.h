#pragma once

#include "platform/connection_count.h"
#include "platform/result.h"

#include <QString>

#include <memory>

// The operating-system services that handlers call, each a small interface
// with one real implementation per platform and a stand-in in standins/.

namespace vantrel {

inline constexpr char applicationTitle[] = "Vantrel";

// What a message box offers, the picture beside its text, and what the user
// pressed. The handlers' own style numbers are translated to these in
// Form::MsgBox.
enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Information };
enum class BoxAnswer { Ok, Yes, No };

class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;
    // Shows a box modal to the whole application and returns the button
    // pressed; a Yes/No box answers No when it is closed without a choice.
    // An empty title shows the application title.
    virtual BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title) = 0;
    // The error box for a failure that ends the process.
    virtual void showFailure(const QString &text) = 0;
};

// Window style for a started program: shown minimised, with the focus.
inline constexpr int vbMinimizedFocus = 2;

class ProgramStarter
{
public:
    virtual ~ProgramStarter() = default;
    // Starts the program at the absolute path, without arguments and without
    // waiting for it; a System failure naming the path and the system's
    // reason when it cannot be started.
    virtual Result startProgram(const QString &path, int windowStyle) = 0;
};

class ProcessControl
{
public:
    virtual ~ProcessControl() = default;
    // Ends the process at once with the exit status. The real one does not
    // return. A stand-in that cannot end the process throws instead, so that
    // the handler stops where the process would have: the window set, which
    // has taken the process as ended before it calls this, lets it unwind.
    virtual void endProcess(int status) = 0;
};

class ProgramFolder
{
public:
    virtual ~ProgramFolder() = default;
    // The folder of the running program's own file, without a trailing
    // separator except at the root; a System failure when the system cannot
    // tell the program's path.
    virtual ResultWith<QString> path() const = 0;
};

class ConnectionQuery
{
public:
    virtual ~ConnectionQuery() = default;
    // Asks for the active connections and returns the count as the page
    // reads it: on Windows the Remote Access Service's connections, or one
    // when it has none and the system says the machine is on the Internet
    // (countConnections()); elsewhere the network interfaces in use. A System
    // failure when the service itself cannot be reached (a library or
    // function that cannot be bound).
    virtual ResultWith<ConnectionQueryResult> enumConnections() = 0;
};

// The real implementations for the platform the program was built for.
std::unique_ptr<MessageBoxes> makeSystemMessageBoxes();
std::unique_ptr<ProgramStarter> makeSystemProgramStarter();
std::unique_ptr<ProcessControl> makeSystemProcessControl();
std::unique_ptr<ProgramFolder> makeSystemProgramFolder();
std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery();

} // namespace vantrel
