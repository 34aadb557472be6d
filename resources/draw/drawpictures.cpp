// Draws the program's pictures into PNG files. Run at development time through draw.sh; the PNGs it
// writes are kept in the repository, so a build never runs this.
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// The three blues shared by the logo, the document's heading line, the banner and the verify
// badge.
const QColor DeepBlue(0x12, 0x4a, 0x9c);
const QColor Blue(0x1f, 0x6f, 0xd1);
const QColor Aqua(0x2f, 0xd0, 0xd8);

// Premultiplied ARGB filled transparent, so everything outside the drawn shapes stays clear in the
// PNG.
QImage canvas(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Each picture function calls this right after making its painter, so edges and text are smoothed.
void begin(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
}

// A shield in a 48-unit square.
QPainterPath shield(QRectF box) {
    // Every point is a fraction of the box. The top point sits at mid-width, the shoulders at 10%
    // of the height and the tip at mid-width on the bottom edge. With the logo's box (5, 2.5, 38,
    // 43), the top is at (24, 2.5) and the tip at (24, 45.5).
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    QPainterPath path;
    path.moveTo(x + w / 2, y);
    path.cubicTo(x + w * 0.68, y + h * 0.08, x + w * 0.86, y + h * 0.1, x + w, y + h * 0.1);
    path.cubicTo(x + w, y + h * 0.55, x + w * 0.82, y + h * 0.82, x + w / 2, y + h);
    path.cubicTo(x + w * 0.18, y + h * 0.82, x, y + h * 0.55, x, y + h * 0.1);
    path.cubicTo(x + w * 0.14, y + h * 0.1, x + w * 0.32, y + h * 0.08, x + w / 2, y);
    path.closeSubpath();
    return path;
}

// An open eye centred at c, width w.
void eye(QPainter& p, QPointF c, qreal w, const QColor& iris) {
    // A quadratic curve reaches half its control point's offset, so the almond is h/2 above and
    // below the centre. For w = 28, h = 15.68, and the almond is 28 wide and about 15.7 tall.
    const qreal h = w * 0.56;
    QPainterPath almond;
    almond.moveTo(c.x() - w / 2, c.y());
    almond.quadTo(c.x(), c.y() - h, c.x() + w / 2, c.y());
    almond.quadTo(c.x(), c.y() + h, c.x() - w / 2, c.y());
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(almond);
    // Iris, pupil and highlight are drawn inside the almond's clip. Clipping is turned off at the
    // end, so the caller's later drawing is not cut.
    p.setClipPath(almond);
    // The focal point sits up and to the left of the centre, so the iris is lighter on that side.
    QRadialGradient g(c, w * 0.2, c - QPointF(w * 0.05, w * 0.05));
    g.setColorAt(0, iris.lighter(150));
    g.setColorAt(1, iris);
    p.setBrush(g);
    p.drawEllipse(c, w * 0.2, w * 0.2);
    p.setBrush(QColor(0x0b, 0x1f, 0x3a));
    p.drawEllipse(c, w * 0.09, w * 0.09);
    p.setBrush(Qt::white);
    // The highlight is offset the same way as the gradient's focal point.
    p.drawEllipse(c + QPointF(-w * 0.06, -w * 0.06), w * 0.035, w * 0.035);
    p.setClipping(false);
}

QImage logo() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    begin(p);
    // A diagonal gradient from blue at the top left to aqua at the bottom right.
    QLinearGradient g(0, 0, 48, 48);
    g.setColorAt(0, Blue);
    g.setColorAt(1, Aqua);
    p.setPen(QPen(DeepBlue, 1.5));
    p.setBrush(g);
    // The 1.5 pen outlines a 38 x 43 shield inside the 48 canvas. The eye is then drawn on top,
    // centred at (24, 22).
    p.drawPath(shield(QRectF(5, 2.5, 38, 43)));
    eye(p, QPointF(24, 22), 28, DeepBlue);
    return image;
}

QImage document() {
    QImage image = canvas(24, 24);
    QPainter p(&image);
    begin(p);
    QPainterPath page;
    // The .5 coordinates put 1-pixel lines on pixel centres, so they stay sharp. The top-right
    // corner is cut from (14.5, 1.5) to (19.5, 6.5) for the fold.
    page.moveTo(4.5, 1.5);
    page.lineTo(14.5, 1.5);
    page.lineTo(19.5, 6.5);
    page.lineTo(19.5, 22.5);
    page.lineTo(4.5, 22.5);
    page.closeSubpath();
    p.setPen(QPen(QColor(0x5a, 0x6b, 0x80), 1));
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPainterPath fold;
    fold.moveTo(14.5, 1.5);
    fold.lineTo(14.5, 6.5);
    fold.lineTo(19.5, 6.5);
    // The fold keeps the page's grey pen and gets a lighter fill.
    p.setBrush(QColor(0xd8, 0xe2, 0xee));
    p.drawPath(fold);
    p.setPen(QPen(Blue, 1));
    // A blue heading line, then three grey lines; the last one ends at x 13, so it is shorter.
    p.drawLine(QPointF(7, 9.5), QPointF(17, 9.5));
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xb8), 1));
    for (qreal y : {12.5, 15.5, 18.5}) {
        p.drawLine(QPointF(7, y), QPointF(y == 18.5 ? 13 : 17, y));
    }
    return image;
}

// A quill feather in a box.
void quill(QPainter& p, QRectF box) {
    // The vane lies between two cubic curves that run from near the bottom left to the top right.
    // The shaft is drawn afterwards, across it.
    const qreal x = box.x(), y = box.y(), w = box.width(), h = box.height();
    QPainterPath vane;
    vane.moveTo(x + w * 0.18, y + h * 0.95);
    vane.cubicTo(x + w * 0.25, y + h * 0.45, x + w * 0.55, y + h * 0.1, x + w * 0.95, y + h * 0.02);
    vane.cubicTo(x + w * 0.85, y + h * 0.4, x + w * 0.6, y + h * 0.75, x + w * 0.18, y + h * 0.95);
    p.setPen(Qt::NoPen);
    QLinearGradient g(box.topRight(), box.bottomLeft());
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(0xcf, 0xf4, 0xf6));
    p.setBrush(g);
    p.drawPath(vane);
    p.setPen(QPen(DeepBlue, 1.1));
    p.drawLine(QPointF(x + w * 0.05, y + h * 1.0), QPointF(x + w * 0.8, y + h * 0.2));
}

QImage banner() {
    QImage image = canvas(300, 55);
    QPainter p(&image);
    begin(p);
    QLinearGradient g(0, 0, 300, 0);
    g.setColorAt(0, DeepBlue);
    g.setColorAt(1, QColor(0x1b, 0x9a, 0xc4));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The 0.5 offset and 299 x 54 size keep the rounded edge inside the 300 x 55 canvas.
    p.drawRoundedRect(QRectF(0.5, 0.5, 299, 54), 8, 8);
    quill(p, QRectF(12, 8, 34, 38));

    QFont name(QStringLiteral("DejaVu Serif"));
    name.setBold(true);
    // The largest size up to 20 pixels at which the name fits beside the quill.
    for (int size = 20; size > 10; --size) {
        name.setPixelSize(size);
        if (QFontMetricsF(name).horizontalAdvance(QStringLiteral("Quillon Development")) <= 232) {
            break;
        }
    }
    p.setFont(name);
    p.setPen(Qt::white);
    // The text starts at x 56, clear of the quill's box, which ends at x 46.
    p.drawText(QRectF(56, 5, 240, 28), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Quillon Development"));
    QFont visit(QStringLiteral("DejaVu Sans"));
    visit.setPixelSize(12);
    p.setFont(visit);
    p.setPen(QColor(0xcf, 0xf4, 0xf6));
    p.drawText(QRectF(57, 31, 240, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Visit our web site  \u203a"));
    return image;
}

// A round badge with a soft top light.
void badge(QPainter& p, const QColor& color) {
    // The gradient centre (20, 16) is above and to the left of the badge's centre (24, 24), which
    // lights the top.
    QRadialGradient g(QPointF(20, 16), 30);
    g.setColorAt(0, color.lighter(135));
    g.setColorAt(1, color);
    p.setPen(QPen(color.darker(130), 1.5));
    p.setBrush(g);
    p.drawEllipse(QRectF(3, 3, 42, 42));
}

// A warning triangle with a white bar and dot, its outline drawn with round joins.
QImage newAlert() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    begin(p);
    QPainterPath triangle;
    triangle.moveTo(24, 3.5);
    triangle.lineTo(45, 42);
    triangle.lineTo(3, 42);
    triangle.closeSubpath();
    QLinearGradient g(0, 4, 0, 42);
    g.setColorAt(0, QColor(0xff, 0xc8, 0x3d));
    g.setColorAt(1, QColor(0xf0, 0x8a, 0x12));
    p.setPen(QPen(QColor(0xb8, 0x5c, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(21.5, 15, 5, 15), 2.5, 2.5);
    p.drawEllipse(QPointF(24, 35.5), 2.8, 2.8);
    return image;
}

// A magnifier: a white ring and a handle on the blue badge.
QImage verifyAlert() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    begin(p);
    badge(p, Blue);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QPointF(21, 21), 8.5, 8.5);
    p.drawLine(QPointF(27.5, 27.5), QPointF(34, 34));
    return image;
}

// A white tick on a green badge.
QImage okAlert() {
    QImage image = canvas(48, 48);
    QPainter p(&image);
    begin(p);
    badge(p, QColor(0x2e, 0x9d, 0x48));
    QPainterPath tick;
    tick.moveTo(14, 25);
    tick.lineTo(21, 32);
    tick.lineTo(34, 17);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // A GUI application has to exist before QFont and QFontMetricsF are used in banner().
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawpictures OUTPUT-FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // All six pictures are drawn before any file is written.
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"logo.png", logo()},       {"document.png", document()},     {"visitquillon.png", banner()},
        {"newimg.png", newAlert()}, {"verifyimg.png", verifyAlert()}, {"okimg.png", okAlert()},
    };
    // Stops at the first file that cannot be saved and returns 1; the pictures after it are not
    // written. Wrong usage returns 2.
    for (const auto& picture : pictures) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(picture.name);
        if (!picture.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
