#pragma once

#include "elements/layout.h"
#include "platform/ports.h"

#include <QPixmap>
#include <QPointer>
#include <QRgb>
#include <QString>

#include <concepts>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

class QObject;
class QWidget;

namespace vantrel {

class Inet;
class PackageSink;
class FormWidget;
class Form;
struct Services;

// What a window needs from the set it belongs to: the platform services, the
// failure rule around its handlers, the message boxes, and the bookkeeping of
// shown, closed and discarded windows.
class FormHost
{
public:
    using Handler = void (Form::*)();

    virtual const Services &services() const = 0;

    // Runs a bound handler to its end. A failure that escapes it is logged on
    // standard error with the handler's name, shown in the error box in its
    // own words, and ends the process; after that no handler runs any more.
    virtual void runHandler(Form &form, Handler handler, const char *name) = 0;
    // Shows a message box through the platform and waits for its answer.
    virtual BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title) = 0;
    // Whether a handler waits for the answer to a message box.
    virtual bool messageBoxOpen() const = 0;
    virtual bool ended() const = 0;
    virtual int exitStatus() const = 0;
    // Ends the process through the platform; from then on no handler runs.
    virtual void endProcess(int status) = 0;

    // A window that a handler showed, or asked to show while it was on the
    // screen already.
    virtual void shownByHandler(QWidget &window) = 0;
    // Called when the user closed a window with its close box.
    virtual void closedByUser(Form &form) = 0;
    // Keeps a discarded window alive until no handler is running, so that a
    // handler waiting inside it (a message box, a transfer) never touches
    // freed controls.
    virtual void disposeWhenIdle(std::unique_ptr<QObject> window) = 0;

protected:
    ~FormHost() = default;
};

// A window class with a layout table of its own, known at compile time.
template<typename Window>
concept LaidOut = std::derived_from<Window, Form> && std::is_same_v<decltype(Window::layoutTable), const FormLayout &>;

// Where a name missing from a layout is reported. Not constexpr: a look-up
// that reaches it at compile time does not build, and the compiler's message
// names the control and the window class.
[[noreturn]] void noSuchControlInLayout(const char *control, const char *window);

// The name of a control of Window, looked up in its layout table when the
// program is compiled.
template<typename Window>
class ControlName
{
public:
    consteval ControlName(const char *name)
        : m_row(rowIn(Window::layoutTable, name, -1))
    {
        if (m_row < 0) {
            noSuchControlInLayout(name, Window::layoutTable.name);
        }
    }
    constexpr int row() const { return m_row; }

private:
    int m_row;
};

// The name of a control array of Window, checked in the same way.
template<typename Window>
class ArrayName
{
public:
    consteval ArrayName(const char *name)
        : m_name(name)
    {
        if (!hasArray(Window::layoutTable, name)) {
            noSuchControlInLayout(name, Window::layoutTable.name);
        }
    }
    constexpr const char *name() const { return m_name; }

private:
    const char *m_name;
};

// Message-box styles and answers, as the handlers pass and compare them.
// Form::MsgBox translates them to the platform's typed buttons and answers.
inline constexpr int vbOKOnly = 0;
inline constexpr int vbYesNo = 4;
inline constexpr int vbInformation = 64;
inline constexpr int vbOK = 1;
inline constexpr int vbYes = 6;
inline constexpr int vbNo = 7;

// The window kind. A Form object lives as long as the window set; the window
// and its controls are built from the layout on the first reference, and
// discarded again when the user closes the window with its close box. Fields
// of the derived window classes outlive the controls.
class Form
{
public:
    using Handler = FormHost::Handler;

    Form(FormHost &host, const FormLayout &layout);
    virtual ~Form();
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    const FormLayout &layout() const { return m_layout; }

    QString Caption();
    bool Visible();
    virtual void setVisible(bool visible);

    // Absent (not created, or discarded by the close box) versus hidden or shown.
    bool exists() const { return m_window != nullptr; }
    virtual bool isShown() const;

    // The top-level widget; a reference, so it builds the window when absent.
    QWidget &widget();
    // The live object behind a layout row; a reference.
    QObject &object(int row);
    int rowOf(std::string_view name, int index) const; // -1 when there is none

    // What the close box does: discards the window and its controls.
    void discard();

protected:
    // The set this window belongs to, as far as a window needs it.
    FormHost &host() const { return m_host; }

    // Binds a control's Click (buttons) or Timer (timers) event to a handler.
    template<typename Window>
    void bind(std::type_identity_t<ControlName<Window>> control, const char *name, void (Window::*handler)())
    {
        m_bindings.push_back({control.row(), static_cast<Handler>(handler), name});
    }

    // The platform operations, as handlers call them. A program that cannot
    // be started, and a connection query whose service cannot be reached,
    // are failures of the calling handler.
    int MsgBox(const QString &prompt, int buttons = 0, const QString &title = QString());
    ResultWith<QString> programFolder();
    void startProgram(const QString &path, int windowStyle);
    ConnectionQueryResult enumConnections();
    void endProcess(int status);

private:
    struct Window;
    struct Binding
    {
        int row;
        Handler handler;
        const char *name;
    };

    void reference();
    void build();

    FormHost &m_host;
    const FormLayout &m_layout;
    std::vector<Binding> m_bindings;
    std::unique_ptr<Window> m_window;
};

// A control as handlers reach it: through its window and its name (and index).
// Every access is a reference to the window, which builds it when absent.
class Control
{
public:
    // A handle member of a window class, checked against its layout when the
    // program is compiled.
    template<LaidOut Window>
    Control(Window &form, std::type_identity_t<ControlName<Window>> name)
        : Control(form, name.row())
    {}
    // The control at a row of its window's layout.
    Control(Form &form, int row)
        : m_form(&form)
        , m_row(row)
    {}

    // The Qt object behind the control, for code that needs it as Qt sees it
    // (measuring a label's text against its box). A reference to the window.
    QObject &object() const { return m_form->object(m_row); }

protected:
    template<typename T>
    T &as() const
    {
        return static_cast<T &>(m_form->object(m_row));
    }
    Form *m_form;
    int m_row;
};

class CommandButton : public Control
{
public:
    using Control::Control;
    QString Caption() const;
    bool Enabled() const;
    void setEnabled(bool enabled);
    bool Visible() const;
    void setVisible(bool visible);
};

class Label : public Control
{
public:
    using Control::Control;
    QString Caption() const;
    void setCaption(const QString &caption);
    bool Visible() const;
    void setVisible(bool visible);
    QRgb BackColor() const;
    void setBackColor(QRgb color);
};

class Timer : public Control
{
public:
    using Control::Control;
    bool Enabled() const;
    void setEnabled(bool enabled);
    int Interval() const;
};

class Image : public Control
{
public:
    using Control::Control;
    // The picture object: replacing it shares the picture, it does not copy it.
    QPixmap Picture() const;
    void setPicture(const QPixmap &picture);
    bool Visible() const;
};

class PictureBox : public Control
{
public:
    using Control::Control;
};

class Line : public Control
{
public:
    using Control::Control;
};

class ProgressBar : public Control
{
public:
    using Control::Control;
    float Value() const;
    // Writing a value outside Min..Max is a failure.
    void setValue(float value);
    float Min() const { return 0.0f; }
    float Max() const { return 100.0f; }
};

// The transfer control as handlers reach it.
class InetControl : public Control
{
public:
    using Control::Control;
    Result OpenURL(const QString &url, PackageSink &sink);
    // Runs step on the transfer thread while the page stays live, as OpenURL
    // runs a transfer (Inet::runOnTransferThread).
    Result runOnTransferThread(PackageSink &sink, const std::function<Result()> &step);
    bool StillExecuting() const;
    void Cancel();
};

// Controls that share one name and are told apart by an index.
template<typename Element>
class ControlArray
{
public:
    template<LaidOut Window>
    ControlArray(Window &form, std::type_identity_t<ArrayName<Window>> name)
        : m_form(&form)
        , m_name(name.name())
    {}
    // A missing index is a failure.
    Element operator()(int index) const;

private:
    Form *m_form;
    const char *m_name;
};

[[noreturn]] void failMissingElement(const char *name, int index);

template<typename Element>
Element ControlArray<Element>::operator()(int index) const
{
    const int row = m_form->rowOf(m_name, index);
    if (row < 0) {
        failMissingElement(m_name, index);
    }
    return Element(*m_form, row);
}

} // namespace vantrel
