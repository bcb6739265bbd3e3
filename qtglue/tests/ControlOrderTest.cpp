/*
 * Checks the control lookups and the data exchange on real widgets. The first test builds controls
 * whose creation order differs from their layout and asks which control comes before each. The
 * second fills two controls, changes them by hand and reads them back, with a failure forced
 * halfway.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "qtglue/ControlId.h"
#include "qtglue/DataExchange.h"

namespace {

// Controls made in template order, some inside a plain container, laid out
// in another order: the control order is the order they were made in.
TEST(ControlOrder, PrecedingControlFollowsTheOrderControlsWereMadeIn) {
    QDialog dialog;
    auto* nameLabel = new QLabel("&Name", &dialog);
    auto* name = new QLineEdit(&dialog);
    qtglue::SetControlId(name, 1006);
    auto* box = new QWidget(&dialog);
    auto* countLabel = new QLabel("Count", box);
    auto* count = new QSpinBox(box);  // has an inner edit of its own
    qtglue::SetControlId(count, 1010);
    auto* check = new QCheckBox("&Remember", &dialog);
    qtglue::SetControlId(check, 1021);
    auto* grid = new QGridLayout(&dialog);
    // The grid puts the check box first, and box shows the spin box before its label, so a search
    // by position would give other answers than those expected below.
    grid->addWidget(check, 0, 0);
    grid->addWidget(box, 1, 0);
    grid->addWidget(name, 2, 1);
    grid->addWidget(nameLabel, 2, 0);
    new QHBoxLayout(box);
    box->layout()->addWidget(count);
    box->layout()->addWidget(countLabel);

    EXPECT_EQ(qtglue::PrecedingControl(&dialog, name), nameLabel);
    EXPECT_EQ(qtglue::PrecedingControl(&dialog, count), countLabel);
    // This step crosses out of the container: the last control made before the check box is the
    // spin box inside box, and its inner edit is not counted.
    EXPECT_EQ(qtglue::PrecedingControl(&dialog, check), count);
    EXPECT_EQ(qtglue::PrecedingControl(&dialog, nameLabel), nullptr);
    EXPECT_EQ(qtglue::FindControl(&dialog, 1010), count);
    EXPECT_EQ(qtglue::ControlIdOf(check), 1021u);
    EXPECT_EQ(qtglue::ControlText(check), "&Remember");
}

TEST(DataExchange, FillsAndReadsBackAndStopsAfterAFailure) {
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    qtglue::SetControlId(edit, 1000);
    auto* check = new QCheckBox(&dialog);
    qtglue::SetControlId(check, 1021);
    std::string text = "0123 テスト";
    int checked = 1;
    {
        CDataExchange fill(&dialog, false);
        fill.Text(1000, text);
        fill.Check(1021, checked);
    }
    EXPECT_EQ(edit->text(), QString::fromUtf8("0123 テスト"));
    EXPECT_TRUE(check->isChecked());

    // Both controls now differ from the variables, so a read shows up as a changed value and a
    // skipped read as an unchanged one.
    edit->setText("changed");
    check->setChecked(false);
    CDataExchange read(&dialog, true);
    read.Text(1000, text);
    EXPECT_EQ(text, "changed");
    read.Fail();
    read.Check(1021, checked);  // not read after the failure
    EXPECT_TRUE(read.Failed());
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(read.PreparedCtrl(), edit);
}

}  // namespace
