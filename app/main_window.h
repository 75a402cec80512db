#pragma once

#include <QWidget>

#include "app/address_line_edit.h"
#include "engine/engine.h"
#include "platform/interval_timer.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace quenda {

class DesignTabWidget;
class LinkLabel;
class PictureButton;

// The program's one window: frameless, fixed 624 x 356, its own title strip.
// It owns the controls and nothing else; what the controls do is wired up by
// the application from outside. Every control's member name is also its
// objectName.
class MainWindow : public QWidget {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    void MinimiseWindow();
    // The controls the engine reads and writes.
    EngineControls engineControls();

    // Title strip
    QLabel* 图片框1;
    QLabel* logo标签;
    PictureButton* 最小化;
    PictureButton* 关闭;

    DesignTabWidget* 选择夹;
    LinkLabel* 透明标签2;
    LinkLabel* 透明标签3;

    // Page "状态显示"
    QGroupBox* 状态分组框;
    QTreeWidget* 状态文档;
    QGroupBox* 视频分组框;
    QTreeWidget* 视频文档;
    QGroupBox* 下载分组框;
    QLabel* 下载标签;

    // Page "功能设置"
    QGroupBox* 分组框2;
    QLabel* 标签1;
    AddressLineEdit* 视频编辑框;
    QPushButton* 添加关键词按钮;
    QLabel* 标签4;
    QComboBox* 保存编辑框;
    QPushButton* 保存按钮;
    QPushButton* 开始按钮;

    IntervalTimer* 循环时钟;
    IntervalTimer* 下载进度时钟;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildTitleStrip();
    void BuildStatusPage(QWidget* page);
    void BuildSettingsPage(QWidget* page);

    QPixmap background_;
    QPoint dragOffset_;
    bool dragging_ = false;
};

}  // namespace quenda
