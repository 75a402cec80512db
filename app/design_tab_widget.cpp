/*
 * Keeps each placed child's design rectangle in a dynamic property and derives its real geometry
 * from it. The page's offset inside the tab control depends on the tab strip's layout, so the
 * geometry is recomputed on every resize and show.
 */
#include "app/design_tab_widget.h"

#include <QVariant>

namespace quenda {

namespace {
constexpr char kDesignPlace[] = "designPlace";
}

void DesignTabWidget::place(QWidget* child, QRect designPlace)
{
    child->setProperty(kDesignPlace, designPlace);
    const QWidget* page = child->parentWidget();
    // Example: design place (8, 22, 580, 105) with the page at (2, 21) in the tab control gives
    // the geometry (6, 1, 580, 105). mapTo needs this tab control to be an ancestor of the page,
    // so the page must already be added as a tab.
    child->setGeometry(designPlace.translated(-page->mapTo(this, QPoint(0, 0))));
}

QRect DesignTabWidget::DesignPlace(const QWidget* child)
{
    return child->property(kDesignPlace).toRect();
}

void DesignTabWidget::resizeEvent(QResizeEvent* event)
{
    QTabWidget::resizeEvent(event);
    Relayout();
}

void DesignTabWidget::showEvent(QShowEvent* event)
{
    QTabWidget::showEvent(event);
    Relayout();
}

void DesignTabWidget::Relayout()
{
    for (int index = 0; index < count(); ++index) {
        QWidget* page = widget(index);
        const QPoint offset = page->mapTo(this, QPoint(0, 0));
        for (QObject* object : page->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            // Only direct children of a page that carry the property are moved; widgets inside
            // them keep their own coordinates.
            if (child != nullptr && child->property(kDesignPlace).isValid())
                child->setGeometry(DesignPlace(child).translated(-offset));
        }
    }
}

}  // namespace quenda
