#pragma once

#include "app/elements/form.h"
#include "app/menu/frm_menu_layout.h"
#include "wizard/siblings.h"

#include <QPointer>
#include <QWidget>

namespace vantrel {

// The main screen: stands in for the main window of the program that adopts
// the update wizard.
class FrmMenu : public Form
{
public:
    FrmMenu(FormHost &host, const Siblings &windows);

    static constexpr const FormLayout &layoutTable = layouts::frmMenu;

    // The other windows of the program, by name.
    const Siblings &windows() const { return m_windows; }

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
    const Siblings &m_windows;
    QPointer<QWidget> m_hostWindow;
};

} // namespace vantrel
