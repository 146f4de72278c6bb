/*
 * Builds the window around one QAction shared by the Help menu and the tool bar, so a click in
 * either place opens the same wizard member.
 */
#include "host_window.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>

HostWindow::HostWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("My Program"));
    setCentralWidget(new QLabel(tr("This is your program."), this));

    m_updateAction = new QAction(tr("&Update..."), this);
    connect(m_updateAction, &QAction::triggered, this, [this] { m_wizard.open(); });
    menuBar()->addMenu(tr("&Help"))->addAction(m_updateAction);
    addToolBar(tr("Update"))->addAction(m_updateAction);
}
