/*
 * Checks that each named picture loads after loadPictures, with its expected pixel size and an
 * alpha channel. Each failure message carries the picture's path, so the failing entry is named.
 */
#include "report/TPictures.h"

#include <QImage>

#include <gtest/gtest.h>

TEST(TPicturesTest, EveryPictureIsCompiledInAtItsSize) {
    loadPictures();
    const struct {
        const char* path;
        QSize size;
    } pictures[] = {
        {LogoPicture, {48, 48}},     {DocumentPicture, {24, 24}},    {VisitQuillonPicture, {300, 55}},
        {NewAlertPicture, {48, 48}}, {VerifyAlertPicture, {48, 48}}, {OkAlertPicture, {48, 48}},
    };
    for (const auto& picture : pictures) {
        const QImage image(QString::fromLatin1(picture.path));
        ASSERT_FALSE(image.isNull()) << picture.path;
        EXPECT_EQ(image.size(), picture.size) << picture.path;
        EXPECT_TRUE(image.hasAlphaChannel()) << picture.path;
    }
}
