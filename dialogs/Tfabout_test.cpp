/*
 * Shows the About dialog with a recording open callback and checks its captions and fixed size. It
 * also checks the header's gradient by sampling grabbed pixels, the link's hover underline and
 * click handling, and the Close button. The recorder shows which URLs would have been opened
 * without starting a browser.
 */
#include "dialogs/Tfabout.h"

#include "update/TUpdateCheck.h"

#include <QEnterEvent>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TAboutFixture : ::testing::Test {
    std::vector<QUrl> opened;
    Tfabout about{QStringLiteral("0.1.0.56"), [this](const QUrl& url) { opened.push_back(url); }};
};

// The mean colour of the strongly inked pixels in the columns [from, to) of an image.
QColor meanInk(const QImage& image, int from, int to) {
    // With no inked pixel, the result is an invalid QColor rather than a division by zero.
    long r = 0, g = 0, b = 0, n = 0;
    for (int x = from; x < to; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() < 120) { // the background is white; the header's colours have little red
                r += c.red();
                g += c.green();
                b += c.blue();
                ++n;
            }
        }
    }
    return n == 0 ? QColor() : QColor(int(r / n), int(g / n), int(b / n));
}

} // namespace

TEST_F(TAboutFixture, CaptionsAndFixedSize) {
    about.show();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(about.header()->text(), QStringLiteral("Tessora Is Watching"));
    EXPECT_EQ(about.closeButton()->text(), QStringLiteral("&Close"));
    EXPECT_EQ(about.weblink()->text(), QStringLiteral("www.tessora.invalid"));
    EXPECT_EQ(about.weblink()->cursor().shape(), Qt::PointingHandCursor);
    // Equal minimum and maximum sizes show that the layout's fixed-size constraint took effect.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    // Nothing is cut off: every child lies inside the dialog.
    for (const QWidget* child : about.findChildren<QWidget*>()) {
        EXPECT_TRUE(about.rect().contains(child->geometry())) << child->metaObject()->className();
    }
}

TEST_F(TAboutFixture, HeaderRunsFromBlueToAqua) {
    about.show();
    const QImage image = about.header()->grab().toImage();
    // Finds the leftmost and rightmost columns holding ink, which is the text's horizontal extent.
    int first = image.width(), last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y).red() < 120) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    ASSERT_LT(first, last) << "the header draws no text";
    // Compares the mean ink of the first and last fifth of the text. With ink from column 10 to
    // 210 the fifth is 40, giving columns 10 to 49 on the left and 170 to 210 on the right.
    const int fifth = (last - first) / 5;
    const QColor left = meanInk(image, first, first + fifth);
    const QColor right = meanInk(image, last - fifth, last + 1);
    // The left end must be clearly blue, and the right end must be greener than the left end and
    // far greener than it is red.
    EXPECT_GT(left.blue(), left.green() + 40) << "left: " << left.name().toStdString();
    EXPECT_GT(right.green(), left.green() + 40) << "right: " << right.name().toStdString();
    EXPECT_GT(right.green(), right.red() + 100) << "right: " << right.name().toStdString();
}

TEST_F(TAboutFixture, WeblinkIsUnderlinedWhileTheMouseIsOverIt) {
    about.show();
    TLinkLabel* link = about.weblink();
    EXPECT_FALSE(link->font().underline());
    const QPointF inside(link->width() / 2.0, link->height() / 2.0);
    // Enter and leave events are sent straight to the label, so the test does not depend on the
    // real cursor position.
    QEnterEvent enter(inside, link->mapToGlobal(inside), link->mapToGlobal(inside));
    QCoreApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline());
}

TEST_F(TAboutFixture, WeblinkClickOpensTheWebSite) {
    about.show();
    // A right click must open nothing; only the left click counts.
    QTest::mouseClick(about.weblink(), Qt::RightButton);
    EXPECT_TRUE(opened.empty());
    QTest::mouseClick(about.weblink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(WebSiteUrl)));
    // Opening the site leaves the dialog open.
    EXPECT_TRUE(about.isVisible());
}

TEST_F(TAboutFixture, CloseButtonClosesTheDialog) {
    about.show();
    ASSERT_TRUE(about.isVisible());
    QTest::mouseClick(about.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_TRUE(opened.empty());
}
