// A program folder with a fresh database from the template, settings in an INI file, recording
// front ends, and a small tree of files to snapshot, for the command tests.
#pragma once

#include "core/TTessora.h"
#include "tests/support/TRecordingFrontEnd.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// SetUp prepares the folders, two database copies and the settings; tests add further settings to
// qs before calling start(), because the core is built over qs there.
struct TCommandFixture : ::testing::Test {
    QTemporaryDir dir;
    // home and tree end in "/", so relative names are appended directly; they are declared after
    // dir, so dir.path() already exists when they are set.
    QString home = dir.path() + "/home/";
    QString tree = dir.path() + "/tree/";
    std::unique_ptr<QSettings> qs;
    TRecordingMessages messages;
    TRecordingProgress view;
    std::unique_ptr<TTessora> core;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(home));
        ASSERT_TRUE(QDir().mkpath(tree));
        ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, home + "tessora.crv"));
        ASSERT_TRUE(QFile::copy(TESSORA_TEMPLATE, home + "tessora1.crv"));
        // The copies are made readable and writable by their owner only.
        for (const char* f : {"tessora.crv", "tessora1.crv"})
            QFile::setPermissions(home + f, QFile::ReadOwner | QFile::WriteOwner);
        qs = std::make_unique<QSettings>(dir.filePath("Tessora.conf"), QSettings::IniFormat);
        // The update check is off, and the single drive is the tree.
        qs->setValue("Options/autocheck", 0);
        qs->setValue("Options/Drives/count", 1);
        qs->setValue("Options/Drives/0", tree);
    }

    void start() {
        core = std::make_unique<TTessora>(home, *qs, messages, view);
        // When start-up does not reach Ready, the assertion ends the calling test.
        ASSERT_EQ(core->FormShow({}), TTessora::TStartup::Ready);
    }

    void put(const QString& relative, const QByteArray& bytes) {
        const QString path = tree + relative;
        // Missing parent folders are made, so relative may name subfolders such as "sub/b".
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList logBodies() const {
        QStringList out;
        for (const QString& l : core->log().lines())
            out << l.section("] ", 1);
        return out;
    }
};
