#pragma once

#include <QWidget>

#include "app/address_line_edit.h"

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
// the application from outside. Each control's objectName is its Chinese
// name (given beside it), which the window's tests and accessibility use.
class MainWindow : public QWidget {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    void MinimiseWindow();

    // Title strip
    QLabel* logoPicture;  // 图片框1
    QLabel* titleLabel;  // logo标签
    PictureButton* minimiseButton;  // 最小化
    PictureButton* closeButton;  // 关闭

    DesignTabWidget* tabs;  // 选择夹
    LinkLabel* websiteLink;  // 透明标签2
    LinkLabel* instructionsLink;  // 透明标签3

    // Page "状态显示"
    QGroupBox* statusGroup;  // 状态分组框
    QTreeWidget* statusRows;  // 状态文档
    QGroupBox* queueGroup;  // 视频分组框
    QTreeWidget* queueRows;  // 视频文档
    QGroupBox* progressGroup;  // 下载分组框
    QLabel* progressLabel;  // 下载标签

    // Page "功能设置"
    QGroupBox* settingsGroup;  // 分组框2
    QLabel* addressCaption;  // 标签1
    AddressLineEdit* addressBox;  // 视频编辑框
    QPushButton* addButton;  // 添加关键词按钮
    QLabel* saveFolderCaption;  // 标签4
    QComboBox* saveFolderBox;  // 保存编辑框
    QPushButton* openFolderButton;  // 保存按钮
    QPushButton* startButton;  // 开始按钮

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
