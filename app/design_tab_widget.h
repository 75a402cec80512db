#pragma once

#include <QTabWidget>

namespace quenda {

// A tab control whose pages' children are placed in the tab control's own
// coordinates, tab strip included, as the window's design gives them. The
// pages sit below the strip, so each placed child is shifted by its page's
// offset whenever the tab control lays its pages out.
class DesignTabWidget : public QTabWidget {
    Q_OBJECT
public:
    using QTabWidget::QTabWidget;

    void place(QWidget* child, QRect designPlace);
    // Where a placed child stands in the tab control's coordinates.
    static QRect DesignPlace(const QWidget* child);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Relayout();
};

}  // namespace quenda
