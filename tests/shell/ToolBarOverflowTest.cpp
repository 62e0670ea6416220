// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ToolBarOverflow.h"

#include "ShellFixture.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Four items and a last "More" button whose menu has a command of its own.
class ToolBarOverflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"One", "Two", "Three", "Four"}) {
            items << bar.addAction(QString::fromLatin1(name));
        }
        auto* more = new QToolButton(&bar);
        more->setText("More");
        auto* menu = new QMenu(more);
        own = menu->addAction("Own");
        more->setMenu(menu);
        moreItem = bar.addWidget(more);
        overflow = new ToolBarOverflow(&bar);
        bar.show();
        full = bar.sizeHint().width();
    }

    QList<QAction*> menu() const {
        return qobject_cast<QToolButton*>(bar.widgetForAction(moreItem))->menu()->actions();
    }
    void resizeTo(int width) {
        bar.resize(width, bar.height());
        test::drainEvents();
    }

    QToolBar bar;
    QList<QAction*> items;
    QAction* own = nullptr;
    QAction* moreItem = nullptr;
    ToolBarOverflow* overflow = nullptr;
    int full = 0;
};

TEST_F(ToolBarOverflowTest, ItemsLeaveInTheirOrderAndComeBack) {
    resizeTo(full + 10);
    EXPECT_EQ(bar.actions(), items + QList<QAction*>{moreItem});
    EXPECT_EQ(menu(), QList<QAction*>{own});

    // Too narrow for anything but "More": every item waits in its menu, above its own command.
    resizeTo(10);
    EXPECT_EQ(bar.actions(), QList<QAction*>{moreItem});
    ASSERT_EQ(menu().size(), 6);
    EXPECT_EQ(menu().mid(0, 4), items);
    EXPECT_TRUE(menu()[4]->isSeparator());
    EXPECT_EQ(menu()[5], own);

    resizeTo(full + 10);
    EXPECT_EQ(bar.actions(), items + QList<QAction*>{moreItem});
    EXPECT_EQ(menu(), QList<QAction*>{own});
}

TEST_F(ToolBarOverflowTest, TheLeavingOrderChoosesWhichItemsGoFirst) {
    overflow->setLeavingOrder({items[1]});
    const int second = bar.widgetForAction(items[1])->sizeHint().width() + bar.layout()->spacing();
    // One pixel short of room for all.
    resizeTo(full - 1);
    EXPECT_EQ(overflow->overflowed(), QList<QAction*>{items[1]});
    EXPECT_EQ(bar.actions(), (QList<QAction*>{items[0], items[2], items[3], moreItem}));
    // What stays fits: the toolbar's own overflow arrow stays hidden.
    for (QAction* a : bar.actions()) {
        EXPECT_TRUE(bar.widgetForAction(a)->isVisible()) << a->text().toStdString();
    }
    const auto* arrow = bar.findChild<QWidget*>("qt_toolbar_ext_button");
    EXPECT_TRUE(!arrow || !arrow->isVisible());
    // Still short without the second: the others leave from the end, and the menu lists them
    // in the toolbar's order.
    resizeTo(full - second - 1);
    EXPECT_EQ(overflow->overflowed(), (QList<QAction*>{items[1], items[3]}));
    EXPECT_EQ(menu().mid(0, 2), (QList<QAction*>{items[1], items[3]}));
}

} // namespace
} // namespace quillo
