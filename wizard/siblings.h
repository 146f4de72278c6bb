#pragma once

namespace vantrel {

class FrmMenu;
class FrmUpdate;
class FrmUpdate2;
class FrmUpdate3;

// The program's four windows, as each of them reaches the others by name.
// The window set that owns them hands every window this list.
struct Siblings
{
    FrmMenu &frmMenu;
    FrmUpdate &frmUpdate;
    FrmUpdate2 &frmUpdate2;
    FrmUpdate3 &frmUpdate3;
};

} // namespace vantrel
