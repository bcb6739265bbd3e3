#pragma once
#include <QObject>

// Which Shift keys are held, told apart by the keys' native scan codes
// (X11/xcb and Wayland number them the same: left 50, right 62), which Qt
// itself does not distinguish. Watches every key event of the application
// from the moment it is first asked; a key or mouse event without the
// Shift modifier clears what it knows, so a release it missed (the window
// lost the keyboard) does not leave a key held.
class CShiftKeys : public QObject {
public:
    static constexpr quint32 kLeftShiftScanCode = 50;
    static constexpr quint32 kRightShiftScanCode = 62;

    // The application's tracker, installed on first use (GUI thread).
    static CShiftKeys& Instance();

    bool LeftHeld() const { return m_left; }
    bool RightHeld() const { return m_right; }
    bool BothHeld() const { return m_left && m_right; }
    // Either Shift key, as far as this tracker or Qt knows.
    bool AnyHeld() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CShiftKeys();
    bool m_left = false;
    bool m_right = false;
};
