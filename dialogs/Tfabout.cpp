/*
 * Builds the About dialog from two custom widgets. TGradientLabel paints the header text as a path
 * filled with a horizontal gradient, and TLinkLabel reports mouse entry, exit and left clicks as
 * signals. Tfabout uses those signals to underline the web address while the mouse is over it and
 * to pass the site's URL to its open callback on a click. The Close button accepts the dialog,
 * which is white and fixed to its layout's size.
 */
#include "dialogs/Tfabout.h"

#include "report/TPictures.h"
#include "update/TUpdateCheck.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

const QColor HeaderBlue(0x1f, 0x6f, 0xd1);
const QColor HeaderAqua(0x2f, 0xd0, 0xd8);
const QColor LinkBlue(0x1f, 0x5f, 0xc8);

QFont headerFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(26);
    font.setBold(true);
    return font;
}

// The web address as shown: without its scheme and trailing slash.
QString shownAddress(const QString& url) {
    QString shown = url;
    shown.remove(QRegularExpression(QStringLiteral("^https?://")));
    if (shown.endsWith(QLatin1Char('/'))) {
        shown.chop(1);
    }
    return shown;
}

} // namespace

TGradientLabel::TGradientLabel(const QString& text, QColor from, QColor to, QWidget* parent)
    : QWidget(parent), text_(text), from_(from), to_(to) {
    setFont(headerFont(font()));
    // The widget paints its text itself, so the text is also given as the accessible name.
    setAccessibleName(text);
}

QSize TGradientLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // The text's advance and line height plus 8 and 6 pixels of margin. minimumSizeHint returns
    // the same value, so layouts never shrink the widget below it.
    return {metrics.horizontalAdvance(text_) + 8, metrics.height() + 6};
}

void TGradientLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text_);
    const int left = (this->width() - width) / 2;
    // Centres the line box vertically and adds the ascent to reach the baseline: with a 40-pixel
    // widget, a 30-pixel line and an ascent of 24, the baseline is at 5 + 24 = 29.
    const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    QPainterPath path;
    path.addText(left, baseline, font(), text_);
    // The gradient spans only the text's width, not the widget's. The first colour therefore lands
    // on the text's left edge and the second on its right edge, whatever width the layout gives.
    QLinearGradient gradient(left, 0, left + width, 0);
    gradient.setColorAt(0, from_);
    gradient.setColorAt(1, to_);
    painter.fillPath(path, gradient);
}

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, LinkBlue);
    setPalette(colours);
}

void TLinkLabel::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    emit mouseEntered();
}

void TLinkLabel::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    emit mouseLeft();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Clicks only when the left button is released inside the label, so pressing and then dragging
    // off before releasing does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

Tfabout::Tfabout(const QString& fileVersion, TOpenUrl open, QWidget* parent)
    : QDialog(parent),
      open_(open ? std::move(open) : TOpenUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })) {
    // Called before the logo's path is read, as the picture test also does before loading a path.
    loadPictures();
    setWindowTitle(QStringLiteral("About"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::white);
    setPalette(colours);

    header_ = new TGradientLabel(QStringLiteral("Tessora Is Watching"), HeaderBlue, HeaderAqua, this);

    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QString::fromLatin1(LogoPicture)));
    logo->setFixedSize(48, 48);
    auto* product = new QLabel(QStringLiteral("<b>Tessora System Monitor</b><br>Version %1 BETA<br>"
                                              "\u00a9 Quillon Development")
                                   .arg(fileVersion.toHtmlEscaped()),
                               this);
    product->setTextFormat(Qt::RichText);
    auto* picture = new QHBoxLayout;
    picture->addStretch();
    picture->addWidget(logo);
    picture->addSpacing(12);
    picture->addWidget(product);
    picture->addStretch();

    weblink_ = new TLinkLabel(shownAddress(QString::fromLatin1(WebSiteUrl)), this);
    weblink_->setAlignment(Qt::AlignCenter);

    Button1_ = new QPushButton(QStringLiteral("&Close"), this);
    Button1_->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(header_, 0, Qt::AlignHCenter);
    layout->addLayout(picture);
    layout->addWidget(weblink_);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // The dialog takes its layout's size hint and cannot be resized, which the test checks as
    // equal minimum and maximum sizes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(weblink_, &TLinkLabel::clicked, this, &Tfabout::weblinkClick);
    connect(weblink_, &TLinkLabel::mouseEntered, this, &Tfabout::weblinkMouseEnter);
    connect(weblink_, &TLinkLabel::mouseLeft, this, &Tfabout::weblinkMouseLeave);
    connect(Button1_, &QPushButton::clicked, this, &Tfabout::Button1Click);
}

void Tfabout::weblinkClick() {
    open_(QUrl(QString::fromLatin1(WebSiteUrl)));
}

void Tfabout::weblinkMouseEnter() {
    QFont font = weblink_->font();
    font.setUnderline(true);
    weblink_->setFont(font);
}

void Tfabout::weblinkMouseLeave() {
    QFont font = weblink_->font();
    font.setUnderline(false);
    weblink_->setFont(font);
}

void Tfabout::Button1Click() {
    accept();
}
