/*
 * Paints the window's pictures in code: a faceted background, the logo, and the two title-strip
 * buttons in normal and highlighted forms. The background's shades come from a seeded sequence
 * drawn in a fixed order, so the picture comes out identical every time.
 */
#include "app/window_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

namespace quenda::pictures {

namespace {

// A fixed pseudo-random sequence, so the facets look the same at every start.
class FacetShades {
public:
    int next()
    {
        // One 32-bit linear congruential step that wraps modulo 2^32. The upper bits, reduced mod
        // 23, give a value from 0 to 22.
        state_ = state_ * 1103515245u + 12345u;
        return int((state_ >> 16) % 23u);
    }

private:
    quint32 state_ = 20240611u;
};

QPixmap SquareButton(QColor fill, QColor edge, const std::function<void(QPainter&)>& mark)
{
    // 21 x 21 on a transparent fill, so the rounded corners show whatever lies beneath the button.
    QPixmap pixmap(21, 21);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 21);
    gradient.setColorAt(0, fill.lighter(125));
    gradient.setColorAt(1, fill);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(gradient);
    // The half-pixel offset puts the 1-pixel edge on pixel centres so it stays sharp.
    painter.drawRoundedRect(QRectF(0.5, 0.5, 20, 20), 3, 3);
    // The white pen is set before mark runs, so each mark only has to draw its lines.
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    mark(painter);
    return pixmap;
}

}  // namespace

QPixmap Background()
{
    constexpr int width = 1024;
    constexpr int height = 576;
    constexpr int cell = 48;
    QPixmap pixmap(width, height);
    pixmap.fill(QColor(52, 52, 56));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    FacetShades shades;
    // 576/48 gives 12 rows. 1024/48 is not whole, so there are 22 columns and the last is cut at
    // the right edge.
    for (int y = 0; y < height; y += cell) {
        for (int x = 0; x < width; x += cell) {
            const QPointF a(x, y), b(x + cell, y), c(x + cell, y + cell), d(x, y + cell);
            // The diagonal alternates like a chequerboard: the cell at (0,0) splits along a–c, and
            // its neighbours split along b–d.
            const bool forward = ((x + y) / cell) % 2 == 0;
            const QPolygonF first = forward ? QPolygonF{a, b, c} : QPolygonF{a, b, d};
            const QPolygonF second = forward ? QPolygonF{a, c, d} : QPolygonF{b, c, d};
            for (const QPolygonF& facet : {first, second}) {
                // Greys run from 40 to 62, with blue 3 higher for a faint cool tint. Two shades
                // are drawn per cell, always in the same order.
                const int grey = 40 + shades.next();
                painter.setBrush(QColor(grey, grey, grey + 3));
                painter.drawPolygon(facet);
            }
        }
    }
    // A soft light from the top keeps the title strip readable.
    QLinearGradient sheen(0, 0, 0, height);
    sheen.setColorAt(0, QColor(255, 255, 255, 28));
    // The sheen fades out by 15% of the height, about 86 pixels; below that the gradient stays
    // fully transparent.
    sheen.setColorAt(0.15, QColor(255, 255, 255, 0));
    painter.setBrush(sheen);
    painter.drawRect(0, 0, width, height);
    return pixmap;
}

QPixmap Logo()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient is centred above and left of the disc's middle, so the light spot sits at the
    // top left.
    QRadialGradient disc(12, 10, 22);
    disc.setColorAt(0, QColor(120, 230, 120));
    disc.setColorAt(1, QColor(0, 140, 60));
    painter.setPen(QPen(QColor(0, 90, 40), 1.5));
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(1, 1, 30, 30));
    // A film frame cut at the top: what the program does to every clip.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // A white right-pointing triangle inside the disc.
    painter.drawPolygon(QPolygonF{QPointF(12, 9), QPointF(24, 16), QPointF(12, 23)});
    painter.setPen(QPen(QColor(255, 240, 0), 2));
    painter.drawLine(QPointF(8, 7), QPointF(24, 7));
    return pixmap;
}

QPixmap MinimiseButton(bool highlighted)
{
    const QColor fill = highlighted ? QColor(90, 160, 255) : QColor(30, 90, 210);
    // The edge is the fill darkened; the mark is a short horizontal bar in the lower half.
    return SquareButton(fill, fill.darker(150),
                        [](QPainter& p) { p.drawLine(QPointF(6, 14), QPointF(15, 14)); });
}

QPixmap CloseButton(bool highlighted)
{
    // Highlighted fills are lighter than the normal ones, and the close mark is an X across the
    // face.
    const QColor fill = highlighted ? QColor(255, 130, 160) : QColor(210, 30, 30);
    return SquareButton(fill, fill.darker(150), [](QPainter& p) {
        p.drawLine(QPointF(6.5, 6.5), QPointF(14.5, 14.5));
        p.drawLine(QPointF(14.5, 6.5), QPointF(6.5, 14.5));
    });
}

}  // namespace quenda::pictures
