/*
 * Builds the frameless, fixed-size main window from fixed design rectangles and exposes its
 * widgets as public members for Application to wire. Widgets sitting directly on a tab page are
 * set with DesignTabWidget::place in the tab control's coordinates. Widgets inside group boxes use
 * plain geometry relative to their group. The window paints its background pixmap itself and is
 * moved by dragging, preferring the system's own move.
 */
#include "app/main_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWindow>

#include "app/address_line_edit.h"
#include "app/design_tab_widget.h"
#include "app/link_label.h"
#include "app/picture_button.h"
#include "app/window_pictures.h"

namespace quenda {

namespace {

template <typename Widget, typename... Args>
Widget* Make(const QString& name, QWidget* parent, QRect place, Args&&... args)
{
    // Extra constructor arguments come before the parent, and the parent takes ownership through
    // Qt's parent-child tree.
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    widget->setGeometry(place);
    return widget;
}

void SetTextColour(QWidget* widget, QColor text)
{
    QPalette palette = widget->palette();
    // WindowText colours label and group-box captions; Text colours the text of edits and lists.
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    widget->setPalette(palette);
}

void SetColours(QWidget* widget, QColor text, QColor background)
{
    SetTextColour(widget, text);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::Base, background);
    widget->setPalette(palette);
    // Without auto-fill, a label would not paint its Window colour, and the background would show
    // through.
    widget->setAutoFillBackground(true);
}

QFont PixelFont(const QString& family, int pixels, bool bold)
{
    // An empty family keeps the default font and changes only its size and weight. A pixel size is
    // used so the text fits the fixed pixel rectangles.
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QGroupBox* MakeGroupBox(const QString& name, DesignTabWidget* tabs, QWidget* page, QRect place,
                        const QString& caption, QColor captionColour)
{
    // Created with an empty rectangle, because place() sets the real geometry from the design
    // rectangle.
    auto* box = Make<QGroupBox>(name, page, QRect(), caption);
    tabs->place(box, place);
    SetTextColour(box, captionColour);
    return box;
}

QTreeWidget* MakeReportList(const QString& name, QWidget* parent, QRect place,
                            const QString& first, int firstWidth, const QString& second,
                            int secondWidth, QColor text, QColor background)
{
    auto* list = Make<QTreeWidget>(name, parent, place);
    list->setColumnCount(2);
    list->setHeaderLabels({first, second});
    list->setColumnWidth(0, firstWidth);
    list->setColumnWidth(1, secondWidth);
    // Without stretch, the columns keep their given widths: 150 + 410 = 560, inside the
    // 562-pixel-wide status list.
    list->header()->setStretchLastSection(false);
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // No root decoration means no indent, so the flat rows start at the left edge.
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFocusPolicy(Qt::StrongFocus);
    // Only the rows are coloured; the column titles keep the standard look.
    QPalette palette = list->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, background);
    list->setPalette(palette);
    return list;
}

QLabel* MakeFieldLabel(const QString& name, QWidget* parent, QRect place, const QString& text)
{
    auto* label = Make<QLabel>(name, parent, place, text);
    label->setAlignment(Qt::AlignCenter);
    // Each field caption is black text on a cyan fill.
    SetColours(label, QColor(0, 0, 0), QColor(0, 255, 255));
    return label;
}

QPushButton* MakeButton(const QString& name, QWidget* parent, QRect place, const QString& text)
{
    auto* button = Make<QPushButton>(name, parent, place, text);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), background_(pictures::Background())
{
    setObjectName(QStringLiteral("MainWindow"));
    // The size matches the design: the tabs at y 32, 300 high, end at 332, and the 16-high links
    // at y 336 end at 352, inside 356.
    setFixedSize(624, 356);
    move(50, 50);
    // The window's title stays empty; titleLabel shows the visible title.
    setWindowTitle(QString());
    setWindowIcon(QIcon(pictures::Logo()));

    BuildTitleStrip();

    tabs = Make<DesignTabWidget>(QStringLiteral("选择夹"), this, QRect(12, 32, 600, 300));
    tabs->setFocusPolicy(Qt::NoFocus);
    tabs->tabBar()->setFocusPolicy(Qt::NoFocus);
    // A compact strip, as the pages' design expects the first row at y 22.
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 18px; padding: 0 10px; }"));
    // Created without a parent; addTab reparents each page under the tab control.
    auto* statusPage = new QWidget;
    auto* settingsPage = new QWidget;
    tabs->addTab(statusPage, QStringLiteral("状态显示"));
    tabs->addTab(settingsPage, QStringLiteral("功能设置"));
    // Built after addTab, because place() maps each page into the tab control, and that needs the
    // page inside it. tabs must also be assigned first, since MakeGroupBox uses it.
    BuildStatusPage(statusPage);
    BuildSettingsPage(settingsPage);
    tabs->setCurrentIndex(0);

    // The links sit directly on the window, below the tab control, in window coordinates.
    websiteLink = Make<LinkLabel>(QStringLiteral("透明标签2"), this, QRect(12, 336, 83, 16),
                                 QStringLiteral("点击进入官网"));
    websiteLink->setFont(PixelFont(QStringLiteral("宋体"), 12, true));
    websiteLink->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    websiteLink->setCursor(Qt::PointingHandCursor);
    SetTextColour(websiteLink, QColor(0, 255, 0));

    instructionsLink = Make<LinkLabel>(QStringLiteral("透明标签3"), this, QRect(535, 336, 77, 16),
                                 QStringLiteral("查看使用说明"));
    instructionsLink->setFont(PixelFont(QStringLiteral("宋体"), 12, true));
    instructionsLink->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    instructionsLink->setCursor(Qt::PointingHandCursor);
    SetTextColour(instructionsLink, QColor(255, 255, 0));
}

void MainWindow::BuildTitleStrip()
{
    logoPicture = Make<QLabel>(QStringLiteral("图片框1"), this, QRect(1, 1, 24, 24));
    logoPicture->setPixmap(pictures::Logo());
    logoPicture->setScaledContents(true);

    titleLabel = Make<QLabel>(QStringLiteral("logo标签"), this, QRect(30, 5, 266, 19));
    titleLabel->setFont(PixelFont(QStringLiteral("黑体"), 14, true));
    titleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetTextColour(titleLabel, QColor(0, 255, 0));

    minimiseButton = new PictureButton(pictures::MinimiseButton(false), pictures::MinimiseButton(true), this);
    minimiseButton->setObjectName(QStringLiteral("最小化"));
    minimiseButton->setGeometry(576, 3, 21, 21);

    closeButton = new PictureButton(pictures::CloseButton(false), pictures::CloseButton(true), this);
    closeButton->setObjectName(QStringLiteral("关闭"));
    closeButton->setGeometry(601, 3, 21, 21);
}

void MainWindow::BuildStatusPage(QWidget* page)
{
    statusGroup = MakeGroupBox(QStringLiteral("状态分组框"), tabs, page, QRect(8, 22, 580, 105),
                              QStringLiteral("状态显示"), QColor(144, 0, 255));
    // The list is placed in its group box's coordinates, not through the tab control.
    statusRows = MakeReportList(QStringLiteral("状态文档"), statusGroup, QRect(8, 17, 562, 80),
                               QStringLiteral("时间"), 150, QStringLiteral("运行状态"), 410,
                               QColor(255, 255, 255), QColor(192, 96, 0));

    queueGroup = MakeGroupBox(QStringLiteral("视频分组框"), tabs, page, QRect(8, 134, 580, 105),
                              QStringLiteral("视频（剩余0个）"), QColor(255, 0, 255));
    queueRows = MakeReportList(QStringLiteral("视频文档"), queueGroup, QRect(9, 17, 562, 80),
                               QStringLiteral("序列号"), 50, QStringLiteral("视频地址"), 510,
                               QColor(0, 0, 255), QColor(0, 128, 128));

    progressGroup = MakeGroupBox(QStringLiteral("下载分组框"), tabs, page, QRect(8, 246, 580, 48),
                              QStringLiteral("下载即时参数"), QColor(88, 48, 224));
    progressLabel = Make<QLabel>(QStringLiteral("下载标签"), progressGroup, QRect(5, 18, 567, 22));
    progressLabel->setFont(PixelFont(QString(), 12, false));
    progressLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetColours(progressLabel, QColor(255, 0, 0), QColor(0, 224, 128));
}

void MainWindow::BuildSettingsPage(QWidget* page)
{
    settingsGroup = MakeGroupBox(QStringLiteral("分组框2"), tabs, page, QRect(12, 111, 576, 174),
                           QStringLiteral("功能设置区域"), QColor(128, 0, 0));

    addressCaption = MakeFieldLabel(QStringLiteral("标签1"), settingsGroup, QRect(10, 30, 60, 24),
                            QStringLiteral("视频地址:"));
    addressBox = Make<AddressLineEdit>(QStringLiteral("视频编辑框"), settingsGroup, QRect(73, 30, 414, 24));
    SetColours(addressBox, QColor(0, 0, 0), QColor(255, 255, 255));
    addressBox->setFocusPolicy(Qt::StrongFocus);
    addButton = MakeButton(QStringLiteral("添加关键词按钮"), settingsGroup, QRect(491, 30, 70, 24),
                                QStringLiteral("确定添加"));

    saveFolderCaption = MakeFieldLabel(QStringLiteral("标签4"), settingsGroup, QRect(11, 77, 109, 24),
                            QStringLiteral("定义视频保存盘符:"));
    saveFolderBox = Make<QComboBox>(QStringLiteral("保存编辑框"), settingsGroup, QRect(124, 80, 362, 20));
    // Not editable, so only listed entries can be chosen, and Application reacts to the activated
    // signal.
    saveFolderBox->setEditable(false);
    saveFolderBox->setFocusPolicy(Qt::StrongFocus);
    SetColours(saveFolderBox, QColor(0, 0, 0), QColor(255, 255, 255));
    // A drop-down list draws its face with the button colour.
    QPalette comboPalette = saveFolderBox->palette();
    // The Window and Base colours set above do not cover the closed box's face, which uses Button
    // and ButtonText.
    comboPalette.setColor(QPalette::Button, QColor(255, 255, 255));
    comboPalette.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    saveFolderBox->setPalette(comboPalette);
    openFolderButton = MakeButton(QStringLiteral("保存按钮"), settingsGroup, QRect(491, 77, 70, 24),
                          QStringLiteral("打开目录"));

    startButton = MakeButton(QStringLiteral("开始按钮"), settingsGroup, QRect(180, 114, 216, 45),
                          QStringLiteral("配置完成开始下载修改"));
    startButton->setFont(PixelFont(QString(), 14, true));
}

void MainWindow::MinimiseWindow()
{
    // OR keeps the other state flags the window already has, instead of replacing them.
    setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The background is drawn at the origin at its own size, with no scaling.
    painter.drawPixmap(0, 0, background_);
}

// The window has no frame, so it is moved by dragging its background or
// title strip.
void MainWindow::mousePressEvent(QMouseEvent* event)
{
    QWidget* under = childAt(event->position().toPoint());
    // childAt returns null on the bare background. The logo and title labels count as background
    // too, so the title strip can drag the window.
    const bool onBackground = under == nullptr || under == logoPicture || under == titleLabel;
    if (event->button() != Qt::LeftButton || !onBackground) {
        QWidget::mousePressEvent(event);
        return;
    }
    // When the platform performs the move itself, nothing is tracked here. If startSystemMove
    // returns false, the manual drag below takes over.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    dragging_ = true;
    // Example: a press at global (300, 120) with the frame at (50, 50) gives the offset (250, 70).
    // A move to (400, 200) then puts the window at (150, 130).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    // Checking the held buttons stops the drag when the button was released outside the window.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    // Any release clears the drag, whichever button it was.
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quenda
