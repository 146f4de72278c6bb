#pragma once

#include "app/menu/frm_menu_layout.h"
#include "elements/form.h"

#include <QPointer>
#include <QWidget>

namespace vantrel {

// The main screen: stands in for the main window of the program that adopts
// the update wizard.
class FrmMenu : public Form
{
public:
    // frmUpdate is the wizard's first step, which Update shows.
    FrmMenu(FormHost &host, Form &frmUpdate);

    static constexpr const FormLayout &layoutTable = layouts::frmMenu;

    // A program that adopts the wizard names its own main window here; the
    // wizard's ways out then show that window instead of this stand-in.
    void setHostWindow(QWidget *window) { m_hostWindow = window; }
    QWidget *hostWindow() const { return m_hostWindow; }

    void setVisible(bool visible) override;
    bool isShown() const override;

    // Controls.
    CommandButton Command1{*this, "Command1"};
    Label Label2{*this, "Label2"};
    Label Label1{*this, "Label1"};

    // Handlers.
    void Command1_Click();

private:
    Form &m_frmUpdate;
    QPointer<QWidget> m_hostWindow;
};

} // namespace vantrel
