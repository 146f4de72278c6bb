#pragma once

namespace vantrel {

class Form;
class FrmUpdate;
class FrmUpdate2;
class FrmUpdate3;

// The windows that a wizard step reaches by name. The main screen is the
// host program's, so the wizard knows it only as a window to show. The window
// set that owns them hands every step this list.
struct Siblings
{
    Form &frmMenu;
    FrmUpdate &frmUpdate;
    FrmUpdate2 &frmUpdate2;
    FrmUpdate3 &frmUpdate3;
};

} // namespace vantrel
