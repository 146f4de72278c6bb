/*
 * Shows prompts and failures as Qt message boxes, each built on the stack for one call, so no
 * state passes between calls. exec() holds the caller in a nested event loop, where timers and
 * queued calls still run, until the user answers. A QApplication must exist by then.
 */
#include "platform/ports.h"

#include "platform/dialog_font.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace vantrel {

namespace {

class QtMessageBoxes final : public MessageBoxes
{
public:
    BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title) override
    {
        QMessageBox box;
        box.setWindowTitle(title.isEmpty() ? QString::fromLatin1(applicationTitle) : title);
        box.setFont(dialogFont());
        box.setText(prompt);
        // Modal to the whole application: no window of the program takes
        // input until the box is answered.
        box.setWindowModality(Qt::ApplicationModal);
        box.setIcon(icon == BoxIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon);
        if (buttons == BoxButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            // Escape or closing the window counts as No, while Enter takes the default, Yes.
            box.setEscapeButton(QMessageBox::No);
        } else {
            box.setStandardButtons(QMessageBox::Ok);
            box.setDefaultButton(QMessageBox::Ok);
        }
        const int answer = box.exec();
        if (answer == QMessageBox::Yes) {
            return BoxAnswer::Yes;
        }
        if (answer == QMessageBox::No) {
            return BoxAnswer::No;
        }
        // Reached from the OK-only box, where Escape also ends as Ok, the sole button.
        return BoxAnswer::Ok;
    }

    void showFailure(const QString &text) override
    {
        // No answer is returned, since OK is the only way out.
        QMessageBox box(QMessageBox::Critical, QString::fromLatin1(applicationTitle), text, QMessageBox::Ok);
        box.setFont(dialogFont());
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
    }
};

} // namespace

std::unique_ptr<MessageBoxes> makeSystemMessageBoxes()
{
    return std::make_unique<QtMessageBoxes>();
}

} // namespace vantrel
