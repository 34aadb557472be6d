// The About dialog: the product's header line, its logo and version, the maker's web address.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QUrl>

#include <functional>

class QPushButton;

// Hands an address to the desktop's open action (the browser). Tests pass a recorder.
using TOpenUrl = std::function<void(const QUrl&)>;

// A line of text drawn in a horizontal gradient, from the first colour at the text's left edge to
// the second at its right edge.
class TGradientLabel : public QWidget {
    Q_OBJECT
public:
    TGradientLabel(const QString& text, QColor from, QColor to, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor from_;
    QColor to_;
};

// A label that acts as a link: a hand cursor, underlined while the mouse is over it, clicked by the
// left button.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void mouseEntered();
    void mouseLeft();
    void clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class Tfabout : public QDialog {
    Q_OBJECT
public:
    // fileVersion: the program's version text, shown under the product's name. open: how the web
    // site is opened (default: the desktop's open action).
    explicit Tfabout(const QString& fileVersion, TOpenUrl open = {}, QWidget* parent = nullptr);

    TGradientLabel* header() const { return header_; }
    TLinkLabel* weblink() const { return weblink_; }
    QPushButton* closeButton() const { return Button1_; }

private:
    void weblinkClick();
    void weblinkMouseEnter();
    void weblinkMouseLeave();
    void Button1Click();

    TOpenUrl open_;
    TGradientLabel* header_;
    TLinkLabel* weblink_;
    QPushButton* Button1_;
};
