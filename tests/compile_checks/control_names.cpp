// A window class on step 3's layout with a handle, a control array and a
// binding. PROBE_MISSPELT picks one of them to misspell; with 0 it builds.

#include "elements/form.h"
#include "wizard/frm_update3_layout.h"

namespace vantrel {

class Probe : public Form
{
public:
    static constexpr const FormLayout &layoutTable = layouts::frmUpdate3;

    explicit Probe(FormHost &host)
        : Form(host, layoutTable)
    {
#if PROBE_MISSPELT == 3
        bind("Tiemr1", "Timer1_Timer", &Probe::Timer1_Timer);
#else
        bind("Timer1", "Timer1_Timer", &Probe::Timer1_Timer);
#endif
    }

#if PROBE_MISSPELT == 1
    Label Label2{*this, "Lable2"};
#else
    Label Label2{*this, "Label2"};
#endif
#if PROBE_MISSPELT == 2
    ControlArray<Line> Line1{*this, "Lnie1"};
#else
    ControlArray<Line> Line1{*this, "Line1"};
#endif

    void Timer1_Timer() {}
};

} // namespace vantrel
