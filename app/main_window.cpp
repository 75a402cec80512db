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
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    widget->setGeometry(place);
    return widget;
}

void SetTextColour(QWidget* widget, QColor text)
{
    QPalette palette = widget->palette();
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
    widget->setAutoFillBackground(true);
}

QFont PixelFont(const QString& family, int pixels, bool bold)
{
    QFont font = family.isEmpty() ? QFont() : QFont(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QGroupBox* MakeGroupBox(const QString& name, DesignTabWidget* tabs, QWidget* page, QRect place,
                        const QString& caption, QColor captionColour)
{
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
    list->header()->setStretchLastSection(false);
    list->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
    setFixedSize(624, 356);
    move(50, 50);
    setWindowTitle(QString());
    setWindowIcon(QIcon(pictures::Logo()));

    BuildTitleStrip();

    选择夹 = Make<DesignTabWidget>(QStringLiteral("选择夹"), this, QRect(12, 32, 600, 300));
    选择夹->setFocusPolicy(Qt::NoFocus);
    选择夹->tabBar()->setFocusPolicy(Qt::NoFocus);
    // A compact strip, as the pages' design expects the first row at y 22.
    选择夹->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 18px; padding: 0 10px; }"));
    auto* statusPage = new QWidget;
    auto* settingsPage = new QWidget;
    选择夹->addTab(statusPage, QStringLiteral("状态显示"));
    选择夹->addTab(settingsPage, QStringLiteral("功能设置"));
    BuildStatusPage(statusPage);
    BuildSettingsPage(settingsPage);
    选择夹->setCurrentIndex(0);

    透明标签2 = Make<LinkLabel>(QStringLiteral("透明标签2"), this, QRect(12, 336, 83, 16),
                                 QStringLiteral("点击进入官网"));
    透明标签2->setFont(PixelFont(QStringLiteral("宋体"), 12, true));
    透明标签2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    透明标签2->setCursor(Qt::PointingHandCursor);
    SetTextColour(透明标签2, QColor(0, 255, 0));

    透明标签3 = Make<LinkLabel>(QStringLiteral("透明标签3"), this, QRect(535, 336, 77, 16),
                                 QStringLiteral("查看使用说明"));
    透明标签3->setFont(PixelFont(QStringLiteral("宋体"), 12, true));
    透明标签3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    透明标签3->setCursor(Qt::PointingHandCursor);
    SetTextColour(透明标签3, QColor(255, 255, 0));

    循环时钟 = new IntervalTimer(this);
    循环时钟->setObjectName(QStringLiteral("循环时钟"));
    下载进度时钟 = new IntervalTimer(this);
    下载进度时钟->setObjectName(QStringLiteral("下载进度时钟"));
}

void MainWindow::BuildTitleStrip()
{
    图片框1 = Make<QLabel>(QStringLiteral("图片框1"), this, QRect(1, 1, 24, 24));
    图片框1->setPixmap(pictures::Logo());
    图片框1->setScaledContents(true);

    logo标签 = Make<QLabel>(QStringLiteral("logo标签"), this, QRect(30, 5, 266, 19));
    logo标签->setFont(PixelFont(QStringLiteral("黑体"), 14, true));
    logo标签->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetTextColour(logo标签, QColor(0, 255, 0));

    最小化 = new PictureButton(pictures::MinimiseButton(false), pictures::MinimiseButton(true), this);
    最小化->setObjectName(QStringLiteral("最小化"));
    最小化->setGeometry(576, 3, 21, 21);

    关闭 = new PictureButton(pictures::CloseButton(false), pictures::CloseButton(true), this);
    关闭->setObjectName(QStringLiteral("关闭"));
    关闭->setGeometry(601, 3, 21, 21);
}

void MainWindow::BuildStatusPage(QWidget* page)
{
    状态分组框 = MakeGroupBox(QStringLiteral("状态分组框"), 选择夹, page, QRect(8, 22, 580, 105),
                              QStringLiteral("状态显示"), QColor(144, 0, 255));
    状态文档 = MakeReportList(QStringLiteral("状态文档"), 状态分组框, QRect(8, 17, 562, 80),
                               QStringLiteral("时间"), 150, QStringLiteral("运行状态"), 410,
                               QColor(255, 255, 255), QColor(192, 96, 0));

    视频分组框 = MakeGroupBox(QStringLiteral("视频分组框"), 选择夹, page, QRect(8, 134, 580, 105),
                              QStringLiteral("视频（剩余0个）"), QColor(255, 0, 255));
    视频文档 = MakeReportList(QStringLiteral("视频文档"), 视频分组框, QRect(9, 17, 562, 80),
                               QStringLiteral("序列号"), 50, QStringLiteral("视频地址"), 510,
                               QColor(0, 0, 255), QColor(0, 128, 128));

    下载分组框 = MakeGroupBox(QStringLiteral("下载分组框"), 选择夹, page, QRect(8, 246, 580, 48),
                              QStringLiteral("下载即时参数"), QColor(88, 48, 224));
    下载标签 = Make<QLabel>(QStringLiteral("下载标签"), 下载分组框, QRect(5, 18, 567, 22));
    下载标签->setFont(PixelFont(QString(), 12, false));
    下载标签->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetColours(下载标签, QColor(255, 0, 0), QColor(0, 224, 128));
}

void MainWindow::BuildSettingsPage(QWidget* page)
{
    分组框2 = MakeGroupBox(QStringLiteral("分组框2"), 选择夹, page, QRect(12, 111, 576, 174),
                           QStringLiteral("功能设置区域"), QColor(128, 0, 0));

    标签1 = MakeFieldLabel(QStringLiteral("标签1"), 分组框2, QRect(10, 30, 60, 24),
                            QStringLiteral("视频地址:"));
    视频编辑框 = Make<AddressLineEdit>(QStringLiteral("视频编辑框"), 分组框2, QRect(73, 30, 414, 24));
    SetColours(视频编辑框, QColor(0, 0, 0), QColor(255, 255, 255));
    视频编辑框->setFocusPolicy(Qt::StrongFocus);
    添加关键词按钮 = MakeButton(QStringLiteral("添加关键词按钮"), 分组框2, QRect(491, 30, 70, 24),
                                QStringLiteral("确定添加"));

    标签4 = MakeFieldLabel(QStringLiteral("标签4"), 分组框2, QRect(11, 77, 109, 24),
                            QStringLiteral("定义视频保存盘符:"));
    保存编辑框 = Make<QComboBox>(QStringLiteral("保存编辑框"), 分组框2, QRect(124, 80, 362, 20));
    保存编辑框->setEditable(false);
    保存编辑框->setFocusPolicy(Qt::StrongFocus);
    SetColours(保存编辑框, QColor(0, 0, 0), QColor(255, 255, 255));
    // A drop-down list draws its face with the button colour.
    QPalette comboPalette = 保存编辑框->palette();
    comboPalette.setColor(QPalette::Button, QColor(255, 255, 255));
    comboPalette.setColor(QPalette::ButtonText, QColor(0, 0, 0));
    保存编辑框->setPalette(comboPalette);
    保存按钮 = MakeButton(QStringLiteral("保存按钮"), 分组框2, QRect(491, 77, 70, 24),
                          QStringLiteral("打开目录"));

    开始按钮 = MakeButton(QStringLiteral("开始按钮"), 分组框2, QRect(180, 114, 216, 45),
                          QStringLiteral("配置完成开始下载修改"));
    开始按钮->setFont(PixelFont(QString(), 14, true));
}

EngineControls MainWindow::engineControls()
{
    return {*保存编辑框, *开始按钮, *下载标签, *循环时钟, *下载进度时钟};
}

void MainWindow::MinimiseWindow()
{
    setWindowState(windowState() | Qt::WindowMinimized);
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, background_);
}

// The window has no frame, so it is moved by dragging its background or
// title strip.
void MainWindow::mousePressEvent(QMouseEvent* event)
{
    QWidget* under = childAt(event->position().toPoint());
    const bool onBackground = under == nullptr || under == 图片框1 || under == logo标签;
    if (event->button() != Qt::LeftButton || !onBackground) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    dragging_ = true;
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quenda
