/*
 * Checks that the main window builds its controls as the design describes: names, Qt classes,
 * parents, places, texts, focus, colours, fonts, pictures, cursors, minimising and link presses.
 * The kControls table drives the main test. Each row is found by objectName and compared through
 * Text, ParentName and RealPlace. These helpers hide the differences between the kinds of control
 * and between controls on tab pages and on the window itself. The fixture shows the window before
 * every test, so positions and visibility are those of a shown window.
 */
#include <QCoreApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <optional>

#include "app/design_tab_widget.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/picture_button.h"
#include "app/window_pictures.h"

namespace quenda {
namespace {

// One row per control; kind is compared with the metaObject class name, so a row fails if the
// control is of a subclass with its own meta-object.
struct ControlRow {
    const char* name;
    const char* kind;    // the Qt class that plays the control's part
    const char* parent;  // objectName of the parent; a page is named by its caption
    QRect place;         // in the parent's design coordinates
    const char* text;    // initial text or caption
    bool takesFocus;
};

// Page controls are placed from the tab control's top-left, strip included. For example, 下载分组框 at
// (8, 246) in a tab control at (12, 32) stands at (20, 278) in the window.
const ControlRow kControls[] = {
    {"图片框1", "QLabel", "MainWindow", {1, 1, 24, 24}, "", false},
    {"logo标签", "QLabel", "MainWindow", {30, 5, 266, 19}, "", false},
    {"最小化", "quenda::PictureButton", "MainWindow", {576, 3, 21, 21}, "", false},
    {"关闭", "quenda::PictureButton", "MainWindow", {601, 3, 21, 21}, "", false},
    {"选择夹", "quenda::DesignTabWidget", "MainWindow", {12, 32, 600, 300}, "", false},
    {"透明标签2", "quenda::LinkLabel", "MainWindow", {12, 336, 83, 16}, "点击进入官网", false},
    {"透明标签3", "quenda::LinkLabel", "MainWindow", {535, 336, 77, 16}, "查看使用说明", false},
    {"状态分组框", "QGroupBox", "状态显示", {8, 22, 580, 105}, "状态显示", false},
    {"状态文档", "QTreeWidget", "状态分组框", {8, 17, 562, 80}, "", true},
    {"视频分组框", "QGroupBox", "状态显示", {8, 134, 580, 105}, "视频（剩余0个）", false},
    {"视频文档", "QTreeWidget", "视频分组框", {9, 17, 562, 80}, "", true},
    {"下载分组框", "QGroupBox", "状态显示", {8, 246, 580, 48}, "下载即时参数", false},
    {"下载标签", "QLabel", "下载分组框", {5, 18, 567, 22}, "", false},
    {"分组框2", "QGroupBox", "功能设置", {12, 111, 576, 174}, "功能设置区域", false},
    {"标签1", "QLabel", "分组框2", {10, 30, 60, 24}, "视频地址:", false},
    {"视频编辑框", "QLineEdit", "分组框2", {73, 30, 414, 24}, "", true},
    {"添加关键词按钮", "QPushButton", "分组框2", {491, 30, 70, 24}, "确定添加", true},
    {"标签4", "QLabel", "分组框2", {11, 77, 109, 24}, "定义视频保存盘符:", false},
    {"保存编辑框", "QComboBox", "分组框2", {124, 80, 362, 20}, "", true},
    {"保存按钮", "QPushButton", "分组框2", {491, 77, 70, 24}, "打开目录", true},
    {"开始按钮", "QPushButton", "分组框2", {180, 114, 216, 45}, "配置完成开始下载修改", true},
};

// Returns the text the user sees for each supported kind: label text, group box title, button
// caption, line-edit text or the combo box's current entry. Any other kind, such as a tree widget,
// gives an empty string, which matches the rows with "".
QString Text(const QWidget* control)
{
    if (auto* label = qobject_cast<const QLabel*>(control))
        return label->text();
    if (auto* box = qobject_cast<const QGroupBox*>(control))
        return box->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentText();
    return {};
}

// A control on a tab page answers with the page's caption as its parent.
QString ParentName(const QWidget* control, const QTabWidget* tabs)
{
    const QWidget* parent = control->parentWidget();
    // The parent of a page control is the page widget, which indexOf finds among the pages. The
    // const_cast is needed because indexOf takes a non-const pointer.
    const int page = tabs->indexOf(const_cast<QWidget*>(parent));
    return page >= 0 ? tabs->tabText(page) : parent->objectName();
}

// Where the control really stands: a page's control in the tab control's
// coordinates, tab strip included, with its page shown; any other in its
// parent's.
QRect RealPlace(const QWidget* control, QTabWidget* tabs)
{
    const int page = tabs->indexOf(control->parentWidget());
    if (page < 0)
        return control->geometry();
    // The control is measured with its page shown; as a side effect the tab control's current page
    // changes.
    tabs->setCurrentIndex(page);
    return QRect(control->mapTo(tabs, QPoint(0, 0)), control->size());
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { window.show(); }
    MainWindow window;
};

TEST_F(MainWindowTest, everyControlHasItsNameKindParentPlaceTextAndFocus)
{
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.kind);
        EXPECT_EQ(ParentName(control, window.tabs), QString::fromUtf8(row.parent));
        EXPECT_EQ(RealPlace(control, window.tabs), row.place);
        EXPECT_EQ(Text(control), QString::fromUtf8(row.text));
        EXPECT_EQ(control->focusPolicy() != Qt::NoFocus, row.takesFocus);
        // isVisibleTo the parent holds for controls on a page that is not current, as long as they
        // are not hidden explicitly.
        EXPECT_TRUE(control->isVisibleTo(control->parentWidget()));
    }
}

TEST_F(MainWindowTest, pagePlacesCountFromTheTabControlsTopLeft)
{
    // The lowest box of each page lies fully inside the tab control, below
    // the tab strip, wherever the window is shown.
    struct Row {
        QWidget* control;
        QPoint inTabs;
    };
    const Row rows[] = {{window.progressGroup, {8, 246}}, {window.settingsGroup, {12, 111}}};
    // Two window positions show that page places do not depend on where the window stands.
    for (const QPoint windowAt : {QPoint(0, 0), QPoint(200, 100)}) {
        window.move(windowAt);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.control->objectName().toStdString());
            window.tabs->setCurrentWidget(row.control->parentWidget());
            const QPoint inTabs = row.control->mapTo(window.tabs, QPoint(0, 0));
            EXPECT_EQ(inTabs, row.inTabs);
            // (12, 32) is the tab control's place in the window, from kControls.
            EXPECT_EQ(row.control->mapTo(&window, QPoint(0, 0)), row.inTabs + QPoint(12, 32));
            // A y of zero or more inside the page puts the box below the tab strip.
            EXPECT_GE(row.control->mapTo(row.control->parentWidget(), QPoint(0, 0)).y(), 0)
                << "below the tab strip";
            // The bottoms come to 246 + 48 = 294 and 111 + 174 = 285, both within the 300-high tab
            // control.
            EXPECT_LE(inTabs.y() + row.control->height(), window.tabs->height());
        }
    }
}

TEST_F(MainWindowTest, windowIsFramelessFixedUntitledAndShowsTheStatusPageFirst)
{
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.size(), QSize(624, 356));
    // Equal minimum and maximum sizes make the 624 by 356 window fixed.
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_TRUE(window.windowTitle().isEmpty());
    ASSERT_EQ(window.tabs->count(), 2);
    EXPECT_EQ(window.tabs->tabText(0), QStringLiteral("状态显示"));
    EXPECT_EQ(window.tabs->tabText(1), QStringLiteral("功能设置"));
    EXPECT_EQ(window.tabs->currentIndex(), 0);
    EXPECT_FALSE(window.saveFolderBox->isEditable());
    EXPECT_EQ(window.saveFolderBox->count(), 0);
}

TEST_F(MainWindowTest, listViewsHaveTheirColumnsAndColours)
{
    struct ListRow {
        QTreeWidget* list;
        QString first;
        int firstWidth;
        QString second;
        int secondWidth;
        QColor text;
        QColor background;
    };
    // The column widths sum to 560 in both lists, within the lists' 562-pixel width.
    const ListRow rows[] = {
        {window.statusRows, QStringLiteral("时间"), 150, QStringLiteral("运行状态"), 410,
         QColor(255, 255, 255), QColor(192, 96, 0)},
        {window.queueRows, QStringLiteral("序列号"), 50, QStringLiteral("视频地址"), 510,
         QColor(0, 0, 255), QColor(0, 128, 128)},
    };
    for (const ListRow& row : rows) {
        SCOPED_TRACE(row.list->objectName().toStdString());
        ASSERT_EQ(row.list->columnCount(), 2);
        EXPECT_EQ(row.list->headerItem()->text(0), row.first);
        EXPECT_EQ(row.list->headerItem()->text(1), row.second);
        EXPECT_EQ(row.list->columnWidth(0), row.firstWidth);
        EXPECT_EQ(row.list->columnWidth(1), row.secondWidth);
        EXPECT_EQ(row.list->palette().color(QPalette::Text), row.text);
        EXPECT_EQ(row.list->palette().color(QPalette::Base), row.background);
        EXPECT_EQ(row.list->topLevelItemCount(), 0);
    }
}

TEST_F(MainWindowTest, labelsAndCaptionsHaveTheirColoursAndFonts)
{
    // An invalid text colour skips the text check, as for the start button, and an empty
    // background skips the background check; boldness is checked on every row.
    struct LookRow {
        QWidget* control;
        QColor text;
        std::optional<QColor> background;
        int pixelSize;  // 0: the default size
        bool bold;
    };
    const LookRow rows[] = {
        {window.titleLabel, QColor(0, 255, 0), {}, 14, true},
        {window.websiteLink, QColor(0, 255, 0), {}, 12, true},
        {window.instructionsLink, QColor(255, 255, 0), {}, 12, true},
        {window.statusGroup, QColor(144, 0, 255), {}, 0, false},
        {window.queueGroup, QColor(255, 0, 255), {}, 0, false},
        {window.progressGroup, QColor(88, 48, 224), {}, 0, false},
        {window.settingsGroup, QColor(128, 0, 0), {}, 0, false},
        {window.progressLabel, QColor(255, 0, 0), QColor(0, 224, 128), 12, false},
        {window.addressCaption, QColor(0, 0, 0), QColor(0, 255, 255), 0, false},
        {window.saveFolderCaption, QColor(0, 0, 0), QColor(0, 255, 255), 0, false},
        {window.addressBox, QColor(0, 0, 0), QColor(255, 255, 255), 0, false},
        {window.startButton, QColor(), {}, 14, true},
    };
    for (const LookRow& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        if (row.text.isValid()) {
            EXPECT_EQ(row.control->palette().color(QPalette::WindowText), row.text);
        }
        if (row.background) {
            EXPECT_EQ(row.control->palette().color(QPalette::Window), *row.background);
        }
        if (row.pixelSize != 0) {
            EXPECT_EQ(row.control->font().pixelSize(), row.pixelSize);
        }
        EXPECT_EQ(row.control->font().bold(), row.bold);
    }
    EXPECT_EQ(window.titleLabel->font().family(), QStringLiteral("黑体"));
    EXPECT_EQ(window.websiteLink->font().family(), QStringLiteral("宋体"));
    // Masking with the horizontal flags keeps the label's vertical alignment out of the
    // comparison.
    EXPECT_EQ(window.instructionsLink->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST_F(MainWindowTest, picturesHaveTheirSizesAndButtonsAndLinksTheHandPointer)
{
    EXPECT_EQ(pictures::Background().size(), QSize(1024, 576));
    EXPECT_EQ(pictures::Logo().size(), QSize(32, 32));
    for (bool highlighted : {false, true}) {
        EXPECT_EQ(pictures::MinimiseButton(highlighted).size(), QSize(21, 21));
        EXPECT_EQ(pictures::CloseButton(highlighted).size(), QSize(21, 21));
    }
    // The highlighted variants are lighter than the normal pictures.
    const auto centre = [](const QPixmap& p) { return p.toImage().pixelColor(10, 3).lightness(); };
    EXPECT_GT(centre(pictures::MinimiseButton(true)), centre(pictures::MinimiseButton(false)));
    EXPECT_GT(centre(pictures::CloseButton(true)), centre(pictures::CloseButton(false)));
    for (QWidget* control : {static_cast<QWidget*>(window.minimiseButton), static_cast<QWidget*>(window.closeButton),
                             static_cast<QWidget*>(window.websiteLink), static_cast<QWidget*>(window.instructionsLink)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST_F(MainWindowTest, minimiseWindowMinimisesAndKeepsTheControls)
{
    window.MinimiseWindow();
    EXPECT_TRUE(window.windowState() & Qt::WindowMinimized);
    EXPECT_EQ(window.startButton->text(), QStringLiteral("配置完成开始下载修改"));
}

TEST_F(MainWindowTest, linkLabelReactsWhenTheButtonGoesDown)
{
    int pressed = 0;
    QObject::connect(window.websiteLink, &LinkLabel::pressed, [&pressed] { ++pressed; });
    // A left press counts even with Shift held; the right press below must leave the count at 1.
    QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QCoreApplication::sendEvent(window.websiteLink, &down);
    EXPECT_EQ(pressed, 1);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.websiteLink, &right);
    EXPECT_EQ(pressed, 1);
}

}  // namespace
}  // namespace quenda
