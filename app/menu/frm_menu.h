#pragma once

#include "app/form.h"

namespace vantrel {

// The main screen: stands in for the main window of the program that adopts
// the update wizard.
class FrmMenu : public Form
{
public:
    explicit FrmMenu(WindowSet &windows);

    static const FormLayout layoutTable;

    // Controls.
    CommandButton Command1{*this, "Command1"};
    Label Label2{*this, "Label2"};
    Label Label1{*this, "Label1"};

    // Handlers.
    void Command1_Click();
};

} // namespace vantrel
