#pragma once

#include <vantrel/update_wizard.h>

#include <QMainWindow>

class QAction;

// The main window of a program that brings itself up to date with the
// wizard: its "Update..." action opens step 1, and the wizard's ways out
// come back to this window.
class HostWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit HostWindow(QWidget *parent = nullptr);

    QAction *updateAction() const { return m_updateAction; }

private:
    QAction *m_updateAction = nullptr;
    vantrel::UpdateWizard m_wizard{this};
};
