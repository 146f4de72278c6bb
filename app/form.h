#pragma once

#include "app/layout.h"

#include <QPixmap>
#include <QPointer>
#include <QRgb>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QObject;
class QWidget;

namespace vantrel {

class Inet;
class PackageSink;
class TransferResult;
class WindowSet;
class FormWidget;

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
    using Handler = void (Form::*)();

    Form(WindowSet &windows, const FormLayout &layout);
    virtual ~Form();
    Form(const Form &) = delete;
    Form &operator=(const Form &) = delete;

    const FormLayout &layout() const { return m_layout; }
    WindowSet &windows() const { return m_windows; }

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
    int rowOf(const char *name, int index) const; // -1 when there is none

    // What the close box does: discards the window and its controls.
    void discard();

protected:
    // Binds a control's Click (buttons) or Timer (timers) event to a handler.
    template<typename Window>
    void bind(const char *control, const char *name, void (Window::*handler)())
    {
        m_bindings.push_back({control, static_cast<Handler>(handler), name});
    }

    // The platform operations, as handlers call them.
    int MsgBox(const QString &prompt, int buttons = 0, const QString &title = QString());
    QString programFolder();
    void startProgram(const QString &path, int windowStyle);
    void endProcess(int status);

private:
    struct Window;
    struct Binding
    {
        const char *control;
        Handler handler;
        const char *name;
    };

    void reference();
    void build();

    WindowSet &m_windows;
    const FormLayout &m_layout;
    std::vector<Binding> m_bindings;
    std::unique_ptr<Window> m_window;
};

// A control as handlers reach it: through its window and its name (and index).
// Every access is a reference to the window, which builds it when absent.
class Control
{
public:
    Control(Form &form, const char *name, int index = -1);
    // The control at a row of its window's layout.
    Control(Form &form, int row)
        : m_form(&form)
        , m_row(row)
    {}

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
    TransferResult OpenURL(const QString &url, PackageSink &sink);
    bool StillExecuting() const;
    void Cancel();
    Inet &object() const;
};

// Controls that share one name and are told apart by an index.
template<typename Element>
class ControlArray
{
public:
    ControlArray(Form &form, const char *name)
        : m_form(&form)
        , m_name(name)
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
