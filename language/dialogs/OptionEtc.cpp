// The About page of the options sheet (template 108).
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "language/core/ShellOpen.h"
#include "language/dialogs/DialogLook.h"
#include "language/include/Language.h"
#include "qtglue/ControlId.h"
#include "qtglue/MainWindow.h"
#include "softwareid/SoftwareId.h"

using language::UiText;
using qtglue::WithId;

// The record may be null: the page then shows an empty number and the change button does nothing.
// Otherwise it is kept by pointer and must outlive the page.
COptionEtc::COptionEtc(CUserData* record, QWidget* parent)
    : CPropertyPage(108, UiText("about.title"), parent), m_record(record) {
    ToviraLoadString(3001, m_strHomePage);
    if (m_record) m_strUID = m_record->m_strUID;
    language::ApplyLook(this, "about.title");

    m_logo = WithId(new QLabel(this), 1020);
    m_logo->setPixmap(language::Picture("logo", devicePixelRatioF()));
    m_logo->setCursor(Qt::PointingHandCursor);
    auto* homeCaption = new QLabel(UiText("about.homepage"), this);
    auto* home = WithId(new QLabel(this), 1019);
    auto* uidCaption = new QLabel(UiText("about.tnumber"), this);
    auto* uid = WithId(new QLineEdit(this), 1044);
    uid->setReadOnly(true);
    // Wide enough for a 12-digit number in the current font, with 16 units to spare for the frame
    // and margins. ApplyLook has to come earlier, as it can change the font being measured.
    uid->setMinimumWidth(uid->fontMetrics().horizontalAdvance("000000000000") + 16);
    auto* change = WithId(new QPushButton(UiText("about.change"), this), 1061);
    auto* versionCaption = new QLabel(UiText("about.version"), this);
    auto* version = WithId(new QLabel(this), 1003);
    auto* buildCaption = new QLabel(UiText("about.build"), this);
    auto* build = WithId(new QLabel(this), 1015);

    auto* grid = new QGridLayout;
    grid->addWidget(uidCaption, 0, 0);
    grid->addWidget(uid, 0, 1);
    grid->addWidget(change, 0, 2);
    grid->addWidget(versionCaption, 1, 0);
    grid->addWidget(version, 1, 1, 1, 2);
    grid->addWidget(buildCaption, 2, 0);
    grid->addWidget(build, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_logo, 0, Qt::AlignHCenter);
    layout->addWidget(homeCaption, 0, Qt::AlignHCenter);
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    layout->addLayout(grid);
    layout->addStretch(1);
    connect(change, &QPushButton::clicked, this, [this] { OnChange(); });
}

COptionEtc::~COptionEtc() = default;

// There is nothing to validate here: the number field is read-only and the other three are labels.
void COptionEtc::DoDataExchange(CDataExchange* dx) {
    dx->Text(1019, m_strHomePage);
    dx->Text(1044, m_strUID);
    dx->Text(1003, m_strVersion);
    dx->Text(1015, m_strBuild);
}

// The version and build strings are set before the base class runs, so they are ready for any
// exchange it starts. Version parts 2, 5 and 1 show as "2.5.1".
void COptionEtc::OnInitDialog() {
    const auto version = softwareid::CurrentProgramVersion();
    char text[48];
    std::snprintf(text, sizeof text, "%d.%d.%d", version.major, version.minor, version.patch);
    m_strVersion = text;
    m_strBuild = softwareid::StoredDistributionCode();
    // With no stored distribution code the default one is shown, so the line is not left blank.
    if (m_strBuild.empty()) m_strBuild = softwareid::kDefaultCode;
    CPropertyPage::OnInitDialog();
}

// A plain label does not take mouse presses, so one on the logo arrives here at the page. Its
// position and the logo's geometry are both in page coordinates and can be compared directly. The
// press goes on to the base class in either case.
void COptionEtc::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        m_logo->geometry().contains(event->position().toPoint()))
        language::ShellOpen(m_strHomePage);
    CPropertyPage::mousePressEvent(event);
}

void COptionEtc::OnChange() {
    if (!m_record) return;
    // The sign-in procedure asks for an account when there is no password.
    m_record->m_strPWD.clear();
    // The record is read again right after this call, so the sign-in must be finished by the time
    // it returns. The page's own window goes along as the last argument.
    SendMessage(qtglue::MainWindow(), WM_SIGNIN_REQUEST, 1, reinterpret_cast<intptr_t>(Wnd()));
    // The sign-in may have put another number into the record, or emptied it, so the member and
    // the field are both refreshed from there. The password cleared above is not put back here if
    // the user gives up.
    m_strUID = m_record->m_strUID;
    if (auto* uid = qobject_cast<QLineEdit*>(qtglue::FindControl(this, 1044)))
        uid->setText(QString::fromStdString(m_strUID));
}
