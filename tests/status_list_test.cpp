#include <QScrollBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "app/main_window.h"
#include "app/status_list.h"
#include "tests/support/app_doubles.h"

namespace quenda {
namespace {

class StatusListTest : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }
    MainWindow window;
    testing::FixedClock clock;
    StatusList statusList{*window.statusRows, clock};
};

TEST_F(StatusListTest, firstRowCarriesTheTimeAndTheMessage)
{
    statusList.append(QStringLiteral("引擎已启动！"));
    ASSERT_EQ(window.statusRows->topLevelItemCount(), 1);
    const QTreeWidgetItem* row = window.statusRows->topLevelItem(0);
    EXPECT_EQ(row->text(1), QStringLiteral("引擎已启动！"));
    // The time shows the date and the time of day.
    EXPECT_EQ(row->text(0), QStringLiteral("2026-12-12 08:30:05"));
    EXPECT_TRUE(row->icon(0).isNull());
}

TEST_F(StatusListTest, rowsStandInCallOrderWithoutMergingRepeats)
{
    const QStringList messages = {QStringLiteral("正在建立下载！"), QStringLiteral("暂停！"),
                                  QStringLiteral("暂停！"), QStringLiteral("暂停！")};
    for (const QString& message : messages)
        statusList.append(message);
    ASSERT_EQ(statusList.rowCount(), messages.size());
    for (int row = 0; row < messages.size(); ++row)
        EXPECT_EQ(statusList.message(row), messages[row]);
    EXPECT_EQ(window.statusRows->topLevelItem(1)->text(0), window.statusRows->topLevelItem(2)->text(0));
}

TEST_F(StatusListTest, newestRowIsScrolledIntoViewWhereverTheUserScrolled)
{
    QTreeWidget& list = *window.statusRows;
    for (int i = 0; i < 40; ++i)
        statusList.append(QStringLiteral("行 %1").arg(i));
    list.verticalScrollBar()->setValue(0);
    statusList.append(QStringLiteral("最新"));
    QTreeWidgetItem* newest = list.topLevelItem(list.topLevelItemCount() - 1);
    const QRect shown = list.visualItemRect(newest);
    EXPECT_GE(shown.top(), 0);
    EXPECT_LE(shown.bottom(), list.viewport()->height());
    EXPECT_GT(list.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(list.selectedItems().isEmpty());
}

}  // namespace
}  // namespace quenda
