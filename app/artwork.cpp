/*
 * Paints the program's pictures with QPainter at whatever size is asked. Each function starts from
 * a transparent pixmap and places its shapes at fractions of the target size. PaintMark draws the
 * "Q" mark that both the logo and the application icon use. The two small icons use a fixed
 * 32-pixel canvas and cut holes with the Clear composition mode.
 */
#include "app/artwork.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace qpc {
namespace {

const QColor kTeal(0x0f, 0x6e, 0x78);
const QColor kAmber(0xf2, 0xa9, 0x00);

// The fill is needed because a new QPixmap's contents are undefined.
QPixmap Transparent(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The "Q" mark: a teal rounded square, a white ring, and an amber tick as the Q's tail, which
// reads as "counted".
void PaintMark(QPainter& p, const QRectF& box) {
    // Every proportion comes from the width alone, so the box is meant to be square. A box 40 wide
    // gives a corner radius of 8 and pen widths of 5.2.
    const qreal s = box.width();
    p.setPen(Qt::NoPen);
    p.setBrush(kTeal);
    p.drawRoundedRect(box, s * 0.2, s * 0.2);
    QPen ring(Qt::white, s * 0.13);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // The ring's centre sits at 0.48 by 0.46 of the box, a little above and left of the middle.
    p.drawEllipse(QRectF(box.left() + s * 0.2, box.top() + s * 0.18, s * 0.56, s * 0.56));
    QPen tick(kAmber, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(tick);
    QPainterPath path;
    // The tick goes down from (0.46, 0.62) to (0.60, 0.78), then up to (0.86, 0.44), crossing the
    // ring's lower right like the tail of a Q.
    path.moveTo(box.left() + s * 0.46, box.top() + s * 0.62);
    path.lineTo(box.left() + s * 0.60, box.top() + s * 0.78);
    path.lineTo(box.left() + s * 0.86, box.top() + s * 0.44);
    p.drawPath(path);
}

}  // namespace

// The mark is a square the pixmap's height, inset by 1 pixel. The name fills the top 68% beside
// it, bottom-aligned, and the grey subtitle fills the lower 32%, top-aligned, so the two meet at
// 0.68 of the height. At height 50 the mark is 48 pixels, the name font 21 px and the subtitle 12
// px.
QPixmap DrawLogo(QSize size) {
    QPixmap pixmap = Transparent(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = size.height();
    PaintMark(p, QRectF(1, 1, h - 2, h - 2));
    // If this family is not installed, Qt substitutes another one.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(qRound(h * 0.42));
    p.setFont(font);
    p.setPen(kTeal);
    const QRectF text_box(h + 3, 0, size.width() - h - 3, h * 0.68);
    p.drawText(text_box, Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Quorvel"));
    QFont small = font;
    small.setBold(false);
    small.setPixelSize(qRound(h * 0.24));
    p.setFont(small);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.drawText(QRectF(h + 4, h * 0.68, size.width() - h - 4, h * 0.32),
               Qt::AlignLeft | Qt::AlignTop, QStringLiteral("contagem de estoque"));
    return pixmap;
}

QPixmap DrawHandheldPicture(QSize size) {
    QPixmap pixmap = Transparent(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The body is 72% of the width, centred, and the full height less 1 pixel at top and bottom;
    // everything else is placed by fractions of the body.
    const qreal w = size.width() * 0.72, h = size.height() - 2.0;
    const QRectF body((size.width() - w) / 2, 1, w, h);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
    p.setBrush(QColor(0x5a, 0x5f, 0x66));
    p.drawRoundedRect(body, w * 0.16, w * 0.16);
    const QRectF screen(body.left() + w * 0.14, body.top() + h * 0.1, w * 0.72, h * 0.52);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc8, 0xe6, 0xb4));
    p.drawRect(screen);
    // A few list lines on the screen, the last one ticked.
    p.setPen(QPen(QColor(0x2c, 0x4a, 0x22), qMax<qreal>(1.0, h * 0.035)));
    for (int i = 0; i < 4; ++i) {
        // The lines sit at 20%, 40%, 60% and 80% of the screen's height; odd lines stop 35% short
        // of the right edge and even ones 15%.
        const qreal y = screen.top() + screen.height() * (0.2 + 0.2 * i);
        p.drawLine(QPointF(screen.left() + screen.width() * 0.12, y),
                   QPointF(screen.right() - screen.width() * (i % 2 ? 0.35 : 0.15), y));
    }
    // Four buttons under the screen.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd0, 0xd4, 0xd8));
    const qreal button = w * 0.14;
    for (int i = 0; i < 4; ++i) {
        // The buttons start at 15%, 35%, 55% and 75% of the body's width and are 14% wide, so the
        // last ends at 89%.
        const qreal x = body.left() + w * (0.15 + 0.2 * i);
        p.drawEllipse(QRectF(x, body.top() + h * 0.76, button, button));
    }
    p.setBrush(kAmber);
    p.drawEllipse(QRectF(body.left() + w * 0.43, body.top() + h * 0.67, w * 0.14, w * 0.08));
    return pixmap;
}

QIcon GearIcon() {
    QPixmap pixmap = Transparent(QSize(32, 32));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // With the origin at the centre, each tooth is drawn at the top and the painter turns 45
    // degrees; after eight teeth it is back to its starting angle.
    p.translate(16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4a, 0x4f, 0x55));
    for (int i = 0; i < 8; ++i) {
        p.drawRoundedRect(QRectF(-3, -15, 6, 8), 1, 1);
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 10.5, 10.5);
    p.setBrush(Qt::transparent);
    // Clear mode makes the pixels transparent whatever the brush, which punches the centre hole
    // through the disc.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0, 0), 4.5, 4.5);
    return QIcon(pixmap);
}

QIcon PhoneIcon() {
    QPixmap pixmap = Transparent(QSize(32, 32));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x4a, 0x4f, 0x55));
    p.drawRoundedRect(QRectF(8, 2, 16, 28), 3, 3);
    // Cuts the screen out of the filled body, then returns to normal drawing for the three list
    // lines on it.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawRect(QRectF(10.5, 6, 11, 18));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setBrush(QColor(0x4a, 0x4f, 0x55));
    p.drawRect(QRectF(12.5, 9, 7, 1.5));
    p.drawRect(QRectF(12.5, 12, 7, 1.5));
    p.drawRect(QRectF(12.5, 15, 5, 1.5));
    return QIcon(pixmap);
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size is drawn on its own, so the icon can pick a pixmap painted at that size rather
    // than scale one.
    for (const int side : {16, 22, 32, 48, 64}) {
        QPixmap pixmap = Transparent(QSize(side, side));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        PaintMark(p, QRectF(0, 0, side, side));
        // The painter is ended before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace qpc
