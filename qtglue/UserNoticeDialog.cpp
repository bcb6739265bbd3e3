/*
 * Routes user notices into a warning box, which holds a caller on the GUI thread and is queued for
 * a caller on another one.
 */
#include "qtglue/UserNoticeDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "platform/UserNotice.h"
#include "qtglue/GuiThread.h"
#include "qtglue/MainWindow.h"
#include "qtglue/Wnd.h"

namespace {
void ShowNoticeBox(const std::string& text) {
    CWnd* main = qtglue::MainWindow();
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(),
                    QString::fromStdString(text), QMessageBox::Ok, main ? main->Widget() : nullptr);
    box.setObjectName("notice");
    box.exec();
}
}  // namespace

namespace qtglue {
void InstallUserNoticeDialog() {
    SetUserNoticeHandler([](const std::string& text) {
        // Without an application object IsGuiThread is false and posting fails too, so the text
        // goes to stderr. The queued lambda copies the text because the worker may have moved on
        // before the box opens.
        if (IsGuiThread()) {
            ShowNoticeBox(text);
        } else if (!PostToGuiThread([text] { ShowNoticeBox(text); })) {
            std::fprintf(stderr, "%s\n", text.c_str());
        }
    });
}
}  // namespace qtglue
